// WinKeyboardHook on a thread with a Win32 message loop, fed by the user's keys and by injected
// ones: modifier and Caps Lock states, the thread the callback runs on, the swallow verdict, the
// injected-input policy with its marker, the release of held modifiers and the barrier key.
// Runs on winsim and on wine.
#include "platform/InputMarkers.h"
#include "platform/windows/WinKeyboardHook.h"
#include "platform/windows/shared/MessageThread.h"
#include "platform/windows/shared/TestDesktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

namespace tolvin {
namespace {

namespace desktop = test::desktop;

class KeyboardHookSharedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        desktop::reset();
        edit = desktop::openEditor();
        hook.setCallback([this](const KeyEvent& event) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(event);
            onHookThread = onHookThread && GetCurrentThreadId() == input.id();
            return swallow && swallow(event);
        });
        bool started = false;
        input.run([&] { started = hook.start(); });
        ASSERT_TRUE(started);
    }
    void TearDown() override
    {
        input.run([this] { hook.stop(); });
        desktop::reset();
    }

    std::vector<KeyEvent> takeEvents()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(events, {});
    }
    KeyEvent lastEvent()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.empty() ? KeyEvent{} : events.back();
    }

    test::MessageThread input;
    WinKeyboardHook hook;
    HWND edit = nullptr;
    std::mutex mutex;
    std::vector<KeyEvent> events;
    std::atomic<bool> onHookThread{true};
    std::function<bool(const KeyEvent&)> swallow;
};

TEST_F(KeyboardHookSharedTest, UserKeysCarryModifierAndCapsLockStatesOnTheHookThread)
{
    desktop::userKeyDown(VK_LSHIFT);
    desktop::userKeyDown(VK_RCONTROL);
    desktop::userKeyDown('A');
    const KeyEvent down = lastEvent();
    EXPECT_EQ(down.virtualKey, 'A');
    EXPECT_TRUE(down.keyDown);
    EXPECT_TRUE(down.shift && down.shiftRaw);
    EXPECT_TRUE(down.ctrl && down.ctrlRaw);
    EXPECT_FALSE(down.alt || down.altRaw || down.win || down.winRaw || down.capsLock);
    EXPECT_TRUE(down.fromHook);
    desktop::userKeyUp('A');
    EXPECT_FALSE(lastEvent().keyDown);
    desktop::userKeyUp(VK_RCONTROL);
    desktop::userKeyUp(VK_LSHIFT);

    desktop::userKeyPress(VK_CAPITAL);
    desktop::userKeyDown(VK_LMENU);
    desktop::userKeyDown('B');
    const KeyEvent withAlt = lastEvent();
    EXPECT_TRUE(withAlt.capsLock);
    EXPECT_TRUE(withAlt.alt && withAlt.altRaw);
    EXPECT_FALSE(withAlt.shift || withAlt.ctrl);
    desktop::userKeyUp('B');
    desktop::userKeyUp(VK_LMENU);
    desktop::userKeyPress(VK_CAPITAL);
    desktop::userKeyDown('C');
    EXPECT_FALSE(lastEvent().capsLock);
    EXPECT_FALSE(lastEvent().alt);
    desktop::userKeyUp('C');
    EXPECT_TRUE(onHookThread);
}

TEST_F(KeyboardHookSharedTest, SwallowedKeysNeverReachTheFocusedControl)
{
    swallow = [](const KeyEvent& e) { return e.virtualKey == 'X'; };
    for (WORD key : {'A', 'X', 'B'})
        desktop::userKeyPress(key);
    EXPECT_EQ(desktop::text(edit), u"ab");
    EXPECT_EQ(takeEvents().size(), 6u);
}

