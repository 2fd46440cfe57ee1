// WinKeyboardHook on a Qt input thread, driven through winsim: key events with modifier and Caps
// Lock states, the swallow verdict, the injected-input policy, modifier releases with their
// echoes, the barrier key, and the re-installation after a session unlock. The swallow verdict
// and the injected-input marker run on winsim and wine (shared/KeyboardHookSharedTest.cpp).
#include "support/InputThread.h"

#include "platform/InputMarkers.h"
#include "platform/windows/WinKeyboardHook.h"
#include "platform/windows/shared/TestDesktop.h"
#include "support/TestEnvironment.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvin {
namespace {

class KeyboardHookTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        winsim::setClockMode(winsim::ClockMode::Manual);
        program = winsim::startProgram(u"C:\\Windows\\notepad.exe");
        edit = winsim::createEditControl(winsim::createWindow(program, u"Notepad", u"Notepad"));
        winsim::setForegroundWindow(edit);
        hook.setCallback([this](const KeyEvent& event) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(event);
            threads.push_back(QThread::currentThread());
            return swallow && swallow(event);
        });
        bool started = false;
        input.run([&] { started = hook.start(); });
        ASSERT_TRUE(started);
    }

    void TearDown() override
    {
        input.run([this] { hook.stop(); });
        hook.setIgnoreInjectedInput(false);
    }

    std::vector<KeyEvent> takeEvents()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(events, {});
    }
    KeyEvent lastEvent()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.back();
    }

    test::InputThread input;
    WinKeyboardHook hook;
    winsim::Program program;
    HWND edit = nullptr;
    std::mutex mutex;
    std::vector<KeyEvent> events;
    std::vector<QThread*> threads;
    std::function<bool(const KeyEvent&)> swallow;
};

TEST_F(KeyboardHookTest, PhysicalKeysReachTheCallbackOnTheInputThreadWithModifierStates)
{
    winsim::keyDown(VK_LSHIFT);
    winsim::keyDown(VK_RCONTROL);
    winsim::pressKey('A');
    KeyEvent down = takeEvents()[2];
    EXPECT_EQ(down.virtualKey, 'A');
    EXPECT_EQ(down.scanCode, 0x1E);
    EXPECT_TRUE(down.keyDown);
    EXPECT_TRUE(down.shift && down.shiftRaw);
    EXPECT_TRUE(down.ctrl && down.ctrlRaw);
    EXPECT_FALSE(down.alt || down.altRaw || down.win || down.winRaw || down.capsLock);
    EXPECT_TRUE(down.fromHook);
    winsim::keyUp(VK_RCONTROL);
    winsim::keyUp(VK_LSHIFT);

    winsim::pressKey(VK_CAPITAL);
    winsim::keyDown(VK_LMENU);
    winsim::keyDown(VK_RWIN);
    winsim::keyDown('B');
    KeyEvent withAlt = lastEvent();
    EXPECT_TRUE(withAlt.capsLock);
    EXPECT_TRUE(withAlt.alt && withAlt.altRaw);
    EXPECT_TRUE(withAlt.win && withAlt.winRaw);
    EXPECT_FALSE(withAlt.shift);
    winsim::keyUp('B');
    winsim::keyUp(VK_RWIN);
    winsim::keyUp(VK_LMENU);
    winsim::pressKey(VK_CAPITAL);
    winsim::keyDown('C');
    EXPECT_FALSE(lastEvent().capsLock);

    std::lock_guard<std::mutex> lock(mutex);
    for (QThread* thread : threads)
        EXPECT_EQ(thread, input.thread());
}

TEST_F(KeyboardHookTest, WithoutCallbackEventsPassAndCapsLockIsStillTracked)
{
    hook.setCallback({});
    winsim::pressKey(VK_CAPITAL);
    winsim::pressKeys("q");
    EXPECT_EQ(winsim::controlText(edit), u"Q");
    hook.setCallback([this](const KeyEvent& event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
        return false;
    });
    winsim::keyDown('W');
    EXPECT_TRUE(lastEvent().capsLock);
}

