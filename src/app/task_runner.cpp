#include "app/task_runner.h"

namespace korvessa {

TaskRunner::TaskRunner(int workers) { m_pool.setMaxThreadCount(workers); }

TaskRunner::~TaskRunner() { shutdown(); }

void TaskRunner::runTokenAndWait(const std::function<void()>& job) {
    if (m_token.onQueue()) {
        job();  // already on the queue: waiting for itself would never end
        return;
    }
    auto done = m_token.submit(job);
    done.get();  // a refused job (shutting down) throws broken_promise
}

void TaskRunner::shutdown() {
    m_token.stop();
    m_pool.waitForDone();
}

}  // namespace korvessa