TEST_F(KeyboardHookSharedTest, InjectedKeysPassUnseenUnlessMarkedForProcessing)
{
    ASSERT_FALSE(platform::windows::acceptInjectedFromEnvironment());
    swallow = [](const KeyEvent&) { return true; };
    desktop::injectKey('Z', false, 0);
    desktop::injectKey('Z', true, 0);
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(desktop::text(edit), u"z");

    desktop::injectKey('Y', false, processInjectedMarker);
    const std::vector<KeyEvent> seen = takeEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].virtualKey, 'Y');
    EXPECT_EQ(desktop::text(edit), u"z"); // swallowed by the callback
    desktop::injectKey('Y', true, processInjectedMarker);
}

TEST_F(KeyboardHookSharedTest, ReleasedCtrlIsUpForTheSystemWhileTheUserStillHoldsIt)
{
    desktop::userKeyDown(VK_LCONTROL);
    ASSERT_TRUE(GetAsyncKeyState(VK_CONTROL) & 0x8000);
    hook.releaseHeldModifiers();
    desktop::settle();
    EXPECT_FALSE(GetAsyncKeyState(VK_LCONTROL) & 0x8000);
    // Typing now reaches the control as plain letters, and the hook still knows the key is held.
    desktop::userKeyPress('A');
    EXPECT_EQ(desktop::text(edit), u"a");
    EXPECT_TRUE(takeEvents().back().ctrlRaw);
    // Let go right after the release, the user's key-up ends it: the next Ctrl combination is
    // one at once.
    desktop::userKeyUp(VK_LCONTROL);
    desktop::userKeyDown(VK_LCONTROL);
    desktop::userKeyDown('B');
    EXPECT_TRUE(takeEvents().back().ctrl);
    desktop::userKeyUp('B');
    desktop::userKeyUp(VK_LCONTROL);
}

// The user let Shift go, but the program held the key-up back (swallowed, to send it again
// later): Shift is still down for the system, and the release lets it go, so the program's own
// keys do not act with it.
TEST_F(KeyboardHookSharedTest, AShiftWhoseKeyUpIsHeldBackIsLetGoByTheRelease)
{
    swallow = [](const KeyEvent& e) { return e.virtualKey == VK_LSHIFT && !e.keyDown; };
    desktop::userKeyDown(VK_LSHIFT);
    desktop::userKeyUp(VK_LSHIFT);
    desktop::settle();
    ASSERT_TRUE(GetAsyncKeyState(VK_LSHIFT) & 0x8000);
    EXPECT_FALSE(takeEvents().back().shiftRaw);
    hook.releaseHeldModifiers();
    desktop::settle();
    EXPECT_FALSE(GetAsyncKeyState(VK_LSHIFT) & 0x8000);
    desktop::userKeyPress('A');
    EXPECT_EQ(desktop::text(edit), u"a");
    // Nothing to press again: the user no longer holds it.
    hook.restoreHeldModifiers();
    desktop::settle();
    EXPECT_FALSE(GetAsyncKeyState(VK_LSHIFT) & 0x8000);
}

TEST_F(KeyboardHookSharedTest, TheBarrierRunsTheCompletionOnTheHookThreadUnseen)
{
    std::promise<DWORD> ranOn;
    std::future<DWORD> thread = ranOn.get_future();
    hook.runAfterInjectedInput([&] { ranOn.set_value(GetCurrentThreadId()); });
    ASSERT_EQ(thread.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(thread.get(), input.id());
    EXPECT_TRUE(takeEvents().empty());
    // waitForModifiersReleased returns once its barrier has passed.
    hook.waitForModifiersReleased();
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(desktop::text(edit), u"");
}

TEST_F(KeyboardHookSharedTest, StopRemovesTheHookAndStartWorksAgain)
{
    input.run([this] { hook.stop(); });
    EXPECT_FALSE(hook.isRunning());
    desktop::userKeyPress('Q');
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(desktop::text(edit), u"q");
    bool started = false;
    input.run([&] { started = hook.start(); });
    ASSERT_TRUE(started);
    desktop::userKeyPress('W');
    EXPECT_EQ(takeEvents().size(), 2u);
}

} // namespace
} // namespace tolvin
