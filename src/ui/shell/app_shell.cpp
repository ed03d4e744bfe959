/*
 * The top-level widget: a navigation rail beside a stacked widget with one screen per
 * SelectedScreen index, all built once in the constructor. The SelectedScreen object from
 * AppServices holds the selection. Rail clicks set it, and its indexChanged moves both the stack
 * and the rail. Settings loading and the token watcher wait until after the first show. A
 * browser-extension check then runs at most once, when an environment was supplied and the window
 * is visible. The trust-store and update pages are temporary extra stack pages with their own
 * service and notifier, removed on close or navigation.
 */
#include "ui/shell/app_shell.h"

#include <algorithm>

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/app_services.h"
#include "app/certificate_notifier.h"
#include "app/settings_notifier.h"
#include "app/task_runner.h"
#include "app/token_notifier.h"
#include "app/trust_store_notifier.h"
#include "app/update_notifier.h"
#include "core/base/platform_paths.h"
#include "core/trust/trust_store_service.h"
#include "core/update/update_service.h"
#include "core/browser/browser_extension_detector.h"
#include "ui/dialogs/browser_extension_dialog.h"
#include "ui/screens/certificate_list_screen.h"
#include "ui/screens/home_screen.h"
#include "ui/screens/logs_screen.h"
#include "ui/screens/settings_screen.h"
#include "ui/screens/sign_document_screen.h"
#include "ui/screens/token_list_screen.h"
#include "ui/screens/trust_store_page.h"
#include "ui/screens/updates_page.h"
#include "ui/screens/verify_signature_screen.h"
#include "ui/shell/navigation_rail.h"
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
    // Stack position i holds the screen for index i. Temporary pages are appended after count, so
    // these positions never shift.
    for (int i = 0; i < SelectedScreen::count; ++i) {
        m_screens[static_cast<std::size_t>(i)] = _createScreen(i);
        m_stack->addWidget(m_screens[static_cast<std::size_t>(i)]);
    }
    m_rail->setVersion(QCoreApplication::applicationVersion());

    SelectedScreen* selected = m_services->selectedScreen();
    m_stack->setCurrentIndex(selected->index());
    m_rail->setCurrentIndex(selected->index());
    connect(m_rail, &NavigationRail::selected, selected, &SelectedScreen::setIndex);
    // Any temporary page is dropped first, so choosing a destination always leaves it.
    connect(selected, &SelectedScreen::indexChanged, this, [this](int index) {
        _closePage();
        m_stack->setCurrentIndex(index);
        m_rail->setCurrentIndex(index);
    });
}

// The token watcher started in _afterFirstFrame is stopped when the shell goes.
AppShell::~AppShell() { m_services->tokens()->stopWatcher(); }

int AppShell::currentIndex() const { return m_stack->currentIndex(); }

// One factory per destination: each screen is built here, once.
QWidget* AppShell::_createScreen(int index) {
    // The default branch still returns a plain widget, so each index in the loop gets a stack page
    // and the positions stay aligned.
    switch (index) {
        case SelectedScreen::home: {
            auto* home = new HomeScreen(m_services->settings(), this);
            _wireHome(home);
            return home;
        }
        case SelectedScreen::tokens:
            return new TokenListScreen(m_services->tokens(), m_services->certificates(), m_services->settings(),
                                       this);
        case SelectedScreen::certificates:
            return new CertificateListScreen(m_services->tokens(), m_services->certificates(),
                                             m_services->trustedCertificates(), m_services->settings(), this);
        case SelectedScreen::sign:
            return new SignDocumentScreen(m_services->signing(), m_services->certificates(), m_services->tokens(),
                                          this);
        case SelectedScreen::verify: return new VerifySignatureScreen(m_services->verification(), this);
        case SelectedScreen::settings: {
            auto* settings = new SettingsScreen(m_services->settings(), m_services->locale(),
                                                m_services->settingsActions(), this);
            // The settings screen is told whether a system tray exists on this desktop.
            settings->setTrayAvailable(QSystemTrayIcon::isSystemTrayAvailable());
            settings->setPagesAvailable(true, true);
            connect(settings, &SettingsScreen::browserExtensionsRequested, this,
                    &AppShell::showBrowserExtensionDialog);
            connect(settings, &SettingsScreen::trustStoreRequested, this, &AppShell::_openTrustStorePage);
            connect(settings, &SettingsScreen::updatesRequested, this, &AppShell::_openUpdatesPage);
            return settings;
        }
        case SelectedScreen::logs: return new LogsScreen(m_services->log(), LogsScreen::nativePlatform(), this);
        default: break;
    }
    return new QWidget(this);
}

