#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

namespace korvessa {

// One worker thread that runs jobs one at a time, in the order they were
// submitted. Every call that can reach a PKCS#11 module goes through one of
// these, so no two Cryptoki calls ever overlap and the window, the bridge and
// the token watch take turns. A job's exception travels back through its
// future; nothing throws on the worker.
class SerialQueue {
public:
    SerialQueue() : m_worker([this] { _run(); }) {}
    // Runs the jobs already submitted, then stops.
    ~SerialQueue() { stop(); }
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    template <class F>
    auto submit(F job) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
        std::future<R> result = task->get_future();
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                // Refused: the future reports a broken promise.
                return result;
            }
            m_jobs.emplace_back([task] { (*task)(); });
        }
        m_cv.notify_one();
        return result;
    }

    // Runs `job` on the queue and waits for its result.
    template <class F>
    auto run(F job) -> std::invoke_result_t<F> {
        return submit(std::move(job)).get();
    }

    // Lets the submitted jobs finish, refuses new ones and joins the worker.
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping && !m_worker.joinable()) return;
            m_stopping = true;
        }
        m_cv.notify_all();
        if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) m_worker.join();
    }

    bool onQueue() const { return std::this_thread::get_id() == m_worker.get_id(); }

private:
    void _run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty()) return;
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_worker;
};

}  // namespace korvessa
