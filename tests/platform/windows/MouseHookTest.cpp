// WinMouseHook on the input thread: button messages call the callback, nothing else does.
#include "support/InputThread.h"

#include "platform/windows/WinMouseHook.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <atomic>

namespace tolvin {
namespace {

// Feeds simulated mouse input to WinMouseHook and counts the callbacks it makes. The hook is
// started and stopped on the input thread, while the test thread produces the clicks and reads the
// counters, which are atomic because the callback updates them from the other side. SetUp installs
// the counting callback before any test starts the hook.
class MouseHookTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        hook.setCallback([this] {
            ++clicks;
            // Once false, the flag stays false, so a single callback on a wrong thread is
            // remembered to the end.
            onInputThread = onInputThread && QThread::currentThread() == input.thread();
        });
    }
    void TearDown() override
    {
        // The second test has already stopped the hook by now, so stop must also tolerate a
        // repeated call.
        input.run([this] { hook.stop(); });
    }
    bool start()
    {
        bool started = false;
        input.run([&] { started = hook.start(); });
        return started;
    }

    // Declared before the hook so that it is destroyed after it.
    test::InputThread input;
    WinMouseHook hook;
    std::atomic<int> clicks{0};
    std::atomic<bool> onInputThread{true};
};

TEST_F(MouseHookTest, ButtonMessagesCallTheCallbackAndOtherMouseInputDoesNot)
{
    ASSERT_TRUE(start());
    winsim::mouseClick(winsim::MouseButton::Left);
    // A click is a press and a release, and each calls the callback: 2 here, then 2 + 3 × 2 = 8
    // after three more buttons.
    EXPECT_EQ(clicks, 2);
    winsim::mouseClick(winsim::MouseButton::X1);
    winsim::mouseClick(winsim::MouseButton::Right);
    winsim::mouseClick(winsim::MouseButton::Middle);
    EXPECT_EQ(clicks, 8);
    EXPECT_TRUE(onInputThread);

    winsim::mouseMove(10, 20);
    winsim::mouseWheel(120);
    winsim::mouseWheel(-120, true);
    winsim::mouseEvent(WM_LBUTTONDBLCLK);
    EXPECT_EQ(clicks, 8);

    // Injected clicks count like real ones; nothing is ever swallowed.
    INPUT click{};
    click.type = INPUT_MOUSE;
    // One INPUT structure carries both flags, so it yields two messages and takes the count from 8
    // to 10.
    click.mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP;
    SendInput(1, &click, sizeof(INPUT));
    winsim::waitForInputIdle();
    EXPECT_EQ(clicks, 10);
    for (const auto& record : winsim::inputLog())
        EXPECT_FALSE(record.swallowed);
}

TEST_F(MouseHookTest, WithoutCallbackClicksPassAndStartTwiceInstallsOneHook)
{
    // Replaces the counting callback from SetUp with an empty one, which the hook must not try to
    // call.
    hook.setCallback({});
    ASSERT_TRUE(start());
    ASSERT_TRUE(start());
    EXPECT_EQ(winsim::installedHooks(WH_MOUSE_LL).size(), 1u);
    EXPECT_FALSE(winsim::mouseEvent(WM_LBUTTONDOWN));
    EXPECT_FALSE(winsim::mouseEvent(WM_LBUTTONUP));
    input.run([this] { hook.stop(); });
    EXPECT_FALSE(hook.isRunning());
    EXPECT_TRUE(winsim::installedHooks(WH_MOUSE_LL).empty());
}

} // namespace
} // namespace tolvin
