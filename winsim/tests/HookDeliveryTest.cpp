// Low-level hooks: called on the installing thread (Qt event loop or Win32 message loop), the
// chain order, CallNextHookEx across threads, swallowing, and injected input.
#include "LoopThread.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// Records the calls that low-level keyboard hooks receive and compares them with the keys a test
// presses or injects. Two recording hooks write to separate lists under one mutex, the first can
// swallow a chosen key, and a third stalls until a flag is cleared. Tests install them on loop
// threads, on a plain Win32 message loop or on their own thread. A simulated press returns whether
// it was swallowed once the chain is done, so the lists can be read straight away; after SendInput
// a test has to wait for the input to be idle.
struct Seen
{
    DWORD vk = 0;
    DWORD flags = 0;
    ULONG_PTR extra = 0;
    // The thread that the hook ran on, taken inside the hook.
    DWORD thread = 0;
    WPARAM message = 0;
};

// One list for each hook, so a test can tell how far along the chain a key came.
std::vector<Seen> g_first;
std::vector<Seen> g_second;
std::mutex g_mutex;
// Atomic because the test sets it while hooks read it on other threads. 0 is no key's code and so
// swallows nothing.
std::atomic<WORD> g_swallowKey{0};

// Records the key before deciding about it, so a swallowed key still appears in g_first.
LRESULT CALLBACK firstHook(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    {
        // The lock ends with this block, before the next hook is called. That hook may run on
        // another thread and take the same mutex, which would deadlock if it were still held.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_first.push_back({k->vkCode, k->flags, k->dwExtraInfo, GetCurrentThreadId(), wParam});
    }
    // Returning nonzero without calling CallNextHookEx swallows the key: no older hook sees it.
    if (k->vkCode == g_swallowKey.load())
        return 1;
    // The first argument is ignored by CallNextHookEx, so the hook needs no access to its own
    // handle.
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK secondHook(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_second.push_back({k->vkCode, k->flags, k->dwExtraInfo, GetCurrentThreadId(), wParam});
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A hook that answers only once the test lets it go.
std::atomic<bool> g_stall{false};
// Counts calls as they begin, so one that is still stalled is included.
std::atomic<int> g_stalledCalls{0};

LRESULT CALLBACK stallingHook(int code, WPARAM wParam, LPARAM lParam)
{
    ++g_stalledCalls;
    // While this loop runs, the thread handles no messages and no work a test gives it.
    while (g_stall.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

class HookDeliveryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        // Held to the end of SetUp, because the lists cleared below are shared with the hooks.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_first.clear();
        g_second.clear();
        g_swallowKey = 0;
        g_stall = false;
        g_stalledCalls = 0;
    }
};

TEST_F(HookDeliveryTest, HooksRunOnTheirThreadsNewestFirstAndSwallowingStopsTheChain)
{
    winsim::test::LoopThread older;
    winsim::test::LoopThread newer;
    HHOOK second = nullptr;
    HHOOK first = nullptr;
    DWORD olderId = 0;
    DWORD newerId = 0;
    // The hook installed first becomes the older one; the order of these two blocks decides the
    // chain.
    older.run([&] {
        second = SetWindowsHookExW(WH_KEYBOARD_LL, secondHook, GetModuleHandleW(nullptr), 0);
        olderId = GetCurrentThreadId();
    });
    newer.run([&] {
        first = SetWindowsHookExW(WH_KEYBOARD_LL, firstHook, GetModuleHandleW(nullptr), 0);
        newerId = GetCurrentThreadId();
    });
    ASSERT_TRUE(first && second);
    // The list begins with the newest hook, the one that is called first.
    ASSERT_EQ(winsim::installedHooks(WH_KEYBOARD_LL).front().handle, first);

    EXPECT_FALSE(winsim::keyDown('A'));
    g_swallowKey = 'B';
    // True reports a swallowed key; 'A' above passed both hooks and gave false.
    EXPECT_TRUE(winsim::keyDown('B'));
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The newer hook saw 'A' and 'B', the older one only 'A'.
        ASSERT_EQ(g_first.size(), 2u);
        ASSERT_EQ(g_second.size(), 1u); // the swallowed key never reached the older hook
        EXPECT_EQ(g_first[0].thread, newerId);
        EXPECT_EQ(g_second[0].thread, olderId);
        EXPECT_EQ(g_second[0].vk, 'A');
        EXPECT_EQ(g_first[0].message, WM_KEYDOWN);
    }
    EXPECT_TRUE(winsim::isKeyDown('A'));
    EXPECT_FALSE(winsim::isKeyDown('B')); // a swallowed key changes no key state

    // Each hook is removed on its own thread, while both loop threads are still running.
    newer.run([&] { UnhookWindowsHookEx(first); });
    older.run([&] { UnhookWindowsHookEx(second); });
    EXPECT_TRUE(winsim::installedHooks(WH_KEYBOARD_LL).empty());
}

TEST_F(HookDeliveryTest, MessageLoopThreadGetsHookCallsAndInjectedInputKeepsItsMarks)
{
    std::atomic<DWORD> loopThreadId{0};
    std::thread loop([&] {
        // Installed before the thread id is published, so once the waiting loop below ends, the
        // hook is in place.
        HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, firstHook, GetModuleHandleW(nullptr), 0);
        loopThreadId = GetCurrentThreadId();
        MSG msg;
        // Low-level hooks are called while their thread retrieves messages, so this loop is what
        // lets the hook run. It ends at 0 for WM_QUIT and at -1 for an error.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        UnhookWindowsHookEx(hook);
    });
    while (loopThreadId == 0)
        std::this_thread::yield();

    INPUT inputs[2] = {};
    inputs[0].type = INPUT_KEYBOARD;
    inputs[0].ki.wVk = VK_DELETE;
    inputs[0].ki.dwFlags = KEYEVENTF_EXTENDEDKEY;
    inputs[0].ki.dwExtraInfo = 0x1234;
    // The copy keeps the key, the extended flag and the extra value, so press and release differ
    // only in the release flag.
    inputs[1] = inputs[0];
    inputs[1].ki.dwFlags |= KEYEVENTF_KEYUP;
    EXPECT_EQ(SendInput(2, inputs, sizeof(INPUT)), 2u);
    winsim::waitForInputIdle();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ASSERT_EQ(g_first.size(), 2u);
        EXPECT_EQ(g_first[0].thread, loopThreadId.load());
        // The injected mark is not among the flags given to SendInput; it is added on the way. The
        // extended mark comes from the input itself.
        EXPECT_EQ(g_first[0].flags, DWORD{LLKHF_INJECTED | LLKHF_EXTENDED});
        EXPECT_EQ(g_first[1].flags, DWORD{LLKHF_INJECTED | LLKHF_EXTENDED | LLKHF_UP});
        EXPECT_EQ(g_first[0].extra, ULONG_PTR{0x1234});
    }
    winsim::setSendInputBlocked(true);
    // With input blocked the count is 0, meaning that no record was accepted.
    EXPECT_EQ(SendInput(2, inputs, sizeof(INPUT)), 0u);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});

    // WM_QUIT ends the loop, and the thread then removes its hook before it finishes, so the list
    // is empty after the join.
    PostThreadMessageW(loopThreadId, WM_QUIT, 0, 0);
    loop.join();
    EXPECT_TRUE(winsim::installedHooks(WH_KEYBOARD_LL).empty());
}

