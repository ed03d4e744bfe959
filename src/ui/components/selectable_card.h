#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

namespace korvessa {

// A card that works as one large button: a click on it, or Space or Enter
// while it has the keyboard focus, emits clicked(). A passive card (a trusted
// CA's, which is never picked) takes neither the focus nor clicks. Every card
// draws its frame through setFrame, so all of them share one focus ring.
class SelectableCard : public QFrame {
    Q_OBJECT
public:
    struct Frame {
        QString background;
        QString border;  // the outline's colour
        int borderWidth = 1;
        bool dashed = false;
        int radius = 16;
    };

    // `objectName` names the card in the style sheet.
    SelectableCard(const QString& objectName, bool interactive, QWidget* parent = nullptr);

    // A card of a list where one is picked: tinted and outlined in the
    // primary colour when selected, else the surface outlined in `rest`.
    static Frame listFrame(bool selected, const QColor& rest);

signals:
    void clicked();

protected:
    // `extraRules` is style sheet text for the card's own children.
    void setFrame(const Frame& frame, const QString& extraRules = {});

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    const bool m_interactive;
};

}  // namespace korvessa
