#include "cli/cli_pin.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>

namespace korvessa::cli {
namespace {

// The terminal being read and its settings before echo went off, for the
// signal handler. Only one prompt runs at a time.
volatile sig_atomic_t g_ttyFd = -1;
termios g_saved{};

constexpr std::array<int, 4> kRestoringSignals{SIGINT, SIGTERM, SIGQUIT, SIGHUP};

extern "C" void restoreTerminalAndReraise(int signal) {
    // tcsetattr, signal and raise are async-signal-safe.
    if (g_ttyFd >= 0) ::tcsetattr(g_ttyFd, TCSANOW, &g_saved);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Installs the handler for the prompt's lifetime and puts the previous
// dispositions back afterwards.
class SignalGuard {
public:
    SignalGuard() {
        struct sigaction action {};
        action.sa_handler = restoreTerminalAndReraise;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kRestoringSignals.size(); ++i)
            ::sigaction(kRestoringSignals[i], &action, &m_previous[i]);
    }
    ~SignalGuard() {
        for (std::size_t i = 0; i < kRestoringSignals.size(); ++i)
            ::sigaction(kRestoringSignals[i], &m_previous[i], nullptr);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    std::array<struct sigaction, kRestoringSignals.size()> m_previous{};
};

}  // namespace

std::optional<std::string> pinStateNotice(PinState state) {
    switch (state) {
        case PinState::ok: return std::nullopt;
        // CKF_USER_PIN_COUNT_LOW says a wrong PIN was entered since the last
        // sign-in; the token does not say how many tries remain.
        case PinState::countLow: return "Fewer tries left: a wrong PIN was entered since the last sign-in.";
        case PinState::finalTry: return "Last try: a wrong PIN locks the card.";
        case PinState::locked: return "PIN is locked (CKR_PIN_LOCKED). Contact your certificate provider.";
    }
    return std::nullopt;
}

std::string pinPrompt(const TokenInfo& token) {
    const std::string& name = token.label.empty() ? token.id : token.label;
    return "PIN for \"" + name + "\": ";
}

std::optional<SecureBuffer> askSecretOnTerminal(const std::string& prompt) {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<SignalGuard> guard;
    termios saved{};
    const bool isTty = ::tcgetattr(fd, &saved) == 0;
    if (isTty) {
        g_saved = saved;
        g_ttyFd = fd;
        guard.emplace();
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    [[maybe_unused]] auto w = ::write(fd, prompt.data(), prompt.size());
    // A fixed buffer, so no reallocation leaves a copy of the secret behind.
    std::array<char, 256> typed{};
    std::size_t length = 0;
    char c = 0;
    bool gotLine = false;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n' || c == '\r') {
            gotLine = true;
            break;
        }
        if (length < typed.size()) typed[length++] = c;
    }
    c = 0;
    if (isTty) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
        g_ttyFd = -1;
        guard.reset();
    }
    [[maybe_unused]] auto nl = ::write(fd, "\n", 1);
    ::close(fd);
    std::optional<SecureBuffer> secret;
    if (gotLine || length > 0) secret.emplace(std::string_view(typed.data(), length));
    secureZero(typed.data(), typed.size());
    return secret;
}

}  // namespace korvessa::cli
