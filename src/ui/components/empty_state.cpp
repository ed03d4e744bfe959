#include "ui/components/empty_state.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "ui/components/plain_label.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

namespace korvessa {

// Lays out the placeholder as one column between two stretches, so the icon tile, title, subtitle
// and button stay vertically centred in whatever height the widget gets. The setters change single
// parts afterwards. The subtitle and the button show only while their text is non-empty. A click
// on the button is re-emitted as actionTriggered.
EmptyState::EmptyState(QWidget* parent)
    : QWidget(parent),
      m_icon(new QLabel(this)),
      m_title(new PlainLabel({}, this)),
      m_subtitle(new PlainLabel({}, this)),
      m_action(new QPushButton(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 32, 24, 32);
    column->setSpacing(10);
    column->addStretch(1);
    m_icon->setFixedSize(88, 88);
    m_icon->setAlignment(Qt::AlignCenter);
    // The 88 px tile carries a tint of the primary colour at 0.12, behind the 44 px icon that
    // setIcon draws.
    m_icon->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 24px;").arg(AppTheme::rgba(AppTheme::kPrimary, 0.12)));
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_title->setStyleSheet(QStringLiteral("font-size: 18pt; font-weight: 600;"));
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    m_subtitle->setProperty("muted", true);
    m_subtitle->setStyleSheet(QStringLiteral("font-size: 14pt;"));
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    m_action->setProperty("variant", "filled");
    // The button stays hidden until setActionLabel gives it text.
    m_action->hide();
    column->addWidget(m_action, 0, Qt::AlignHCenter);
    column->addStretch(1);
    connect(m_action, &QPushButton::clicked, this, &EmptyState::actionTriggered);
}

void EmptyState::setIcon(const QString& iconName) {
    // The icon is rendered at the widget's device pixel ratio so the 44 px icon stays sharp; a
    // later call replaces it.
    m_icon->setPixmap(Icons::get(iconName, AppTheme::kPrimary).pixmap(QSize(44, 44), devicePixelRatioF()));
}
void EmptyState::setTitle(const QString& title) { m_title->setText(title); }
void EmptyState::setSubtitle(const QString& subtitle) {
    m_subtitle->setText(subtitle);
    // An empty subtitle hides the label, so the column does not keep room for it.
    m_subtitle->setVisible(!subtitle.isEmpty());
}
void EmptyState::setActionLabel(const QString& label) {
    m_action->setText(label);
    m_action->setVisible(!label.isEmpty());
}
QString EmptyState::title() const { return m_title->text(); }
QString EmptyState::subtitle() const { return m_subtitle->text(); }

}  // namespace korvessa
