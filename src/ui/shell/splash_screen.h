#pragma once

#include <QWidget>

class QGraphicsOpacityEffect;
class QVariantAnimation;
class QTimer;

namespace korvessa {

class AppLogo;
class PlainLabel;

// The first page of a normal start: logo, name and tagline fade and grow in
// over 1100 ms on a dark diagonal gradient; after 1600 ms `finished` fires
// (it waits for nothing else: settings, log and bridge are up before it).
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kEntryMs = 1100;
    static constexpr int kShowMs = 1600;

    explicit SplashScreen(QWidget* parent = nullptr);
    ~SplashScreen() override;

signals:
    void finished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _retranslate();
    void _step(double t);

    QWidget* m_content;
    AppLogo* m_logo;
    PlainLabel* m_tagline;
    QGraphicsOpacityEffect* m_opacity;
    QVariantAnimation* m_entry;
    QTimer* m_timer;
};

}  // namespace korvessa
