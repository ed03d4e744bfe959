/*
 * Builds a rounded row for one token: a tinted USB icon, the label in bold, maker and model joined
 * by a bullet, the serial number in small muted text, and a badge. The token is read only in the
 * constructor; retranslate later changes only the badge text.
 */
#include "ui/screens/token_row.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/components/badge.h"
#include "ui/components/plain_label.h"
#include "ui/strings/app_strings.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

namespace korvessa {

TokenRow::TokenRow(const TokenInfo& token, QWidget* parent)
    : QFrame(parent), m_badge(new Badge({}, AppTheme::kSuccess, this)) {
    // The object name scopes the style sheet's selector to this frame, so child widgets do not get
    // its background and border.
    setObjectName(QStringLiteral("tokenRow"));
    setStyleSheet(QStringLiteral("QFrame#tokenRow { background: #1E1E2E; border: 1px solid rgba(69, 71, 90, 0.5);"
                                 " border-radius: 16px; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    auto* icon = new QLabel(this);
    icon->setFixedSize(40, 40);
    icon->setAlignment(Qt::AlignCenter);
    icon->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 10px;").arg(AppTheme::rgba(AppTheme::kSuccess, 0.15)));
    // The icon is rendered at the widget's device pixel ratio so it stays sharp on high-DPI
    // screens.
    icon->setPixmap(Icons::get(QStringLiteral("usb"), AppTheme::kSuccess).pixmap(QSize(22, 22), devicePixelRatioF()));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* label = new PlainLabel(QString::fromStdString(token.label), this);
    label->setStyleSheet(QStringLiteral("font-weight: 700;"));
    auto* maker =
        new PlainLabel(QString::fromStdString(token.manufacturer) + QStringLiteral(" • ") +
                           QString::fromStdString(token.model),
                       this);
    maker->setProperty("muted", true);
    auto* serial = new PlainLabel(QStringLiteral("S/N: ") + QString::fromStdString(token.serialNumber), this);
    serial->setProperty("muted", true);
    serial->setStyleSheet(QStringLiteral("font-size: 8pt;"));
    texts->addWidget(label);
    texts->addWidget(maker);
    texts->addWidget(serial);
    row->addLayout(texts, 1);
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    // Sets the badge's first text.
    retranslate();
}

// The badge always shows the common "connected" string, whatever the token's state.
void TokenRow::retranslate() { m_badge->setText(AppStrings::of().commonConnected()); }

}  // namespace korvessa
