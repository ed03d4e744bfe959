// The longest stall of the GUI thread's event loop while the window scans
// the tokens, checks a PIN, reads the certificates and signs a large file,
// each through the notifiers the screens use, with the main window shown
// (its screens repaint on every state change), and while the log grows.
// A 5 ms precise timer ticks on the GUI thread; the longest gap between two
// ticks is the longest time the window could not answer.
//
//     gui_stall MODULE TOKEN_LABEL PIN FILE [cades|pades]
//     gui_stall mock - - FILE [cades|pades]
//
// MODULE is a PKCS#11 module (SoftHSM2 with SOFTHSM2_CONF set, say); "mock"
// uses the simulated token with its card latencies. Prints one line per
// phase; exits 1 when a phase fails, 0 otherwise (the goal is checked by
// bench/gui_stall_bench.sh).
//
// With GUI_STALL_TRACE=1 a watchdog thread looks at the GUI thread every
// 10 ms; once a tick is 30 ms late it prints, every 20 ms until the loop runs
// again, where the kernel holds the thread (its wchan and system call) and
// the thread's own stack (taken by a signal, so a thread asleep in the
// kernel reports it once the call returns), to stderr. Pipe it through
// c++filt.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <execinfo.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "app/certificate_notifier.h"
#include "app/qt_log_notifier.h"
#include "app/selected_screen.h"
#include "app/signing_notifier.h"
#include "app/token_notifier.h"
#include "core/providers/mock_constants.h"
#include "support/app_harness.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/main_window.h"
#include "ui/theme/app_theme.h"

namespace {
using namespace korvessa;

constexpr int kTickMs = 5;
constexpr double kGoalMs = 50.0;

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The GUI thread's last sign of life, and whether a phase is being timed,
// for the watchdog.
std::atomic<std::int64_t> g_lastBeat{0};
std::atomic<bool> g_metering{false};

void printStack(int) {
    void* frames[48];
    const int n = backtrace(frames, 48);
    static const char kHead[] = "  GUI stack:\n";
    (void)!::write(2, kHead, sizeof kHead - 1);
    backtrace_symbols_fd(frames, n, 2);
}

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Samples the GUI thread while its event loop is late (GUI_STALL_TRACE=1).
class StallTracer {
public:
    StallTracer() : m_gui(pthread_self()), m_guiTid(static_cast<long>(::syscall(SYS_gettid))) {
        void* warm[4];
        backtrace(warm, 4);  // loads libgcc before any signal needs it
        std::signal(SIGUSR2, printStack);
        g_lastBeat = steadyNs();
        m_thread = std::thread([this] { _watch(); });
    }
    ~StallTracer() {
        m_stop = true;
        m_thread.join();
    }

private:
    void _watch() {
        const std::string task = "/proc/self/task/" + std::to_string(m_guiTid) + "/";
        std::int64_t lastSample = 0;
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const std::int64_t now = steadyNs();
            if (!g_metering) continue;
            const std::int64_t late = now - g_lastBeat.load();
            if (late < 30'000'000 || now - lastSample < 20'000'000) continue;
            lastSample = now;
            std::fprintf(stderr, "stall %.0f ms: wchan=%s syscall=%s\n", static_cast<double>(late) / 1e6,
                         firstLine(task + "wchan").c_str(), firstLine(task + "syscall").c_str());
            pthread_kill(m_gui, SIGUSR2);
        }
    }

    pthread_t m_gui;
    long m_guiTid;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Gaps between the ticks of a 5 ms timer on the GUI thread.
class StallMeter {
public:
    StallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const double gap = static_cast<double>(now - m_last) / 1e6;
            m_last = now;
            g_lastBeat = steadyNs();
            m_worst = std::max(m_worst, gap);
            if (gap > kGoalMs) ++m_over;
            ++m_ticks;
        });
    }

    void start() {
        m_worst = 0;
        m_over = 0;
        m_ticks = 0;
        m_clock.restart();
        m_last = 0;
        g_lastBeat = steadyNs();
        g_metering = true;
        m_timer.start();
    }

    // Stops and prints the phase's line; answers the longest gap.
    double report(const char* phase) {
        m_timer.stop();
        g_metering = false;
        // The time since the last tick counts too (a phase may end stalled).
        m_worst = std::max(m_worst, static_cast<double>(m_clock.nsecsElapsed() - m_last) / 1e6);
        std::printf("%-28s longest gap %7.1f ms  (%d ticks in %.2f s, %d over %.0f ms)\n", phase, m_worst, m_ticks,
                    static_cast<double>(m_clock.nsecsElapsed()) / 1e9, m_over, kGoalMs);
        std::fflush(stdout);
        return m_worst;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_worst = 0;
    int m_over = 0;
    int m_ticks = 0;
};

// Runs the event loop until `done` (looked at every millisecond) or the
// timeout; the wait itself never blocks the loop.
bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