// The home screen shows the token and certificate state; its loads join the
// start-up scan of the other screens.
void AppShell::_wireHome(HomeScreen* home) {
    TokenNotifier* tokens = m_services->tokens();
    CertificateNotifier* certificates = m_services->certificates();
    // Token state is copied into a HomeTokenView; the error text is set only when the state has
    // one.
    const auto showTokens = [home, tokens] {
        const TokenState& t = tokens->state();
        HomeTokenView view;
        view.isLoading = t.isLoading;
        view.tokens = t.tokens;
        if (t.error) view.error = QString::fromStdString(*t.error);
        home->setTokenView(std::move(view));
    };
    const auto showCertificates = [home, certificates] {
        const CertificateState& c = certificates->state();
        home->setCertificateView({.isLoading = c.isLoading, .count = c.certificates.size(),
                                  .selected = c.selectedCertificate});
    };
    // With home as the context object, these connections end when the home screen is destroyed.
    connect(tokens, &TokenNotifier::stateChanged, home, showTokens);
    connect(certificates, &CertificateNotifier::stateChanged, home, showCertificates);
    connect(home, &HomeScreen::loadTokensRequested, tokens, [tokens] { tokens->loadTokens(); });
    // Both are called once now, so the home screen shows the current state rather than waiting for
    // the next change.
    showTokens();
    showCertificates();
}

void AppShell::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show schedules start-up. Later shows, for example after hiding to the tray,
    // do not run it again.
    if (m_scheduled) return;
    m_scheduled = true;
    // After the first frame has been painted, not before it.
    QTimer::singleShot(0, this, &AppShell::_afterFirstFrame);
}

void AppShell::_afterFirstFrame() {
    m_services->settings()->loadIfNeeded();
    // The watch follows the window: it pauses while the window is hidden.
    m_services->tokens()->followWindow(window());
    m_services->tokens()->startWatcher();
    // m_started is set before the check, because _maybeRunExtensionCheck does nothing until
    // start-up has finished.
    m_started = true;
    emit startedUp();
    _maybeRunExtensionCheck();
}

// This can be called before or after start-up. Both paths call _maybeRunExtensionCheck, so the
// check runs on whichever comes last.
void AppShell::enableStartupExtensionCheck(BrowserExtensionEnvironment environment) {
    m_extensionEnvironment = std::move(environment);
    _maybeRunExtensionCheck();
}

BrowserExtensionEnvironment AppShell::_extensionEnvironment() const {
    // With no environment supplied, the manually opened dialog uses the system one. The start-up
    // check never runs without one.
    return m_extensionEnvironment ? *m_extensionEnvironment : BrowserExtensionEnvironment::system();
}

bool AppShell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_watchedWindow && (event->type() == QEvent::Show || event->type() == QEvent::WindowStateChange ||
                                       event->type() == QEvent::WindowActivate)) {
        QTimer::singleShot(0, this, &AppShell::_maybeRunExtensionCheck);
    }
    return QWidget::eventFilter(watched, event);
}

void AppShell::_maybeRunExtensionCheck() {
    // Runs only once, and only after start-up with an environment supplied.
    if (!m_started || !m_extensionEnvironment || m_extensionCheckDone) return;
    QWidget* top = window();
    if (!top->isVisible() || top->isMinimized()) {
        // Started into the tray or minimized: not before the user opens it.
        if (!m_watchedWindow) {
            m_watchedWindow = top;
            top->installEventFilter(this);
        }
        return;
    }
    // The check is marked done before it starts, so events arriving during it cannot run it twice.
    m_extensionCheckDone = true;
    if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
    _runExtensionCheck();
}

