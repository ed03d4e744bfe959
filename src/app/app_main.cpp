#include "app/app_main.h"

#include <unistd.h>

#include <QApplication>
#include <QPointer>
#include <QSessionManager>

#include <memory>

#include "app/app_paths.h"
#include "app/app_services.h"
#include "app/origin_consent.h"
#include "app/host_main.h"
#include "app/launch_at_login_sync.h"
#include "app/keychain_secret_store.h"
#include "app/qsettings_key_value_store.h"
#include "app/signal_watcher.h"
#include "app/single_instance.h"
#include "app/start_mode.h"
#include "app/task_runner.h"
#include "app/token_diagnostics.h"
#include "core/base/asset_locator.h"
#include "core/base/launch_at_login.h"
#include "core/base/platform_paths.h"
#include "core/base/text_log.h"
#include "core/browser/http_bridge.h"
#include "core/browser/origin_policy.h"
#include "core/pkcs11/bundled_drivers.h"
#include "core/services/service_container.h"
#include "core/store/file_log_repository.h"
#include "core/store/log_state.h"
#include "core/store/shared_prefs_settings_repository.h"
#include "core/trust/trust_store_service.h"
#include "build_config.h"
#include "ui/dialogs/browser_extension_environment.h"
#include "ui/dialogs/origin_consent_dialog.h"
#include "ui/shell/korvessa_app.h"
#include "ui/shell/main_window.h"
#include "ui/shell/tray_controller.h"
#include "ui/theme/app_theme.h"