void idle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int fail(const std::string& why) {
    std::fprintf(stderr, "gui_stall: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const char* trace = std::getenv("GUI_STALL_TRACE");
    std::optional<StallTracer> tracer;
    if (trace && std::strcmp(trace, "1") == 0) tracer.emplace();
    if (argc < 5) {
        std::fprintf(stderr, "usage: gui_stall MODULE|mock TOKEN_LABEL PIN FILE [cades|pades]\n");
        return 2;
    }
    const std::string module = argv[1];
    const bool mockMode = module == "mock";
    const std::string label = argv[2];
    const std::string pin = mockMode ? std::string(mock::kPin) : std::string(argv[3]);
    const QString file = QString::fromLocal8Bit(argv[4]);
    const SignatureType type = argc > 5 && std::strcmp(argv[5], "pades") == 0 ? SignatureType::pades
                                                                              : SignatureType::cades;

    AppSettings settings;
    settings.languageCode = "en";
    if (!mockMode) {
        settings.providerType = ProviderType::native;
        settings.pkcs11LibraryPath = module;
    }
    test::AppHarness harness(settings);
    AppServices& services = harness.services();
    AppTheme::apply(app);
    // A day of use: the log holds its 2000 newest entries, as after a start
    // that reloaded yesterday's file.
    for (int i = 0; i < 2000; ++i)
        harness.logFiles()->log(LogLevel::info, "app", "earlier entry " + std::to_string(i), "details");
    harness.log()->refresh();

    MainWindow window(&services, /*startedMinimized=*/false, QString());
    window.resize(1200, 820);
    window.show();
    // The splash stays 1.6 s, then the shell builds every screen at once: a
    // start-up cost, timed by first_frame_bench.sh. Measured from here, it
    // fell into the signing phase (the phases before it take about a second)
    // and was taken for a stall of the signing.
    if (!runUntil([&] { return window.findChild<AppShell*>() != nullptr; }, 30000))
        return fail("the shell did not appear");
    idle(500);  // the cross-fade from the splash
    StallMeter meter;
    int status = 0;
    auto check = [&](double worst) {
        if (worst > kGoalMs) status = 3;
    };

    // The window at rest: the timer's own jitter.
    meter.start();
    idle(1000);
    check(meter.report("idle"));

    TokenNotifier* tokens = services.tokens();
    services.selectedScreen()->navigateTo(QStringLiteral("tokens"));
    meter.start();
    bool scanned = false;
    tokens->loadTokens(/*hardReset=*/true, [&] { scanned = true; });
    if (!runUntil([&] { return scanned; }, 60000)) return fail("the scan did not end");
    check(meter.report("scan (hard reset)"));

    const std::string tokenId = [&] {
        for (const auto& t : tokens->state().tokens)
            if (mockMode || t.label == label) return t.id;
        return std::string();
    }();
    if (tokenId.empty()) return fail("no token labelled " + label);
    const TokenInfo token = *tokens->state().find(tokenId);

    bool loggedIn = false;
    bool loginOk = false;
    QObject::connect(tokens, &TokenNotifier::loginFinished, [&](const QString&, const QString&, bool ok, const QString&) {
        loggedIn = true;
        loginOk = ok;
    });
    meter.start();
    tokens->login(token, SecureBuffer(pin));
    if (!runUntil([&] { return loggedIn; }, 60000)) return fail("the login did not end");
    check(meter.report("PIN check (login)"));
    if (!loginOk) return fail("the login failed");

    CertificateNotifier* certificates = services.certificates();
    services.selectedScreen()->navigateTo(QStringLiteral("certificates"));
    meter.start();
    bool read = false;
    certificates->loadCertificates(tokenId, [&] { read = true; });
    if (!runUntil([&] { return read; }, 60000)) return fail("the certificates were not read");
    check(meter.report("certificate read"));
    if (certificates->state().certificates.empty()) return fail("the token has no certificates");
    const CertificateInfo certificate = certificates->state().certificates.front();
    certificates->selectCertificate(certificate);

    SigningNotifier* signing = services.signing();
    services.selectedScreen()->navigateTo(QStringLiteral("sign"));
    const QFileInfo info(file);
    const std::string sizeMib = std::to_string(info.size() / (1024 * 1024));
    signing->setFile(file.toStdString(), info.fileName().toStdString());
    signing->setSignatureType(type);
    meter.start();
    signing->signDocument(certificate, SecureBuffer(pin), std::nullopt);
    if (!runUntil([&] { return !signing->state().isLoading; }, 600000)) return fail("the signing did not end");
    check(meter.report(("sign " + sizeMib + " MiB " + std::string(name(type))).c_str()));
    if (!signing->state().result) return fail("signing failed: " + signing->state().error.value_or("?"));

    // The log growing while the logs screen shows it: one line every 20 ms
    // from the GUI thread, as the notifiers write theirs.
    services.selectedScreen()->navigateTo(QStringLiteral("logs"));
    meter.start();
    double slowestAdd = 0;
    for (int i = 0; i < 100; ++i) {
        QElapsedTimer call;
        call.start();
        services.log()->addLog(LogLevel::info, "bench", "line " + std::to_string(i));
        slowestAdd = std::max(slowestAdd, static_cast<double>(call.nsecsElapsed()) / 1e6);
        idle(20);
    }
    check(meter.report("log lines (logs screen)"));
    std::printf("%-28s slowest addLog call %.2f ms\n", "", slowestAdd);
    return status;
}