void AppShell::_runExtensionCheck() {
    SettingsNotifier* settings = m_services->settings();
    settings->loadIfNeeded();
    const AppSettings current = settings->state();
    // The user's opt-out still emits extensionCheckFinished, with false, so listeners always get
    // an answer.
    if (current.skipBrowserExtensionCheck) {
        emit extensionCheckFinished(false);
        return;
    }
    BrowserExtensionDetector::Options options;
    const BrowserExtensionEnvironment environment = _extensionEnvironment();
    options.platform = environment.platform;
    options.env = environment.env;
    options.storeId = BrowserExtensionDetector::effectiveStoreId(current.webStoreExtensionId);
    options.listSafariExtensions = environment.listSafariExtensions;
    m_services->runner().runWorker(
        this,
        [options] {
            try {
                return BrowserExtensionDetector(options).detect();
            } catch (...) {
                // An empty list means nothing counts as missing, so a failed detection ends as
                // extensionCheckFinished(false).
                return std::vector<BrowserExtensionInfo>{};  // the shell stays usable, without a word
            }
        },
        [this](std::vector<BrowserExtensionInfo> list) {
            // Only a browser that is present without the extension counts; absent browsers are
            // ignored.
            const bool missing = std::any_of(list.begin(), list.end(), [](const BrowserExtensionInfo& i) {
                return i.browserPresent && !i.extensionInstalled;
            });
            // An extension dialog that is already open also suppresses the start-up one.
            if (!missing || m_extensionDialog) {
                emit extensionCheckFinished(false);
                return;
            }
            _openExtensionDialog(std::move(list));
            emit extensionCheckFinished(true);
        });
}

void AppShell::showBrowserExtensionDialog() {
    // There is one dialog at a time: a second request brings the open one forward.
    if (m_extensionDialog) {
        m_extensionDialog->raise();
        m_extensionDialog->activateWindow();
        return;
    }
    // The manual path starts with an empty list and has the dialog detect through refresh.
    _openExtensionDialog({});
    m_extensionDialog->refresh();
}

void AppShell::_openExtensionDialog(std::vector<BrowserExtensionInfo> list) {
    auto* dialog = new BrowserExtensionDialog(std::move(list), _extensionEnvironment(), m_services->settings(),
                                              m_services->runner(), window());
    // The dialog deletes itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_extensionDialog = dialog;
    dialog->open();
}

// The trusted-certificates and update pages open over the settings screen,
// in its place; they are made afresh each time (their services read the disk
// when opened) and dropped when closed or when another destination is chosen.
void AppShell::_showPage(QWidget* page) {
    // Only one temporary page exists at a time; opening one closes the previous page.
    _closePage();
    m_page = page;
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
}

void AppShell::_closePage() {
    if (!m_page) return;
    QWidget* page = m_page;
    m_page = nullptr;
    // If the page is showing, the stack returns to the selected screen before the page is removed.
    if (m_stack->currentWidget() == page) m_stack->setCurrentIndex(m_services->selectedScreen()->index());
    m_stack->removeWidget(page);
    // deleteLater, because this can run from the page's own closeRequested signal, and deleting
    // the sender during its signal would leave it running on a destroyed object.
    page->deleteLater();
}

void AppShell::_openTrustStorePage() {
    // A new service each time, configured for the host platform and the process environment.
    auto service = std::make_shared<const TrustStoreService>(
        TrustStoreService::defaultConfig(hostPlatform(), processEnvironment()));
    auto* notifier = new TrustStoreNotifier(
        m_services->notifierContext(),
        TrustStoreOperations::of(service));
    auto* page = new TrustStorePage(notifier);
    // Parenting ties the notifier's lifetime to the page, so deleting the page deletes it too.
    notifier->setParent(page);
    connect(page, &TrustStorePage::closeRequested, this, &AppShell::_closePage);
    _showPage(page);
    // open is called after the page is in the stack, so the page is already showing when the
    // notifier starts.
    notifier->open();
}

void AppShell::_openUpdatesPage() {
    auto service = std::make_shared<const update::UpdateService>(
        update::UpdateService::defaultConfig(hostPlatform(), processEnvironment()));
    auto* notifier = new UpdateNotifier(
        m_services->notifierContext(),
        UpdateOperations::of(service));
    auto* page = new UpdatesPage(notifier);
    notifier->setParent(page);
    connect(page, &UpdatesPage::closeRequested, this, &AppShell::_closePage);
    _showPage(page);
    // The update check that the page makes when opened starts from here, once the page is showing.
    notifier->open();
}

}  // namespace korvessa