// The thread that has to run the hook is the one waiting inside keyDown. The press must therefore
// serve hook calls while it waits, or it would wait for itself.
TEST_F(HookDeliveryTest, HookOnTheCallersOwnThreadRunsWhileThePressWaits)
{
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, firstHook, GetModuleHandleW(nullptr), 0);
    g_swallowKey = 'Q';
    EXPECT_TRUE(winsim::keyDown('Q'));
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ASSERT_EQ(g_first.size(), 1u);
        EXPECT_EQ(g_first[0].thread, GetCurrentThreadId());
    }
    UnhookWindowsHookEx(hook);
}

TEST_F(HookDeliveryTest, AnEndedThreadTakesItsHooksAlong)
{
    {
        // Lives only in this inner block, and its hook is deliberately never removed: the end of
        // the thread has to do it.
        winsim::test::LoopThread thread;
        thread.run([] { SetWindowsHookExW(WH_KEYBOARD_LL, secondHook, nullptr, 0); });
        EXPECT_EQ(winsim::installedHooks(WH_KEYBOARD_LL).size(), 1u);
    }
    EXPECT_TRUE(winsim::installedHooks(WH_KEYBOARD_LL).empty());
    // A press after the thread's end passes normally instead of waiting for a thread that no
    // longer exists.
    EXPECT_FALSE(winsim::keyDown('Z'));
}