namespace korvessa {
namespace {

void bootLog(const std::string& text) { appendTextLog(app_paths::bootLog(), text); }

std::string flag(bool b) { return b ? "true" : "false"; }

// Autostart at login hands "--minimized" over when another instance is
// running already; that one stays where it is.
bool asksToStayMinimized(const QStringList& arguments) {
    return arguments.contains(QStringLiteral("--minimized")) || arguments.contains(QStringLiteral("/minimized"));
}

// GUI mode. The window arrives with the user interface; until then the
// process runs its event loop, serving the bridge, until it is told to quit.
int runGui(int argc, char** argv, const std::vector<std::string>& args, const StartMode& mode) {
    bootLog("proceeding to GUI startup");
    QApplication app(argc, argv);
    // The process ends through the shell's exit paths only, never because a
    // dialog closed while the main window was hidden.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Korvessa"));
    QApplication::setApplicationVersion(QString::fromLatin1(build::kVersion));
    // The Wayland app id and the desktop entry the desktop matches windows to.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(build::kBundleId));

    SingleInstance instance;
    QStringList qargs;
    for (const auto& a : args) qargs << QString::fromStdString(a);
    QPointer<MainWindow> window;
    const bool first = instance.claim(qargs, [&window](const QStringList& forwarded) {
        QStringList list = forwarded;
        bootLog("activated by a second launch args=" + ("[" + list.join(", ") + "]").toStdString());
        if (window && !asksToStayMinimized(forwarded)) window->showAndRaise();
    });
    if (!first) {
        bootLog("another instance is running; arguments handed over");
        return 0;
    }

    TaskRunner runner;
    auto logRepository = std::make_shared<FileLogRepository>();
    auto logState = std::make_shared<LogNotifier>(logRepository);
    auto repository = std::make_shared<SharedPrefsSettingsRepository>(
        std::make_shared<QSettingsKeyValueStore>(), CredentialCipher(), std::make_shared<KeychainSecretStore>());
    auto settings = std::make_shared<SettingsState>(
        repository, [] { return SettingsState::firstSuitableDriver(Pkcs11AutoDetector::scanForDrivers()); },
        [logState](const std::string& message) { logState->addLog(LogLevel::error, "app", message); });
    ServiceOptions serviceOptions;
    serviceOptions.assetRoots = AssetLocator::roots();
    serviceOptions.downloadedAnchors = [trust = TrustStoreService(
                                            TrustStoreService::defaultConfig(hostPlatform(), processEnvironment()))] {
        return trust.anchors();
    };
    serviceOptions.diagnostics = tokenDiagnosticsToLog(logState);
    auto container = std::make_shared<ServiceContainer>(settings, serviceOptions);

    settings->loadIfNeeded();
    logRepository->init();
    try {
        (void)BundledDrivers::ensureExtracted();
    } catch (...) {
        // The drivers of the machine still work.
    }
    logState->addLog(LogLevel::info, "app", "Korvessa started",
                     "pid=" + std::to_string(::getpid()) + " args=" + StartMode::listForm(args));

    HttpBridgeOptions bridgeOptions;
    bridgeOptions.logPath = app_paths::bridgeLog();
    bridgeOptions.services = [container]() -> std::optional<ServiceSet> { return container->services(); };
    bridgeOptions.settings = [settings] { return settings->state(); };
    bridgeOptions.runOnTokenQueue = [&runner](const std::function<void()>& job) { runner.runTokenAndWait(job); };
    bridgeOptions.allowOrigin = [settings](const std::string& origin) {
        AppSettings s = settings->state();
        s.bridgeAllowedOrigins += (s.bridgeAllowedOrigins.empty() ? "" : " ") + origin;
        settings->update(s);
    };
    // A page of an origin not yet allowed: the person at the window decides.
    OriginConsent consent;
    bridgeOptions.askToAllowOrigin = [&consent](const std::string& origin) { return consent.ask(origin); };
    if (const char* port = std::getenv("KORVESSA_BRIDGE_PORT")) bridgeOptions.port = std::atoi(port);
    HttpBridge bridge(bridgeOptions);
    (void)bridge.start();

    SignalWatcher signalWatcher([](int signal) {
        bootLog("signal " + std::to_string(signal) + ": quitting");
        // exit, not quit: quit first asks every window to close, and the
        // main window answers a close with the exit question.
        QCoreApplication::exit(0);
    });
    AppServices services(container, logState, logRepository, runner);
    AppTheme::apply(app);
    const QString geometryFile =
        QString::fromStdString(paths::supportDir(hostPlatform(), processEnvironment()) + "/window.ini");
    // The splash is skipped for the switch only; a start minimized by the
    // setting plays it unseen.
    auto mainWindow = std::make_unique<MainWindow>(&services, mode.minimized, geometryFile);
    window = mainWindow.get();
    new OriginConsentPresenter(&consent, mainWindow.get());
    mainWindow->root()->enableStartupExtensionCheck(BrowserExtensionEnvironment::system());

    // exit, not quit, for the reason above; the tray has removed its icon.
    auto tray = std::make_unique<TrayController>(mainWindow.get(), services.settings(), services.selectedScreen(),
                                                 [] { QCoreApplication::exit(0); });
#ifndef QT_NO_SESSIONMANAGER
    // Logging out: the session manager asks before it ends the session; the
    // process ends without the exit question, which nobody would answer.
    QObject::connect(
        &app, &QGuiApplication::commitDataRequest, tray.get(),
        [&tray](QSessionManager&) {
            bootLog("session ending: quitting");
            tray->sessionEnding();
        },
        Qt::DirectConnection);
#endif
    LaunchAtLogin::Options launchOptions;
    launchOptions.appId = build::kBundleId;
    launchOptions.executable = LaunchAtLogin::runningProgram(
        QCoreApplication::applicationFilePath().toStdString(), processEnvironment());
    LaunchAtLoginSync launchAtLogin(services.settings(), LaunchAtLogin(launchOptions),
                                    [logState](const std::string& message) {
                                        logState->addLog(LogLevel::error, "app", message);
                                    });
    launchAtLogin.checkAtStartup();

    const bool startMinimized = mode.minimized || settings->state().startMinimized;
    tray->start(startMinimized);
    bootLog(std::string("window ") + (!startMinimized ? "shown" : tray->trayAvailable() ? "in the tray" : "minimized"));

    bootLog("GUI running");
    const int status = QApplication::exec();
    tray.reset();
    mainWindow.reset();

    // In order, so that quitting at once loses neither a setting nor a line.
    // A bridge thread waiting for an answer is told no first, so the bridge
    // can stop.
    consent.shutdown();
    bridge.stop();
    runner.shutdown();
    const auto saved = settings->flush();
    if (saved.isFailure()) logState->addLog(LogLevel::error, "app", saved.exception().message());
    logState->addLog(LogLevel::info, "app", "Korvessa stopped");
    logRepository->flush();
    container->shutdown();
    bootLog("GUI stopped status=" + std::to_string(status));
    return 0;
}

}  // namespace

int appMain(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    bootLog("main entered args=" + StartMode::listForm(args) + " pid=" + std::to_string(::getpid()));
    const StartMode mode = StartMode::fromArguments(args);
    bootLog("launchedByBrowser=" + flag(mode.launchedByBrowser) + " hasNmhFlag=" + flag(mode.hasNmhFlag));
    if (mode.hostMode()) return hostMain(args);
    return runGui(argc, argv, args, mode);
}

}  // namespace korvessa