TEST_F(KeyboardHookTest, AcceptanceComesFromTheFirstCharacterOfAShortValue)
{
    struct Case
    {
        std::optional<QByteArray> value;
        bool accepted;
    };
    const Case cases[] = {
        {QByteArray("1"), true},         {QByteArray("10"), true}, {QByteArray("1234567"), true},
        {QByteArray("0"), false},        {QByteArray(""), false},  {QByteArray("x1"), false},
        {QByteArray("12345678"), false}, {std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value->constData() : "(unset)");
        test::ScopedEnv env("TOLVIN_ACCEPT_INJECTED", c.value);
        EXPECT_EQ(platform::windows::readAcceptInjectedEnvironment(), c.accepted);
    }
}

TEST_F(KeyboardHookTest, ReleasingHeldCtrlSendsOneMarkedKeyUpAndTheUsersKeyUpEndsIt)
{
    winsim::keyDown(VK_LCONTROL);
    winsim::clearInputLog();
    hook.releaseHeldModifiers();
    winsim::waitForInputIdle();
    const auto log = winsim::inputLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].virtualKey, VK_LCONTROL);
    EXPECT_EQ(log[0].flags, DWORD{KEYEVENTF_KEYUP});
    EXPECT_EQ(log[0].extraInfo, ULONG_PTR{ownInputMarker});
    EXPECT_TRUE(log[0].injected);

    winsim::keyDown('A');
    EXPECT_TRUE(lastEvent().ctrlRaw);
    EXPECT_FALSE(lastEvent().ctrl);

    // The user lets Ctrl go right after the release: that key-up is the user's own, however
    // soon it comes, and the next Ctrl combination is one at once.
    winsim::advanceClock(10);
    winsim::keyUp(VK_LCONTROL);
    EXPECT_FALSE(lastEvent().ctrlRaw);
    winsim::keyDown('B');
    EXPECT_FALSE(lastEvent().ctrlRaw);
    winsim::keyDown(VK_LCONTROL);
    winsim::keyDown('C');
    EXPECT_TRUE(lastEvent().ctrl);
    winsim::keyUp(VK_LCONTROL);
}

// The release reaches the hook only after the user's key-up (the release was asked for while
// the key was still down; SendInput refused, as against a window of higher integrity): the
// key-up still ends the held state, and the next combination is recognised.
TEST_F(KeyboardHookTest, AKeyUpBeforeTheReleaseIsHandledIsStillTheUsersOwn)
{
    winsim::keyDown(VK_LCONTROL);
    winsim::keyDown(VK_LSHIFT);
    winsim::setSendInputBlocked(true);
    hook.releaseHeldModifiers();
    winsim::setSendInputBlocked(false);
    winsim::keyDown('A');
    EXPECT_TRUE(lastEvent().ctrlRaw);
    EXPECT_FALSE(lastEvent().ctrl);
    winsim::keyUp(VK_LSHIFT);
    winsim::keyUp(VK_LCONTROL);
    winsim::keyDown(VK_LCONTROL);
    winsim::keyDown('Z');
    EXPECT_TRUE(lastEvent().ctrl);
    EXPECT_FALSE(lastEvent().shiftRaw);
    winsim::keyUp('Z');
    winsim::keyUp(VK_LCONTROL);
}

TEST_F(KeyboardHookTest, AReleasedAltStaysReleasedAndShiftStaysHeldUntilItsKeyUp)
{
    winsim::keyDown(VK_LSHIFT);
    winsim::keyDown(VK_LMENU);
    hook.releaseHeldModifiers();
    winsim::waitForInputIdle();
    winsim::keyDown('E');
    EXPECT_TRUE(lastEvent().shiftRaw);
    EXPECT_FALSE(lastEvent().shift);
    EXPECT_FALSE(lastEvent().altRaw); // a released Alt is no longer held
    winsim::keyUp(VK_LSHIFT);
    EXPECT_FALSE(lastEvent().shiftRaw);
    winsim::keyDown(VK_LSHIFT);
    winsim::keyDown('F');
    EXPECT_TRUE(lastEvent().shift);
    winsim::keyUp(VK_LSHIFT);
    winsim::keyUp(VK_LMENU);
}

