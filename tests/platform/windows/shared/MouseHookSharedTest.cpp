// WinMouseHook on a thread with a message loop: a click calls the callback on that thread for
// the button-down and the button-up, and nothing is called once the hook is stopped. Runs on
// winsim and on wine.
#include "platform/windows/WinMouseHook.h"
#include "platform/windows/shared/MessageThread.h"
#include "platform/windows/shared/TestDesktop.h"

#include <gtest/gtest.h>

#include <atomic>

namespace tolvin {
namespace {

namespace desktop = test::desktop;

TEST(MouseHookSharedTest, ClicksCallTheCallbackOnTheHookThreadUntilStopped)
{
    desktop::reset();
    test::MessageThread input;
    WinMouseHook hook;
    std::atomic<int> clicks{0};
    std::atomic<bool> onHookThread{true};
    hook.setCallback([&] {
        ++clicks;
        onHookThread = onHookThread && GetCurrentThreadId() == input.id();
    });
    bool started = false;
    input.run([&] { started = hook.start(); });
    ASSERT_TRUE(started);
    desktop::userClick();
    // The hook is called before the click is handed on: the count is final when it returns.
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(onHookThread);
    input.run([&] { hook.stop(); });
    EXPECT_FALSE(hook.isRunning());
    desktop::userClick();
    EXPECT_EQ(clicks, 2);
    desktop::reset();
}

} // namespace
} // namespace tolvin