TEST_F(HookDeliveryTest, AltTurnsKeyMessagesIntoSystemMessages)
{
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, secondHook, nullptr, 0);
    winsim::keyDown(VK_LMENU);
    winsim::keyDown('F');
    winsim::keyUp('F');
    winsim::keyUp(VK_LMENU);
    UnhookWindowsHookEx(hook);
    std::lock_guard<std::mutex> lock(g_mutex);
    // Four events in order: Alt down, F down, F up, Alt up.
    ASSERT_EQ(g_second.size(), 4u);
    EXPECT_EQ(g_second[0].message, WM_SYSKEYDOWN);
    EXPECT_TRUE(g_second[1].flags & LLKHF_ALTDOWN);
    EXPECT_EQ(g_second[1].message, WM_SYSKEYDOWN);
    EXPECT_EQ(g_second[3].message, WM_SYSKEYUP);
    // Alt counts as released by the time its own release is reported, yet the message is still the
    // system one.
    EXPECT_FALSE(g_second[3].flags & LLKHF_ALTDOWN);
}

TEST_F(HookDeliveryTest, AHookThatOverrunsTheTimeoutIsRemovedAndTheEventGoesOn)
{
    struct Case
    {
        const char* name;
        // A function and not a plain value, because the setting must be written after the reset
        // inside the loop and can be a number or a text.
        std::function<void()> configure;
    };
    const Case cases[] = {
        {"40 ms as a number",
         [] {
             winsim::setRegistryDword(HKEY_CURRENT_USER, u"Control Panel\\Desktop",
                                      u"LowLevelHooksTimeout", 40);
         }},
        {"40 ms as text",
         [] {
             winsim::setRegistryString(HKEY_CURRENT_USER, u"Control Panel\\Desktop",
                                       u"LowLevelHooksTimeout", u"40");
         }},
        // Above the cap of 1000 ms: the press still returns after about a second.
        {"a minute",
         [] {
             winsim::setRegistryDword(HKEY_CURRENT_USER, u"Control Panel\\Desktop",
                                      u"LowLevelHooksTimeout", 60000);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, so each case resets the desktop and the lists
        // itself.
        winsim::resetDesktop();
        g_first.clear();
        g_second.clear();
        c.configure();
        winsim::test::LoopThread older;
        winsim::test::LoopThread stalling;
        // Installed first, so the stalling hook is called before it, and this one sees the key
        // only if the event goes on after the timeout.
        older.run([] { SetWindowsHookExW(WH_KEYBOARD_LL, secondHook, nullptr, 0); });
        HHOOK stalled = nullptr;
        stalling.run(
            [&] { stalled = SetWindowsHookExW(WH_KEYBOARD_LL, stallingHook, nullptr, 0); });

        // Set before the press, or the hook would answer at once and never overrun.
        g_stall = true;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(winsim::keyDown('A'));
        const auto waited = std::chrono::steady_clock::now() - start;
        // Lets the stalled hook return. Until then its thread could not carry out the run() call
        // further down.
        g_stall = false;
        // Far above the cap of one second to allow for slow machines, yet below the minute that
        // the last case asks for.
        EXPECT_LT(waited, std::chrono::seconds(30));
        // Removed without notice; the event went on to the next hook.
        const auto hooks = winsim::installedHooks(WH_KEYBOARD_LL);
        ASSERT_EQ(hooks.size(), 1u);
        EXPECT_NE(hooks[0].handle, stalled);
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            ASSERT_EQ(g_second.size(), 1u);
            EXPECT_EQ(g_second[0].vk, DWORD{'A'});
        }
        winsim::keyUp('A');
        // Still one call after the release of 'A', so the removed hook was not asked again. The
        // exchange also sets the count to 0 for the next case.
        EXPECT_EQ(g_stalledCalls.exchange(0), 1);
        // The handle is already invalid, so unhooking it reports failure.
        stalling.run([&] { EXPECT_FALSE(UnhookWindowsHookEx(stalled)); });
        older.run([] { winsim::pumpMessages(); });
    }
}

TEST_F(HookDeliveryTest, AHookThatAnswersInTimeStays)
{
    // Without a registry value the timeout is a full second: a hook busy for a few
    // milliseconds, even on a loaded machine, keeps its place.
    winsim::test::LoopThread thread;
    thread.run([] { SetWindowsHookExW(WH_KEYBOARD_LL, secondHook, nullptr, 0); });
    for (int i = 0; i < 20; ++i)
        winsim::pressKey('K');
    EXPECT_EQ(winsim::installedHooks(WH_KEYBOARD_LL).size(), 1u);
    std::lock_guard<std::mutex> lock(g_mutex);
    // 20 presses give a key down and a key up each, 40 calls in all; fewer would mean that the
    // hook had missed some.
    EXPECT_EQ(g_second.size(), 40u);
}

} // namespace