TEST_F(KeyboardHookTest, TheBarrierRunsThePendingCompletionOnTheHookThreadAndIsNeverSeen)
{
    std::atomic<QThread*> ranOn{nullptr};
    hook.runAfterInjectedInput([&] { ranOn = QThread::currentThread(); });
    winsim::waitForInputIdle();
    EXPECT_EQ(ranOn.load(), input.thread());
    EXPECT_TRUE(takeEvents().empty());
    const auto log = winsim::inputLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().virtualKey, VK_F24);
    EXPECT_TRUE(log.back().swallowed);

    // A barrier without a pending completion is swallowed all the same.
    test::desktop::injectKey(VK_F24, true, 0);
    EXPECT_TRUE(winsim::inputLog().back().swallowed);

    // waitForModifiersReleased waits for its barrier: while the input thread is kept busy it
    // has not returned (it gives up only after 100 ms), and once the thread is free the
    // barrier has passed the hook.
    std::atomic<bool> busy{true};
    input.post([&] {
        while (busy)
            QThread::yieldCurrentThread();
    });
    const std::size_t barriers = winsim::inputLog().size();
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        hook.waitForModifiersReleased();
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned);
    busy = false;
    waiter.join();
    winsim::waitForInputIdle();
    const auto afterWait = winsim::inputLog();
    ASSERT_EQ(afterWait.size(), barriers + 1);
    EXPECT_EQ(afterWait.back().virtualKey, VK_F24);
    EXPECT_TRUE(afterWait.back().injected);
    EXPECT_TRUE(afterWait.back().swallowed);

    const std::size_t sends = winsim::apiCallCount("SendInput");
    hook.runAfterInjectedInput({});
    EXPECT_EQ(winsim::apiCallCount("SendInput"), sends);
}

