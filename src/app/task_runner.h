#pragma once

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <utility>

#include "core/base/serial_queue.h"

namespace korvessa {

// Where the Qt side runs its long work. One serial token queue carries every
// call that can reach a token provider or the signing provider (the window's
// scans and logins, the token watch, the bridge's listings and signings), so
// no two Cryptoki calls overlap and none blocks the window. A small worker
// pool takes hashing, verification and network work. Results come back on
// the thread of the context object (the GUI thread for notifiers) and are
// dropped when that object is gone.
class TaskRunner {
public:
    explicit TaskRunner(int workers = 2);
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    template <class Job, class Done>
    void runToken(QObject* context, Job job, Done done) {
        m_token.submit([context = QPointer<QObject>(context), job = std::move(job), done = std::move(done)]() mutable {
            _deliver(context, job(), std::move(done));
        });
    }

    template <class Job, class Done>
    void runWorker(QObject* context, Job job, Done done) {
        m_pool.start([context = QPointer<QObject>(context), job = std::move(job), done = std::move(done)]() mutable {
            _deliver(context, job(), std::move(done));
        });
    }

    // Runs `job` on the token queue and waits for it (the bridge's threads).
    void runTokenAndWait(const std::function<void()>& job);

    SerialQueue& tokenQueue() { return m_token; }

    // The end of the process: the running token job and those already
    // queued finish, new ones are refused; the pool's tasks finish.
    void shutdown();

private:
    template <class R, class Done>
    static void _deliver(const QPointer<QObject>& context, R&& result, Done done) {
        if (!context) return;
        QMetaObject::invokeMethod(
            context.data(),
            [result = std::forward<R>(result), done = std::move(done)]() mutable { done(std::move(result)); },
            Qt::QueuedConnection);
    }

    SerialQueue m_token;
    QThreadPool m_pool;
};

}  // namespace korvessa
