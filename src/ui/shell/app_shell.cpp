#include "ui/shell/app_shell.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QTimer>

#include "app/app_services.h"
#include "app/settings_notifier.h"
#include "app/task_runner.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/logs_screen.h"
#include "ui/shell/navigation_rail.h"
#include "ui/shell/placeholder_screen.h"
#include "ui/strings/app_strings.h"

namespace korvessa {

AppShell::AppShell(AppServices* services, QWidget* parent)
    : QWidget(parent), m_services(services), m_rail(new NavigationRail(this)), m_stack(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("appShell"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_rail);
    row->addWidget(m_stack, 1);
    for (int i = 0; i < SelectedScreen::count; ++i) {
        m_screens[static_cast<std::size_t>(i)] = _createScreen(i);
        m_stack->addWidget(m_screens[static_cast<std::size_t>(i)]);
    }
    // The settings screen comes with desktop integration; until then its
    // destination shows but cannot be chosen.
    m_rail->setDestinationEnabled(SelectedScreen::settings, false);
    m_rail->setVersion(QCoreApplication::applicationVersion());

    SelectedScreen* selected = m_services->selectedScreen();
    m_stack->setCurrentIndex(selected->index());
    m_rail->setCurrentIndex(selected->index());
    connect(m_rail, &NavigationRail::selected, selected, &SelectedScreen::setIndex);
    connect(selected, &SelectedScreen::indexChanged, this, [this](int index) {
        m_stack->setCurrentIndex(index);
        m_rail->setCurrentIndex(index);
    });
}

AppShell::~AppShell() = default;

int AppShell::currentIndex() const { return m_stack->currentIndex(); }

// One factory per destination: each screen is built here, once.
QWidget* AppShell::_createScreen(int index) {
    switch (index) {
        case SelectedScreen::home: {
            auto* home = new HomeScreen(m_services->settings(), this);
            _wireHome(home);
            return home;
        }
        case SelectedScreen::tokens:
            return new PlaceholderScreen([] { return AppStrings::of().tokensTitle(); }, QStringLiteral("usb"));
        case SelectedScreen::certificates:
            return new PlaceholderScreen([] { return AppStrings::of().navCertificates(); }, QStringLiteral("badge"));
        case SelectedScreen::sign:
            return new PlaceholderScreen([] { return AppStrings::of().signTitle(); }, QStringLiteral("edit"));
        case SelectedScreen::verify:
            return new PlaceholderScreen([] { return AppStrings::of().verifyTitle(); },
                                         QStringLiteral("verified_user"));
        case SelectedScreen::settings:
            return new PlaceholderScreen([] { return AppStrings::of().navSettings(); }, QStringLiteral("settings"));
        case SelectedScreen::logs: return new LogsScreen(m_services->log(), LogsScreen::nativePlatform(), this);
        default: break;
    }
    return new QWidget(this);
}

// The token and certificate notifiers feed the home screen; until they are
// here it lists the tokens itself, through the token queue.
void AppShell::_wireHome(HomeScreen* home) {
    home->setCertificateView({});
    connect(home, &HomeScreen::loadTokensRequested, this, [this, home] {
        home->setTokenView({.isLoading = true, .tokens = {}, .error = {}});
        ServiceSet services = m_services->services();
        m_services->runner().runToken(
            home, [tokens = services.tokens] { return tokens->getAvailableTokens(); },
            [home](Result<std::vector<TokenInfo>> result) {
                HomeTokenView view;
                if (result.isFailure()) {
                    view.error = QString::fromStdString(result.exception().message());
                } else {
                    view.tokens = std::move(result).value();
                }
                home->setTokenView(std::move(view));
            });
    });
}

void AppShell::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_scheduled) return;
    m_scheduled = true;
    // After the first frame has been painted, not before it.
    QTimer::singleShot(0, this, &AppShell::_afterFirstFrame);
}

void AppShell::_afterFirstFrame() {
    m_services->settings()->loadIfNeeded();
    m_started = true;
    emit startedUp();
}

}  // namespace korvessa
