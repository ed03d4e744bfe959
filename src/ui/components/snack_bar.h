#pragma once

#include <QFrame>

namespace korvessa {

class PlainLabel;

// A short message floating at the bottom of the window for a few seconds.
// The text is plain: it often carries an error text from a lower layer.
class SnackBar : public QFrame {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 4000;

    // Shows `text` over the window of `anchor` (with an icon when given) and
    // returns the bar, which deletes itself when it hides.
    static SnackBar* show(QWidget* anchor, const QString& text, const QString& iconName = {},
                          const QColor& iconColour = QColor());

    QString text() const;

private:
    SnackBar(QWidget* window, const QString& text, const QString& iconName, const QColor& iconColour);
    void _reposition();
    bool eventFilter(QObject* watched, QEvent* event) override;

    PlainLabel* m_text;
};

}  // namespace korvessa
