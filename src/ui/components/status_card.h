#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace korvessa {

class PlainLabel;

enum class StatusType { success, error, warning, info };

QColor statusColour(StatusType type);

// A rounded card tinted with the colour of its type: an icon tile, the title
// in that colour, an optional subtitle and an optional text button at the
// right. Colour changes fade over 300 ms.
class StatusCard : public QFrame {
    Q_OBJECT
public:
    explicit StatusCard(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);  // empty: hidden
    void setIcon(const QString& iconName);
    void setType(StatusType type);
    // An empty label hides the button.
    void setActionLabel(const QString& label);

    StatusType type() const { return m_type; }
    QString title() const;
    QString subtitle() const;
    QString actionLabel() const;

signals:
    void actionTriggered();

private:
    void _paint(const QColor& colour);

    StatusType m_type = StatusType::info;
    QString m_iconName;
    QColor m_colour;
    QLabel* m_icon;
    PlainLabel* m_title;
    PlainLabel* m_subtitle;
    QPushButton* m_action;
    QVariantAnimation* m_fade;
};

}  // namespace korvessa
