/*
 * Checks how work is run away from the calling thread: on two shared pools, on an executor that
 * starts and joins its own threads, and on one worker thread that takes calls in order. The tests
 * hold jobs at futures and atomic flags, so that overlap, expired deadlines and shutdown during a
 * task are forced instead of left to timing. Jobs capture test locals by reference, so they have
 * to end before the test returns. The pools and the clipboard worker outlive a single test, so
 * each has to be left idle or stopped for the next one.
 */
#include "core/TaskRunners.h"
#include "core/ClipboardWorker.h"
#include "core/StdThreadTaskExecutor.h"

#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace tolvin;

// Two throwing jobs and an empty function go in ahead of eight counting jobs, so a total of 8
// shows that the runner got past all three. The wait also keeps the counter alive until the last
// job has used it.
TEST(TaskRunners, ThrowingJobDoesNotStopLaterJobs)
{
    for (ITaskRunner* runner : {defaultTaskRunner(), networkTaskRunner()}) {
        std::atomic<int> ran{0};
        runner->post("test", "throwsStd", [] { throw std::runtime_error("boom"); });
        runner->post("test", "throwsOther", [] { throw 42; });
        runner->post("test", "empty", {});
        for (int i = 0; i < 8; ++i)
            runner->post("test", "counts", [&ran] { ran.fetch_add(1); });
        EXPECT_TRUE(waitForTaskRunners(10000));
        EXPECT_EQ(ran.load(), 8);
    }
}

TEST(TaskRunners, NetworkRunnerRunsAtMostThreeJobsAtOnce)
{
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < 6; ++i) {
        networkTaskRunner()->post("test", "blocks", [&, gate] {
            // Records the highest overlap without a lock. A failed exchange reloads seen: with now
            // = 2 and seen = 1, another job storing 3 makes the exchange fail, seen becomes 3 and
            // the loop ends, leaving the higher value in place.
            const int now = running.fetch_add(1) + 1;
            int seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            gate.wait();
            running.fetch_sub(1);
            // Counted last, so that reaching 6 means no job will touch the test's locals again.
            finished.fetch_add(1);
        });
    }
    // With the gate closed nobody can leave, so three running jobs fill the pool; a fourth let in
    // at any time would push the peak to 4.
    ASSERT_TRUE(test::waitUntil([&] { return running.load() == 3; }));
    release.set_value();
    ASSERT_TRUE(test::waitUntil([&] { return finished.load() == 6; }));
    EXPECT_EQ(peak.load(), 3);
}

TEST(TaskRunners, WaitGivesEachPoolItsOwnDeadline)
{
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> started{false};
    networkTaskRunner()->post("test", "slowRequest", [&started, gate] {
        started = true;
        gate.wait();
    });
    ASSERT_TRUE(test::waitUntil([&] { return started.load(); }));

    // The network pool does not drain; the global one is empty, so the result is true, and the
    // call still waited out the network pool's deadline first.
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(waitForTaskRunners(200));
    // The bound sits 10 ms below the 200 ms deadline to allow for timer rounding.
    EXPECT_GE(timer.elapsed(), 190);

    defaultTaskRunner()->post("test", "slowJob", [gate] { gate.wait(); });
    EXPECT_FALSE(waitForTaskRunners(50));

    // Both blocked jobs share this gate, so one release frees both pools.
    release.set_value();
    EXPECT_TRUE(waitForTaskRunners(10000));
}

TEST(StdThreadTaskExecutor, ThrowingTaskIsReportedAndLaterTasksRun)
{
    speech::StdThreadTaskExecutor executor;
    std::atomic<int> ran{0};
    std::atomic<int> thrown{0};
    testing::internal::CaptureStderr();
    executor.post([&thrown] {
        thrown.fetch_add(1);
        throw std::runtime_error("decoder failed");
    });
    executor.post([&thrown] {
        thrown.fetch_add(1);
        throw 7;
    });
    for (int i = 0; i < 5; ++i)
        executor.post([&ran] { ran.fetch_add(1); });
    // Every task has started before shut-down (a task not yet started when shut-down begins is
    // dropped, which would leave its report out).
    EXPECT_TRUE(test::waitUntil([&] { return ran.load() == 5 && thrown.load() == 2; }));
    // The counters rise before the throw, so they do not prove that the reports are written.
    // Shutdown joins the threads, and only then is the captured text complete.
    executor.shutdown();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran.load(), 5);
    EXPECT_NE(err.find("[StdThreadTaskExecutor] event=taskFailed error=\"decoder failed\""),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("error=\"unknown exception\""), std::string::npos) << err;
}

