#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace korvessa {

class PlainLabel;

// Centred: a large icon in a tinted tile, a title, a subtitle and an optional
// raised button.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    explicit EmptyState(QWidget* parent = nullptr);

    void setIcon(const QString& iconName);
    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    // An empty label hides the button.
    void setActionLabel(const QString& label);

    QString title() const;
    QString subtitle() const;

signals:
    void actionTriggered();

private:
    QLabel* m_icon;
    PlainLabel* m_title;
    PlainLabel* m_subtitle;
    QPushButton* m_action;
};

}  // namespace korvessa
