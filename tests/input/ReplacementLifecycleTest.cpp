// ReplacementLifecycle: a hotkey action leaves the input thread exactly once, whether the
// keyboard hook sees the barrier after the released modifiers, the barrier is lost and the
// 100 ms fallback runs it, or there is no hook; on the clipboard worker or, without it, on the
// application's thread. The callback records end an action in two steps; a failing action ends
// too. Real keyboard hook on an input thread, through winsim.
#include "support/InputThread.h"

#include "core/ClipboardWorker.h"
#include "input/ReplacementLifecycle.h"
#include "platform/windows/WinKeyboardHook.h"
#include "support/TestEnvironment.h"

#include <winsim/desktop.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace tolvin {
namespace {

// The real hook, with a record of what the lifecycle asked of it.
class RecordingHook final : public IKeyboardHook
{
public:
    void setCallback(KeyCallback callback) override { real.setCallback(std::move(callback)); }
    bool start() override { return real.start(); }
    void stop() override { real.stop(); }
    bool isRunning() const override { return real.isRunning(); }
    void setIgnoreInjectedInput(bool ignore) override
    {
        ignoring = ignore;
        real.setIgnoreInjectedInput(ignore);
    }
    void syncPlatformState() override {}
    void releaseHeldModifiers() override
    {
        ++releases;
        real.releaseHeldModifiers();
    }
    void resetModifierTracking() override
    {
        ++trackingResets;
        real.resetModifierTracking();
    }
    void waitForModifiersReleased() override { real.waitForModifiersReleased(); }
    void runAfterInjectedInput(std::function<void()> completion) override
    {
        real.runAfterInjectedInput([this, completion] {
            barrierSeen = true;
            completion();
        });
    }
    void setAuxCallback(KeyCallback) override {}
    void clearCallbacks() override { real.clearCallbacks(); }

    WinKeyboardHook real;
    std::atomic<bool> ignoring{false};
    std::atomic<int> releases{0};
    std::atomic<int> trackingResets{0};
    std::atomic<bool> barrierSeen{false};
};

// A callback record of the usual shape with its result type.
struct DemoResult
{
    bool ok = false;
};
struct DemoCallbacks
{
    std::function<void()> onStarted;
    std::function<void()> onFinished;
    std::function<void(const DemoResult&)> onResult;
};

class ReplacementLifecycleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        hook.setCallback([](const KeyEvent&) { return false; });
    }
    void TearDown() override
    {
        input.run([this] { hook.stop(); });
        app::stopClipboardWorkerThread();
    }
    void startHook()
    {
        bool started = false;
        input.run([&] { started = hook.start(); });
        ASSERT_TRUE(started);
    }
    // Lets timers that might still fire run, then says how many actions ran.
    int settledRuns()
    {
        test::waitUntil([] { return false; }, 300);
        return runs.load();
    }

    test::InputThread input;
    RecordingHook hook;
    ReplacementLifecycle lifecycle;
    std::atomic<int> runs{0};
};

