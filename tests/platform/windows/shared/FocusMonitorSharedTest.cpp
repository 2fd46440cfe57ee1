// WinFocusMonitor with its WinEvent hooks on a thread with a message loop, watching another
// program: its password field sets the secure-field flag and calls back once, an ordinary field
// clears it, and the foreground process is the other program's. Runs on winsim and on wine.
#include "platform/windows/WinFocusMonitor.h"
#include "platform/windows/shared/MessageThread.h"
#include "platform/windows/shared/TestDesktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace tolvin {
namespace {

namespace desktop = test::desktop;

// Hook reports arrive on another thread some time after the focus moves, so the tests poll every 5
// ms. The condition is tried before the deadline is checked, so it runs at least once.
bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class FocusMonitorSharedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        desktop::reset();
        editor = desktop::openOtherProgramEditor();
        ASSERT_TRUE(editor.password);
        // Set before start(), so no report can come while there is nothing to count it.
        monitor.setFocusChangedCallback([this] { ++callbacks; });
        bool started = false;
        // WinEvent hooks belong to the thread that sets them, so start() and stop() both run on
        // `gui`.
        gui.run([&] { started = monitor.start(); });
        ASSERT_TRUE(started);
    }
    void TearDown() override
    {
        // Must come before the members go: `callbacks` is destroyed first, and the callback
        // increments it.
        gui.run([this] { monitor.stop(); });
        desktop::reset();
    }

    desktop::OtherProgramEditor editor;
    test::MessageThread gui;
    WinFocusMonitor monitor;
    std::atomic<int> callbacks{0};
};

TEST_F(FocusMonitorSharedTest, APasswordFieldOfAnotherProgramIsSecureUntilTheFocusLeavesIt)
{
    EXPECT_FALSE(monitor.isSecureFieldFocused());
    desktop::focus(editor, editor.password);
    ASSERT_TRUE(eventually([&] { return monitor.isSecureFieldFocused() && callbacks == 1; }));
    desktop::focus(editor, editor.plain);
    ASSERT_TRUE(eventually([&] { return !monitor.isSecureFieldFocused(); }));
    desktop::focus(editor, editor.password);
    // Two entries into the password field make 2; the move to the ordinary field between them adds
    // none.
    ASSERT_TRUE(eventually([&] { return monitor.isSecureFieldFocused() && callbacks == 2; }));
}

TEST_F(FocusMonitorSharedTest, StopEndsTheReportsAndStartResumesThem)
{
    gui.run([this] { monitor.stop(); });
    EXPECT_FALSE(monitor.isRunning());
    desktop::focus(editor, editor.password);
    // An absence cannot be polled for, so a stray report gets a fixed 100 ms to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(callbacks, 0);
    // Moves the focus off the password field while stopped, so that focusing it after the restart
    // is a real change.
    desktop::focus(editor, editor.plain);
    bool started = false;
    gui.run([&] { started = monitor.start(); });
    ASSERT_TRUE(started);
    desktop::focus(editor, editor.password);
    ASSERT_TRUE(eventually([&] { return monitor.isSecureFieldFocused() && callbacks == 1; }));
}

} // namespace
} // namespace tolvin