TEST_F(KeyboardHookTest, ASecondCompletionBeforeTheBarrierReplacesTheFirst)
{
    std::atomic<bool> release{false};
    input.post([&] {
        while (!release)
            QThread::yieldCurrentThread();
    });
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    hook.runAfterInjectedInput([&] { ++first; });
    hook.runAfterInjectedInput([&] { ++second; });
    release = true;
    winsim::waitForInputIdle();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(KeyboardHookTest, ABlockedBarrierRunsTheCompletionAtOnceOnTheCaller)
{
    winsim::setSendInputBlocked(true);
    QThread* ranOn = nullptr;
    hook.runAfterInjectedInput([&] { ranOn = QThread::currentThread(); });
    EXPECT_EQ(ranOn, QThread::currentThread());
}

TEST_F(KeyboardHookTest, UnlockClearsHeldModifiersAndReinstallsTheHookTwoSecondsLater)
{
    winsim::keyDown(VK_LCONTROL);
    const DWORD inputThreadId = winsim::installedHooks(WH_KEYBOARD_LL).front().threadId;
    const HHOOK before = winsim::installedHooks(WH_KEYBOARD_LL).front().handle;
    winsim::unlockSession();
    ASSERT_TRUE(winsim::syncThread(inputThreadId));
    winsim::keyUp(VK_RCONTROL);
    EXPECT_FALSE(lastEvent().ctrlRaw);

    winsim::advanceClock(1999);
    ASSERT_TRUE(winsim::syncThread(inputThreadId));
    EXPECT_EQ(winsim::installedHooks(WH_KEYBOARD_LL).front().handle, before);
    winsim::advanceClock(1);
    ASSERT_TRUE(winsim::syncThread(inputThreadId));
    const auto hooks = winsim::installedHooks(WH_KEYBOARD_LL);
    ASSERT_EQ(hooks.size(), 1u);
    EXPECT_NE(hooks.front().handle, before);
    EXPECT_TRUE(hook.isRunning());
    winsim::keyDown('K');
    EXPECT_EQ(lastEvent().virtualKey, 'K');
    EXPECT_TRUE(lastEvent().ctrlRaw); // the fresh key snapshot sees Ctrl still down
    winsim::keyUp(VK_LCONTROL);
}

// Windows removes a hook that overran LowLevelHooksTimeout without a word: once input arrives
// that the hook does not see for a few seconds, it is installed again.
TEST_F(KeyboardHookTest, TheWatchdogInstallsARemovedHookAgain)
{
    const DWORD inputThreadId = winsim::installedHooks(WH_KEYBOARD_LL).front().threadId;
    const HHOOK before = winsim::installedHooks(WH_KEYBOARD_LL).front().handle;
    winsim::advanceClock(5000);
    ASSERT_TRUE(winsim::syncThread(inputThreadId));
    EXPECT_EQ(winsim::installedHooks(WH_KEYBOARD_LL).front().handle, before); // idle: kept

    winsim::pressKey('A');
    winsim::advanceClock(5000);
    ASSERT_TRUE(winsim::syncThread(inputThreadId));
    EXPECT_EQ(winsim::installedHooks(WH_KEYBOARD_LL).front().handle, before); // seen: kept
    takeEvents();

    winsim::dropHook(before);
    winsim::pressKey('B'); // unseen
    for (const KeyEvent& event : takeEvents())
        ADD_FAILURE() << "seen after the hook was removed: " << event.virtualKey;
    // Back after the grace period of three seconds, within two checks (one a second) more.
    int elapsed = 0;
    while (elapsed < 6000 && winsim::installedHooks(WH_KEYBOARD_LL).empty()) {
        winsim::advanceClock(100);
        elapsed += 100;
        ASSERT_TRUE(winsim::syncThread(inputThreadId));
    }
    EXPECT_GE(elapsed, 3000);
    EXPECT_LE(elapsed, 5000);
    const auto hooks = winsim::installedHooks(WH_KEYBOARD_LL);
    ASSERT_EQ(hooks.size(), 1u);
    EXPECT_NE(hooks.front().handle, before);
    EXPECT_TRUE(hook.isRunning());
    winsim::pressKey('C');
    const std::vector<KeyEvent> seen = takeEvents();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().virtualKey, 'C');
}

TEST_F(KeyboardHookTest, AStopFromAnotherThreadTakesTheWindowAndItsTimerAlong)
{
    // The re-installation after an unlock is pending when the hook is stopped from the test's
    // thread: the stop runs on the input thread, so the window and its timer go too, and the
    // hook stays off.
    const DWORD inputThreadId = winsim::installedHooks(WH_KEYBOARD_LL).front().threadId;
    winsim::unlockSession();
    ASSERT_TRUE(winsim::syncThread(inputThreadId));
    hook.stop();
    EXPECT_FALSE(hook.isRunning());
    EXPECT_TRUE(winsim::installedHooks(WH_KEYBOARD_LL).empty());
    winsim::advanceClock(2000);
    ASSERT_TRUE(winsim::syncThread(inputThreadId));
    EXPECT_TRUE(winsim::installedHooks(WH_KEYBOARD_LL).empty());
    EXPECT_FALSE(hook.isRunning());
}

TEST_F(KeyboardHookTest, StartTwiceKeepsOneHookAndStopRemovesIt)
{
    bool again = false;
    input.run([&] { again = hook.start(); });
    EXPECT_TRUE(again);
    EXPECT_EQ(winsim::installedHooks(WH_KEYBOARD_LL).size(), 1u);
    input.run([&] { hook.stop(); });
    EXPECT_FALSE(hook.isRunning());
    EXPECT_TRUE(winsim::installedHooks(WH_KEYBOARD_LL).empty());
    winsim::setApiFailure("SetWindowsHookExW", true);
    bool started = true;
    input.run([&] { started = hook.start(); });
    EXPECT_FALSE(started);
    EXPECT_FALSE(hook.isRunning());
}

} // namespace
} // namespace tolvin
