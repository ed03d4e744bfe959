/*
 * Draws a status card whose whole colour scheme comes from one colour. _paint derives the card's
 * background and border, the icon tile, the icon and the title colour from that colour, and
 * records it in m_colour. setType maps the type through statusColour. A hidden card is repainted
 * at once; a visible one is faded by m_fade from the current m_colour to the target, and each
 * interpolated value goes back through _paint. setIcon repaints with the current colour, so a new
 * icon takes the same tint.
 */
#include "ui/components/status_card.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "ui/components/plain_label.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

namespace korvessa {

// info leaves the switch and falls through to kPrimary, which is also the colour the card starts
// with.
QColor statusColour(StatusType type) {
    switch (type) {
        case StatusType::success: return AppTheme::kSuccess;
        case StatusType::error: return AppTheme::kError;
        case StatusType::warning: return AppTheme::kWarning;
        case StatusType::info: break;
    }
    return AppTheme::kPrimary;
}

StatusCard::StatusCard(QWidget* parent)
    : QFrame(parent),
      m_colour(statusColour(StatusType::info)),
      m_icon(new QLabel(this)),
      m_title(new PlainLabel({}, this)),
      m_subtitle(new PlainLabel({}, this)),
      m_action(new QPushButton(this)),
      m_fade(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("statusCard"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    m_icon->setFixedSize(40, 40);
    m_icon->setAlignment(Qt::AlignCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title->setStyleSheet(QStringLiteral("font-weight: 600;"));
    m_subtitle->setWordWrap(true);
    m_subtitle->setProperty("muted", true);
    m_subtitle->hide();
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    m_action->setProperty("variant", "text");
    m_action->hide();
    row->addWidget(m_icon, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    row->addWidget(m_action, 0, Qt::AlignVCenter);
    connect(m_action, &QPushButton::clicked, this, &StatusCard::actionTriggered);

    m_fade->setDuration(300);
    connect(m_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { _paint(value.value<QColor>()); });
    _paint(m_colour);
}

void StatusCard::setTitle(const QString& title) { m_title->setText(title); }

void StatusCard::setSubtitle(const QString& subtitle) {
    m_subtitle->setText(subtitle);
    // An empty subtitle hides its label, so the title sits alone without a blank line below it.
    m_subtitle->setVisible(!subtitle.isEmpty());
}

void StatusCard::setIcon(const QString& iconName) {
    m_iconName = iconName;
    _paint(m_colour);
}

void StatusCard::setType(StatusType type) {
    // Setting the same type again does nothing, so a fade already running is not restarted.
    if (type == m_type) return;
    m_type = type;
    const QColor target = statusColour(type);
    // A hidden card has nothing to animate, so it takes the final colour directly.
    if (!isVisible()) {
        _paint(target);
        return;
    }
    // The start value is m_colour, which _paint updates on every animation step. An interrupted
    // fade therefore continues from the colour actually on screen.
    m_fade->stop();
    m_fade->setStartValue(m_colour);
    m_fade->setEndValue(target);
    m_fade->start();
}

void StatusCard::setActionLabel(const QString& label) {
    m_action->setText(label);
    m_action->setVisible(!label.isEmpty());
}

QString StatusCard::title() const { return m_title->text(); }
QString StatusCard::subtitle() const { return m_subtitle->text(); }
// A hidden button reports an empty label even though it keeps its last text.
QString StatusCard::actionLabel() const { return m_action->isHidden() ? QString() : m_action->text(); }

void StatusCard::_paint(const QColor& colour) {
    m_colour = colour;
    // The same colour at three strengths: 8% alpha for the fill, 18% for the icon tile and 30% for
    // the border.
    setStyleSheet(QStringLiteral("QFrame#statusCard { background: %1; border: 1px solid %2; border-radius: 16px; }")
                      .arg(AppTheme::rgba(colour, 0.08), AppTheme::rgba(colour, 0.30)));
    m_icon->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 10px;").arg(AppTheme::rgba(colour, 0.18)));
    m_icon->setPixmap(Icons::get(m_iconName, colour).pixmap(QSize(22, 22), devicePixelRatioF()));
    // This replaces the stylesheet set in the constructor, so the weight has to be repeated here.
    m_title->setStyleSheet(QStringLiteral("font-weight: 600; color: %1;").arg(colour.name()));
}

}  // namespace korvessa
