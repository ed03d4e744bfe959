/*
 * Builds a card of four numbered steps, each row holding a tinted number badge, a bold title over
 * a wrapped muted body, and an icon. The constructor lays out the rows and keeps the title and
 * body labels. retranslate fills their texts from the current language, so it can be called again
 * whenever the language changes.
 */
#include "ui/screens/quick_guide.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/components/plain_label.h"
#include "ui/strings/app_strings.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

namespace korvessa {

QuickGuide::QuickGuide(QWidget* parent) : QFrame(parent) {
    setProperty("card", true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(14);
    // Icon i belongs to step i + 1, so this order must match the order of the step strings in
    // retranslate.
    const char* icons[4] = {"usb", "settings", "login", "edit"};
    for (int i = 0; i < 4; ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        // The badges read 1 to 4, taken from i + 1.
        auto* number = new PlainLabel(QString::number(i + 1), this);
        number->setFixedSize(28, 28);
        number->setAlignment(Qt::AlignCenter);
        number->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 8px; font-weight: 700;")
                                  .arg(AppTheme::rgba(AppTheme::kPrimary, 0.18), AppTheme::kPrimary.name()));
        row->addWidget(number, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        m_titles[i] = new PlainLabel({}, this);
        m_titles[i]->setStyleSheet(QStringLiteral("font-weight: 600;"));
        m_bodies[i] = new PlainLabel({}, this);
        m_bodies[i]->setProperty("muted", true);
        m_bodies[i]->setWordWrap(true);
        texts->addWidget(m_titles[i]);
        texts->addWidget(m_bodies[i]);
        row->addLayout(texts, 1);
        auto* icon = new QLabel(this);
        icon->setPixmap(Icons::get(QString::fromLatin1(icons[i]), AppTheme::kMuted).pixmap(QSize(20, 20)));
        row->addWidget(icon, 0, Qt::AlignTop);
        column->addLayout(row);
    }
    // The labels are created empty, so this first call gives them their texts.
    retranslate();
}

void QuickGuide::retranslate() {
    const AppStrings s = AppStrings::of();
    // Entry i here fills m_titles[i] and m_bodies[i], which were built in the same order as the
    // badges and icons.
    const QString titles[4] = {s.guideStep1Title(), s.guideStep2Title(), s.guideStep3Title(), s.guideStep4Title()};
    const QString bodies[4] = {s.guideStep1Body(), s.guideStep2Body(), s.guideStep3Body(), s.guideStep4Body()};
    for (int i = 0; i < 4; ++i) {
        m_titles[i]->setText(titles[i]);
        m_bodies[i]->setText(bodies[i]);
    }
}

}  // namespace korvessa
