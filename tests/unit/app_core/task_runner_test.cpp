/*
 * Exercises TaskRunner on its own: the token queue runs jobs one at a time in submission order,
 * worker jobs run beside a busy token job, results come back on the thread of the given context
 * object and are dropped once that object is gone, and a nested runTokenAndWait from inside the
 * token queue completes.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/task_runner.h"
#include "scripted_providers.h"

namespace korvessa {
namespace {

QCoreApplication& app() { return test::coreApp(); }

// Runs the event loop until `done` or 10 s.
void spin(const std::function<bool()>& done) {
    // Unlike test::spinUntil it reports no time-out; the expectations that follow show a failure
    // instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(TaskRunner, TokenJobsRunOneAtATimeAndResultsArriveOnTheContextThread) {
    app();
    TaskRunner runner;
    QObject context;
    std::atomic<int> running{0}, maxRunning{0};
    std::vector<int> order;
    std::vector<bool> onGuiThread;
    for (int i = 0; i < 5; ++i) {
        runner.runToken(
            &context,
            [&, i] {
                // maxRunning keeps the most jobs ever inside at once; each job sleeps 20 ms, so
                // any overlap of two would leave it at 2.
                maxRunning = std::max(maxRunning.load(), ++running);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                --running;
                return i;
            },
            [&](int result) {
                order.push_back(result);
                // The context object was made on the test's thread, which owns the application, so
                // each result must arrive on that thread.
                onGuiThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
            });
    }
    spin([&] { return order.size() == 5; });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(maxRunning, 1);
    for (bool b : onGuiThread) EXPECT_TRUE(b);
}

TEST(TaskRunner, WorkersRunBesideTheTokenQueueAndAGoneContextGetsNothing) {
    app();
    TaskRunner runner(2);
    std::atomic<bool> tokenBusy{true};
    // This job holds the token queue until `tokenBusy` goes false; its null context means no
    // result is wanted.
    runner.runToken(nullptr, [&] {
        while (tokenBusy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }, [](int) {});
    QObject context;
    bool verified = false;
    // Verification does not wait for a long token job.
    runner.runWorker(&context, [] { return true; }, [&](bool r) { verified = r; });
    spin([&] { return verified; });
    EXPECT_TRUE(verified);
    // Lets the token job return before shutdown.
    tokenBusy = false;

    bool delivered = false;
    {
        // `gone` is destroyed at the end of this scope while the worker still sleeps 50 ms, so
        // after shutdown and a pass of the event loop `delivered` must stay false.
        QObject gone;
        runner.runWorker(&gone, [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return 1;
        }, [&](int) { delivered = true; });
    }
    runner.shutdown();
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
}

TEST(TaskRunner, RunTokenAndWaitFromTheQueueItselfDoesNotDeadlock) {
    TaskRunner runner;
    int inner = 0;
    // The inner call is made from a job already on the token queue; the test expects it to run and
    // return rather than wait behind its own caller.
    runner.runTokenAndWait([&] { runner.runTokenAndWait([&] { inner = 7; }); });
    EXPECT_EQ(inner, 7);
}

}  // namespace
}  // namespace korvessa
