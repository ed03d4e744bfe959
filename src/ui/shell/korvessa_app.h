#pragma once

#include <QStackedWidget>

#include <optional>

#include "ui/dialogs/browser_extension_environment.h"
#include "ui/strings/localization.h"

namespace korvessa {

class AppServices;
class AppShell;
class SplashScreen;

// The root of the window: the splash (unless started minimized), then the
// shell for the life of the window. Installs the interface language and
// follows its changes; every widget retranslates on the LanguageChange event
// this sends.
class KorvessaApp : public QStackedWidget {
    Q_OBJECT
public:
    static constexpr int kCrossFadeMs = 450;

    KorvessaApp(AppServices* services, bool startedMinimized, QWidget* parent = nullptr);
    ~KorvessaApp() override;

    // Null while the splash shows.
    AppShell* shell() const { return m_shell; }
    SplashScreen* splash() const { return m_splash; }
    // Replaces the splash by the shell at once (the splash's timer does it
    // otherwise).
    void showShell();
    // Hands the shell (now or when it comes) what its start-up browser
    // extension check needs; without it the check does not run.
    void enableStartupExtensionCheck(BrowserExtensionEnvironment environment);

signals:
    void shellShown(AppShell* shell);

private:
    AppServices* m_services;
    Localization m_localization;
    SplashScreen* m_splash = nullptr;
    AppShell* m_shell = nullptr;
    std::optional<BrowserExtensionEnvironment> m_extensionEnvironment;
};

}  // namespace korvessa
