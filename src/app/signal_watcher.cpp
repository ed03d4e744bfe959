/*
 * Bridges SIGTERM and SIGINT into the Qt event loop through a self-pipe: the handler writes the
 * signal number as one byte, and a socket notifier on the read end passes each byte to the
 * callback.
 */
#include "app/signal_watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace korvessa {
namespace {

int g_pipe[2] = {-1, -1};  // the one thing a signal handler may touch

void onSignal(int signal) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const auto n = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

SignalWatcher::SignalWatcher(std::function<void(int)> callback) : m_onSignal(std::move(callback)) {
    // If the pipe cannot be made, no handler is installed and the default signal behaviour stays.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
        char byte = 0;
        while (::read(g_pipe[0], &byte, 1) == 1)
            if (m_onSignal) m_onSignal(byte);
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// Handlers go back to the default before the pipe closes, so no late signal writes to a closed
// descriptor.
SignalWatcher::~SignalWatcher() {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    m_notifier.reset();
    if (g_pipe[0] >= 0) ::close(g_pipe[0]);
    if (g_pipe[1] >= 0) ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

}  // namespace korvessa