TEST(StdThreadTaskExecutor, ShutdownJoinsOnceAndDropsLaterTasks)
{
    speech::StdThreadTaskExecutor executor;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    executor.post([&] {
        started = true;
        // Keeps the task busy when shutdown begins, so finished can be true afterwards only if
        // shutdown waited for it.
        QThread::msleep(50);
        finished = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return started.load(); }));
    EXPECT_FALSE(executor.isShutdown());
    executor.shutdown();
    // shutdown returned only after the running task ended.
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(executor.isShutdown());
    EXPECT_EQ(executor.heldThreadCount(), 0u);

    std::atomic<bool> late{false};
    executor.post([&late] { late = true; });
    executor.shutdown();
    EXPECT_EQ(executor.heldThreadCount(), 0u); // no thread was started for it
    EXPECT_FALSE(late.load());
}

TEST(StdThreadTaskExecutor, TaskPostingDuringShutdownIsDroppedWithoutDeadlock)
{
    speech::StdThreadTaskExecutor executor;
    std::atomic<bool> started{false};
    std::atomic<bool> posted{false};
    std::atomic<bool> inner{false};
    // Shutdown has to raise its flag before it joins, or this task would spin forever. It also
    // must not hold a lock that post needs while joining, or each would wait for the other.
    executor.post([&] {
        started = true;
        // Wait until shutdown has begun, then post from inside a task.
        while (!executor.isShutdown())
            std::this_thread::yield();
        executor.post([&inner] { inner = true; });
        posted = true;
    });
    // The task is running before shutdown begins, so its post really comes during shutdown.
    ASSERT_TRUE(test::waitUntil([&] { return started.load(); }));
    executor.shutdown();
    EXPECT_TRUE(posted.load());
    EXPECT_FALSE(inner.load());
    EXPECT_EQ(executor.heldThreadCount(), 0u);
}

// The counter rises just before a thread really ends, so a post may find the previous thread still
// winding down. That one plus the newest gives the bound of 2; without joining along the way the
// count would reach 50.
TEST(StdThreadTaskExecutor, FinishedThreadsAreJoinedAsTheyEnd)
{
    speech::StdThreadTaskExecutor executor;
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i) {
        executor.post([&ran] { ran.fetch_add(1); });
        ASSERT_TRUE(test::waitUntil([&] { return ran.load() == i + 1; }));
    }
    // Each post joined the threads that had ended, so only the newest can still be held.
    EXPECT_LE(executor.heldThreadCount(), 2u);
}

class ClipboardWorker : public testing::Test
{
protected:
    // Runs after a failed ASSERT too, so a running worker is not passed on to the next test.
    void TearDown() override { app::stopClipboardWorkerThread(); }
};

TEST_F(ClipboardWorker, RunsQueuedCallsInOrderOnItsNamedThread)
{
    app::startClipboardWorkerThread();
    QObject* context = app::clipboardWorkerContext();
    ASSERT_NE(context, QCoreApplication::instance());
    app::startClipboardWorkerThread(); // a second start creates no second thread
    EXPECT_EQ(app::clipboardWorkerContext(), context);
    EXPECT_EQ(context->thread()->objectName(), QStringLiteral("TolvinClipboardWorker"));

    std::mutex mutex;
    std::vector<int> order;
    std::vector<QString> threadNames;
    for (int i = 0; i < 20; ++i) {
        app::runOnClipboardWorker([&, i] {
            // Slows the calls so that a backlog is likely when the stop arrives: 20 calls take at
            // least 4 ms.
            QThread::usleep(200);
            std::lock_guard lock(mutex);
            order.push_back(i);
            threadNames.push_back(QThread::currentThread()->objectName());
        });
    }
    app::runOnClipboardWorker([] { throw std::runtime_error("paste failed"); });
    app::runOnClipboardWorker([&] {
        std::lock_guard lock(mutex);
        order.push_back(100);
    });
    // Stopping runs everything queued before it first.
    app::stopClipboardWorkerThread();
    // The vectors are read without the mutex from here on, because the stopped worker no longer
    // writes to them.
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i)
        expected.push_back(i);
    expected.push_back(100);
    EXPECT_EQ(order, expected);
    for (const QString& name : threadNames)
        EXPECT_EQ(name, QStringLiteral("TolvinClipboardWorker"));
}

TEST_F(ClipboardWorker, FallsBackToTheApplicationAfterStop)
{
    app::startClipboardWorkerThread();
    app::stopClipboardWorkerThread();
    app::stopClipboardWorkerThread(); // stopping twice is harmless
    EXPECT_EQ(app::clipboardWorkerContext(), QCoreApplication::instance());

    QThread* ranOn = nullptr;
    app::runOnClipboardWorker([&ranOn] { ranOn = QThread::currentThread(); });
    EXPECT_EQ(ranOn, QThread::currentThread()); // ran synchronously, on the caller's thread
    app::runOnClipboardWorker({});              // an empty function does nothing

    // The worker can be started again afterwards.
    app::startClipboardWorkerThread();
    EXPECT_NE(app::clipboardWorkerContext(), QCoreApplication::instance());
}
