/*
 * Hosts the splash and then the shell in one stack, and keeps the interface language in step with
 * the locale notifier. A normal start shows the splash, whose finished signal calls showShell; a
 * minimized start builds the shell at once. showShell runs at most once, and it hands the shell
 * any browser extension environment given before or after the shell exists.
 */
#include "ui/shell/korvessa_app.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>

#include "app/app_services.h"
#include "app/locale_notifier.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/splash_screen.h"

namespace korvessa {

KorvessaApp::KorvessaApp(AppServices* services, bool startedMinimized, QWidget* parent)
    : QStackedWidget(parent), m_services(services) {
    setObjectName(QStringLiteral("korvessaApp"));
    // The language is installed before any page is built, so the first texts are already in the
    // right language.
    LocaleNotifier* locale = services->locale();
    m_localization.setLanguage(locale->languageCode());
    connect(locale, &LocaleNotifier::localeChanged, this,
            [this](const QString& code) { m_localization.setLanguage(code); });
    if (startedMinimized) {
        // No splash is built, so m_splash stays null and showShell takes the branch without the
        // cross-fade.
        showShell();
        return;
    }
    m_splash = new SplashScreen(this);
    addWidget(m_splash);
    connect(m_splash, &SplashScreen::finished, this, &KorvessaApp::showShell);
}

KorvessaApp::~KorvessaApp() = default;

void KorvessaApp::showShell() {
    // A second call does nothing; this covers the splash's timer firing after an explicit
    // showShell.
    if (m_shell) return;
    m_shell = new AppShell(m_services, this);
    // The environment is handed over before the shell is added and shown, so it is there when the
    // shell first appears.
    if (m_extensionEnvironment) m_shell->enableStartupExtensionCheck(*m_extensionEnvironment);
    addWidget(m_shell);
    if (m_splash) {
        // Cross-fade: the shell fades in over the splash, which then goes
        // for good.
        auto* effect = new QGraphicsOpacityEffect(m_shell);
        effect->setOpacity(0.0);
        m_shell->setGraphicsEffect(effect);
        auto* fade = new QPropertyAnimation(effect, "opacity", m_shell);
        fade->setDuration(kCrossFadeMs);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        // Removing the effect once the shell is fully opaque deletes it, so the shell paints
        // without it from then on.
        connect(fade, &QPropertyAnimation::finished, m_shell, [shell = m_shell] { shell->setGraphicsEffect(nullptr); });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
        setCurrentWidget(m_shell);
        // Deferred deletion, because showShell may be running inside the splash's own finished
        // signal.
        m_splash->deleteLater();
        m_splash = nullptr;
    } else {
        setCurrentWidget(m_shell);
    }
    emit shellShown(m_shell);
}

void KorvessaApp::enableStartupExtensionCheck(BrowserExtensionEnvironment environment) {
    // Kept so that a shell built later still receives it at the start of showShell.
    m_extensionEnvironment = std::move(environment);
    if (m_shell) m_shell->enableStartupExtensionCheck(*m_extensionEnvironment);
}

}  // namespace korvessa
