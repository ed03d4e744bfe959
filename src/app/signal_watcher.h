#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace korvessa {

// Turns SIGTERM and SIGINT into a call on the GUI thread (the handler only
// writes a byte to a pipe; the event loop reads it), so that the shutdown
// that follows runs in order: stop the bridge, finish the token job, flush
// the logs and the settings.
class SignalWatcher {
public:
    explicit SignalWatcher(std::function<void(int signal)> onSignal);
    ~SignalWatcher();

private:
    std::function<void(int)> m_onSignal;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace korvessa
