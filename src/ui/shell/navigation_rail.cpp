/*
 * Builds the fixed-width left rail: a logo and name, one checkable tool button per destination in
 * an exclusive group, and a version label pushed to the bottom. The position of each entry in
 * kDestinations is also its button's id, and this id is what `selected` emits and what
 * setCurrentIndex, currentIndex and setDestinationEnabled take. Labels are looked up again on
 * every language change.
 */
#include "ui/shell/navigation_rail.h"

#include <QButtonGroup>
#include <QEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>

#include "app/selected_screen.h"
#include "ui/components/app_logo.h"
#include "ui/components/plain_label.h"
#include "ui/strings/app_strings.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

namespace korvessa {
namespace {

// Icon names for both states, and a pointer to the AppStrings member that gives the label, so that
// each retranslation can call it afresh.
struct Destination {
    const char* outlined;
    const char* filled;
    QString (AppStrings::*label)() const;
};

// Outlined when not selected, filled when selected; the terminal has one form.
const std::array<Destination, SelectedScreen::count> kDestinations{{
    {"home", "home_fill", &AppStrings::navHome},
    {"usb", "usb_fill", &AppStrings::navTokens},
    {"badge", "badge_fill", &AppStrings::navCertificates},
    {"edit", "edit_fill", &AppStrings::navSign},
    {"verified_user", "verified_user_fill", &AppStrings::navVerify},
    {"settings", "settings_fill", &AppStrings::navSettings},
    {"terminal", "terminal", &AppStrings::navLogs},
}};

}  // namespace

NavigationRail::NavigationRail(QWidget* parent)
    : QWidget(parent), m_group(new QButtonGroup(this)), m_version(new PlainLabel({}, this)) {
    setObjectName(QStringLiteral("navigationRail"));
    setAttribute(Qt::WA_StyledBackground);
    // The 96 px width less the 4 px side margins leaves 88 px, which is exactly the fixed width of
    // each button.
    setFixedWidth(96);
    auto* column = new QVBoxLayout(this);
    // Narrow side margins: the longest label ("Certificates", bold when
    // selected) needs nearly the whole width.
    column->setContentsMargins(4, 16, 4, 12);
    column->setSpacing(4);
    column->addWidget(new AppLogo(44, this), 0, Qt::AlignHCenter);
    auto* name = new PlainLabel(QStringLiteral("Korvessa"), this);
    name->setObjectName(QStringLiteral("railName"));
    column->addWidget(name, 0, Qt::AlignHCenter);
    column->addSpacing(18);

    // Exclusive: checking one button unchecks the other, and the user cannot uncheck the checked
    // one.
    m_group->setExclusive(true);
    for (std::size_t i = 0; i < kDestinations.size(); ++i) {
        auto* button = new QToolButton(this);
        button->setProperty("rail", true);
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIcon(Icons::toggle(QString::fromLatin1(kDestinations[i].outlined), AppTheme::kMuted,
                                      QString::fromLatin1(kDestinations[i].filled), AppTheme::kPrimary));
        button->setIconSize(QSize(24, 24));
        button->setFixedWidth(88);
        button->setFocusPolicy(Qt::StrongFocus);
        // The id is the index in kDestinations. For example, the "badge" entry at position 2 gets
        // id 2.
        m_group->addButton(button, static_cast<int>(i));
        m_buttons.push_back(button);
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    m_version->setObjectName(QStringLiteral("railVersion"));
    column->addWidget(m_version, 0, Qt::AlignHCenter);
    // idClicked fires only on user clicks, so setCurrentIndex moves the check without emitting
    // `selected`.
    connect(m_group, &QButtonGroup::idClicked, this, &NavigationRail::selected);
    // Home starts checked; without this, checkedId would give -1 until the first click.
    m_buttons.front()->setChecked(true);
    _retranslate();
}

void NavigationRail::setCurrentIndex(int index) {
    // An id without a button (out of range) is ignored.
    if (auto* button = m_group->button(index)) button->setChecked(true);
}

int NavigationRail::currentIndex() const { return m_group->checkedId(); }

void NavigationRail::setDestinationEnabled(int index, bool enabled) {
    if (auto* button = m_group->button(index)) button->setEnabled(enabled);
}

void NavigationRail::setVersion(const QString& version) {
    // For example, "1.2.3" becomes "v1.2.3". An empty version stays empty rather than showing a
    // lone "v".
    m_version->setText(version.isEmpty() ? QString() : QStringLiteral("v") + version);
}

void NavigationRail::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) _retranslate();
    QWidget::changeEvent(event);
}

void NavigationRail::_retranslate() {
    const AppStrings s = AppStrings::of();
    for (std::size_t i = 0; i < kDestinations.size(); ++i) {
        const QString label = (s.*kDestinations[i].label)();
        m_buttons[i]->setText(label);
        // The accessible name follows the translated label, so assistive tools read the current
        // language.
        m_buttons[i]->setAccessibleName(label);
    }
}

}  // namespace korvessa
