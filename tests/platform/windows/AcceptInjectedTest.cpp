// With TOLVIN_ACCEPT_INJECTED=1 injected input of other programs is processed, unless the
// program asks the hook to ignore it. The value is read once per process, so this executable
// holds this one test and sets the variable before the first read.
#include "support/InputThread.h"

#include "platform/InputMarkers.h"
#include "platform/windows/WinKeyboardHook.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <atomic>

namespace tolvin {
namespace {

void sendKeyDown(WORD vk, ULONG_PTR extra)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwExtraInfo = extra;
    SendInput(1, &input, sizeof(INPUT));
    winsim::waitForInputIdle();
}

TEST(AcceptInjectedTest, InjectedInputIsProcessedUntilIgnoredExceptWithTheMarker)
{
    winsim::resetDesktop();
    qputenv("TOLVIN_ACCEPT_INJECTED", "1");
    ASSERT_TRUE(platform::windows::acceptInjectedFromEnvironment());
    test::InputThread input;
    WinKeyboardHook hook;
    std::atomic<int> seen{0};
    hook.setCallback([&](const KeyEvent&) {
        ++seen;
        return false;
    });
    input.run([&] { hook.start(); });

    sendKeyDown('A', 0);
    EXPECT_EQ(seen, 1);
    hook.setIgnoreInjectedInput(true);
    sendKeyDown('B', 0);
    EXPECT_EQ(seen, 1);
    sendKeyDown('C', processInjectedMarker);
    EXPECT_EQ(seen, 2);
    hook.setIgnoreInjectedInput(false);
    sendKeyDown('D', 0);
    EXPECT_EQ(seen, 3);
    winsim::keyDown('E'); // typed keys are always processed
    EXPECT_EQ(seen, 4);

    input.run([&] { hook.stop(); });
}

} // namespace
} // namespace tolvin