TEST_F(ReplacementLifecycleTest, ActionRunsOnceWhicheverPathCompletesIt)
{
    enum class Hook { Sees, LosesBarrier, None };
    struct Case
    {
        const char* name;
        Hook hookState;
        bool worker;
    };
    const Case cases[] = {
        {"barrier seen by the hook", Hook::Sees, true},
        {"barrier lost: 100 ms fallback", Hook::LosesBarrier, true},
        {"no keyboard hook", Hook::None, true},
        {"no clipboard worker", Hook::Sees, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runs = 0;
        hook.barrierSeen = false;
        hook.releases = 0;
        if (c.worker)
            app::startClipboardWorkerThread();
        else
            app::stopClipboardWorkerThread();
        if (c.hookState == Hook::Sees)
            startHook();
        else
            input.run([this] { hook.stop(); }); // installed nowhere: nobody sees the barrier
        lifecycle.keyboardHook = c.hookState == Hook::None ? nullptr : &hook;

        winsim::keyDown(VK_LCONTROL); // the user still holds the combination's Ctrl
        std::atomic<bool> ctrlUpBeforeAction{false};
        QString actionThread;
        QElapsedTimer clock;
        clock.start();
        std::atomic<qint64> startedAfterMs{-1};
        lifecycle.executeHotkeyAsync([&] {
            ctrlUpBeforeAction = !winsim::isKeyDown(VK_LCONTROL);
            actionThread = QThread::currentThread()->objectName();
            startedAfterMs = clock.elapsed();
            ++runs;
        });
        EXPECT_TRUE(lifecycle.isHotkeyInProgress());
        EXPECT_TRUE(lifecycle.busy);
        if (c.hookState != Hook::None) {
            EXPECT_TRUE(hook.ignoring); // injected input of other programs is ignored meanwhile
        }

        ASSERT_TRUE(test::waitUntil([&] { return runs == 1; }));
        EXPECT_EQ(settledRuns(), 1);
        EXPECT_EQ(actionThread, c.worker ? "TolvinClipboardWorker" : "");
        switch (c.hookState) {
        case Hook::Sees:
            EXPECT_EQ(hook.releases, 1);
            EXPECT_TRUE(hook.barrierSeen);
            EXPECT_TRUE(ctrlUpBeforeAction); // the release passed before the action ran
            break;
        case Hook::LosesBarrier:
            EXPECT_EQ(hook.releases, 1);
            EXPECT_FALSE(hook.barrierSeen);
            EXPECT_GE(startedAfterMs, 90);
            break;
        case Hook::None:
            EXPECT_EQ(hook.releases, 0);
            EXPECT_FALSE(ctrlUpBeforeAction); // nothing was released
            break;
        }
        // The action has not ended itself: the pipeline stays in its action state.
        EXPECT_TRUE(lifecycle.isHotkeyInProgress());
        lifecycle.finishHotkeyAction();
        winsim::keyUp(VK_LCONTROL);
    }
}

TEST_F(ReplacementLifecycleTest, CallbackRecordsEndTheActionInTwoSteps)
{
    startHook();
    lifecycle.keyboardHook = &hook;
    lifecycle.hotkeyInProgress = true;
    lifecycle.setBusy(true);
    ASSERT_TRUE(hook.ignoring);

    const DemoCallbacks callbacks = makeHotkeyCallbacks<DemoCallbacks, DemoResult>(lifecycle);
    callbacks.onStarted();
    EXPECT_TRUE(lifecycle.busy);
    callbacks.onFinished(); // no longer typing, but the action still runs
    EXPECT_FALSE(lifecycle.busy);
    EXPECT_FALSE(hook.ignoring);
    EXPECT_TRUE(lifecycle.isHotkeyInProgress());
    EXPECT_EQ(hook.trackingResets, 0);
    callbacks.onResult(DemoResult{true});
    EXPECT_FALSE(lifecycle.isHotkeyInProgress());
    EXPECT_EQ(hook.trackingResets, 1);
}

TEST_F(ReplacementLifecycleTest, AnActionThatThrowsEndsTheAction)
{
    app::startClipboardWorkerThread();
    lifecycle.keyboardHook = nullptr;
    std::atomic<int> attempts{0};
    lifecycle.executeHotkeyAsync([&] {
        ++attempts;
        throw std::runtime_error("clipboard gone");
    });
    ASSERT_TRUE(test::waitUntil([&] { return !lifecycle.isHotkeyInProgress(); }));
    EXPECT_FALSE(lifecycle.busy);
    EXPECT_EQ(attempts, 1);

    // The next action starts normally.
    lifecycle.executeHotkeyAsync([&] { ++runs; });
    ASSERT_TRUE(test::waitUntil([&] { return runs == 1; }));
    lifecycle.finishHotkeyAction();
}

} // namespace
} // namespace tolvin
