// The rest of the desktop: clock and timers, message loops, layout requests, registry, session
// notifications, code-page conversion and the window manager.
#include "LoopThread.h"

#include <dwmapi.h>
#include <winsim/desktop.h>
#include <wtsapi32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// Checks the parts of the simulated desktop that share its clock, windows and threads, along with
// registry and code-page calls. The fixture resets the desktop and stops time, so timers and
// layout changes happen only on advanceClock. Where another thread runs the message loop, a test
// first causes an event, then calls syncThread and only then reads what the callbacks counted.
// Those counters are atomic globals, since window and timer procedures are plain functions called
// on the loop's thread.
class DesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        winsim::setClockMode(winsim::ClockMode::Manual);
    }
};

std::atomic<int> g_timerCalls{0};
std::atomic<int> g_sessionChanges{0};

void CALLBACK countingTimer(HWND, UINT, UINT_PTR, DWORD)
{
    ++g_timerCalls;
}

LRESULT CALLBACK monitorProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Locking the session sends the same message with another wParam, which is not counted.
    if (message == WM_WTSSESSION_CHANGE && wParam == WTS_SESSION_UNLOCK)
        ++g_sessionChanges;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(DesktopTest, TimersFireOnTheManualClockInTheOwningQtThread)
{
    g_timerCalls = 0;
    winsim::test::LoopThread thread;
    DWORD threadId = 0;
    UINT_PTR timer = 0;
    // The lambda writes plain locals that are read right afterwards, so this relies on run()
    // returning only when the lambda is done.
    thread.run([&] {
        threadId = GetCurrentThreadId();
        // Without a window the system chooses the timer's number and the 0 passed is ignored; the
        // returned one is what KillTimer needs.
        timer = SetTimer(nullptr, 0, 2000, countingTimer);
    });
    const std::uint64_t start = winsim::now();
    winsim::advanceClock(1999);
    // Moving the clock only makes the timer due; its callback runs in the loop's thread. Without
    // the sync the count could be read too early.
    ASSERT_TRUE(winsim::syncThread(threadId));
    EXPECT_EQ(g_timerCalls, 0);
    // 1999 + 1 reaches the 2000 ms period exactly.
    winsim::advanceClock(1);
    ASSERT_TRUE(winsim::syncThread(threadId));
    EXPECT_EQ(g_timerCalls, 1);
    EXPECT_EQ(winsim::now(), start + 2000);
    winsim::advanceClock(4000); // one pending WM_TIMER at a time, as on Windows
    ASSERT_TRUE(winsim::syncThread(threadId));
    // 4000 ms hold two more periods, but they may merge into one message, so the total is 2 or
    // more and not exactly 3.
    EXPECT_GE(g_timerCalls, 2);
    // Run in the thread that set the timer, since a timer without a window belongs to its thread.
    thread.run([&] { KillTimer(nullptr, timer); });
    // The count so far is not fixed, so the check after KillTimer compares with what it is now.
    const int calls = g_timerCalls;
    winsim::advanceClock(10000);
    ASSERT_TRUE(winsim::syncThread(threadId));
    EXPECT_EQ(g_timerCalls, calls);
}

TEST_F(DesktopTest, SessionChangesReachRegisteredMessageOnlyWindows)
{
    g_sessionChanges = 0;
    std::atomic<DWORD> threadId{0};
    std::thread loop([&] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = monitorProc;
        wc.lpszClassName = L"DesktopTestMonitor";
        RegisterClassExW(&wc);
        EXPECT_EQ(RegisterClassExW(&wc), 0); // a second registration fails
        HWND hwnd = CreateWindowExW(0, L"DesktopTestMonitor", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, nullptr, nullptr);
        WTSRegisterSessionNotification(hwnd, NOTIFY_FOR_THIS_SESSION);
        // Published only after the window is registered for session changes. The test waits for a
        // value other than 0, so the lock below cannot come before the registration.
        threadId = GetCurrentThreadId();
        MSG msg;
        // GetMessageW returns 0 for WM_QUIT and -1 for an error; both end the loop.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        DestroyWindow(hwnd);
        UnregisterClassW(L"DesktopTestMonitor", nullptr);
    });
    while (threadId == 0)
        std::this_thread::yield();
    winsim::lockSession();
    winsim::unlockSession();
    ASSERT_TRUE(winsim::syncThread(threadId));
    // One lock and one unlock give a single count, as only the unlock is counted.
    EXPECT_EQ(g_sessionChanges, 1);

    // Only the thread that made a window destroys it, and only the thread that installed a
    // WinEvent hook removes it.
    HWND monitor = nullptr;
    HWINEVENTHOOK events = nullptr;
    // Used in both directions: the maker sets it when window and hook exist, and the test clears
    // it to let the maker take them down.
    std::atomic<bool> made{false};
    std::thread maker([&] {
        // The class was registered by the loop thread, which unregisters it when it ends. That
        // thread is therefore told to quit only after the maker has finished.
        monitor = CreateWindowExW(0, L"DesktopTestMonitor", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, nullptr, nullptr);
        events = SetWinEventHook(
            EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr,
            [](HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {}, 0, 0,
            WINEVENT_OUTOFCONTEXT);
        made = true;
        // Keeps the owning thread alive, so that the refusals below are due to the wrong thread
        // and not to an owner that is gone.
        while (made)
            std::this_thread::yield();
        // The same calls that fail in the test thread succeed here.
        EXPECT_TRUE(UnhookWinEvent(events));
        EXPECT_TRUE(DestroyWindow(monitor));
    });
    while (!made)
        std::this_thread::yield();
    EXPECT_FALSE(DestroyWindow(monitor));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_TRUE(IsWindow(monitor));
    EXPECT_FALSE(UnhookWinEvent(events));
    made = false;
    maker.join();
    EXPECT_FALSE(IsWindow(monitor));
    // Ends the GetMessageW loop, after which the thread cleans up its window and class.
    PostThreadMessageW(threadId, WM_QUIT, 0, 0);
    loop.join();
}

TEST_F(DesktopTest, LayoutRequestsApplyAfterTheProgramsDelay)
{
    winsim::Program program = winsim::startProgram(u"C:\\app.exe");
    HWND window = winsim::createWindow(program, u"App", u"App");
    winsim::setLayoutSwitchDelay(40);
    EXPECT_EQ(GetKeyboardLayout(program.threadId), winsim::hkl(winsim::layoutEnUs));
    ASSERT_TRUE(PostMessageW(window, WM_INPUTLANGCHANGEREQUEST, 0,
                             reinterpret_cast<LPARAM>(winsim::hkl(winsim::layoutRuRu))));
    // One millisecond short of the 40 ms delay: the request has been posted, yet the thread still
    // has its old layout.
    winsim::advanceClock(39);
    EXPECT_EQ(winsim::threadLayout(program.threadId), winsim::hkl(winsim::layoutEnUs));
    winsim::advanceClock(1);
    EXPECT_EQ(winsim::threadLayout(program.threadId), winsim::hkl(winsim::layoutRuRu));
    // A layout that is not installed is ignored.
    PostMessageW(HWND_BROADCAST, WM_INPUTLANGCHANGEREQUEST, 0,
                 reinterpret_cast<LPARAM>(winsim::hkl(winsim::layoutUkUa)));
    winsim::advanceClock(100);
    EXPECT_EQ(winsim::threadLayout(program.threadId), winsim::hkl(winsim::layoutRuRu));
    // The ignored request is recorded like the one that took effect, so the list tells what was
    // asked and threadLayout() what came of it.
    ASSERT_EQ(winsim::layoutRequests().size(), 2u);
    EXPECT_EQ(winsim::layoutRequests()[1].target, HWND_BROADCAST);

    HKL list[4] = {};
    // With no buffer the call returns just the number of installed layouts; the second call also
    // fills the list.
    EXPECT_EQ(GetKeyboardLayoutList(0, nullptr), 2);
    EXPECT_EQ(GetKeyboardLayoutList(4, list), 2);
    EXPECT_EQ(list[1], winsim::hkl(winsim::layoutRuRu));
}

TEST_F(DesktopTest, RegistryKeysAndValues)
{
    winsim::setRegistryString(HKEY_CURRENT_USER, u"Keyboard Layout\\Toggle", u"Language Hotkey",
                              u"2");
    HKEY key = nullptr;
    // The key was written as "Keyboard Layout\Toggle"; finding it in lower case shows that names
    // ignore case.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"keyboard layout\\toggle", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    // Without a data buffer the call reports type and size in bytes. The size includes the
    // terminating zero, so "2" takes two WCHARs.
    EXPECT_EQ(RegQueryValueExW(key, L"Language Hotkey", nullptr, &type, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD{REG_SZ});
    EXPECT_EQ(size, 2 * sizeof(WCHAR));
    // Room for one WCHAR where two are needed.
    WCHAR small[1];
    DWORD smallSize = sizeof(small);
    EXPECT_EQ(RegQueryValueExW(key, L"Language Hotkey", nullptr, &type,
                               reinterpret_cast<LPBYTE>(small), &smallSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(RegQueryValueExW(key, L"Missing", nullptr, &type, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Nothing\\Here", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);

    HKEY created = nullptr;
    DWORD disposition = 0;
    // Creates the missing levels on the way. The disposition tells a new key from one that was
    // already there.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Tolvin", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &created, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD{REG_CREATED_NEW_KEY});
    const DWORD value = 7;
    RegSetValueExW(created, L"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof(value));
    RegCloseKey(created);
    const auto stored = winsim::registryValue(HKEY_CURRENT_USER, u"software\\tolvin", u"count");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, DWORD{REG_DWORD});
    // Deleting the parent takes the keys and values below it along.
    winsim::deleteRegistryKey(HKEY_CURRENT_USER, u"Software");
    EXPECT_FALSE(winsim::registryValue(HKEY_CURRENT_USER, u"Software\\Tolvin", u"Count"));
}

TEST_F(DesktopTest, Utf8ConversionsUseUtf16UnitsAndReplaceMalformedInput)
{
    const char text[] = "a\xD0\xB6\xF0\x9F\x98\x80\xFF";
    // A length of -1 converts up to and including the terminating zero; without a buffer only the
    // units needed are returned.
    const int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    ASSERT_EQ(units, 6); // a, ж, two surrogates, U+FFFD, terminating zero
    std::vector<WCHAR> wide(static_cast<std::size_t>(units));
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), units);
    // The four bytes F0 9F 98 80 are U+1F600. Less 0x10000 that leaves 0xF600: its upper ten bits,
    // 0x3D, give D83D and its lower ten, 0x200, give DE00.
    EXPECT_EQ(wide[2], WCHAR{0xD83D});
    EXPECT_EQ(wide[3], WCHAR{0xDE00});
    EXPECT_EQ(wide[4], WCHAR{0xFFFD});
    char back[16] = {};
    // Four units stop before U+FFFD and the zero, giving 1 + 2 + 4 = 7 bytes. No terminator is
    // written for a counted input, so the string is built with that length.
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), 4, back, sizeof(back), nullptr, nullptr);
    EXPECT_EQ(std::string(back, static_cast<std::size_t>(bytes)), "a\xD0\xB6\xF0\x9F\x98\x80");
    // Six units do not fit into two: the call returns 0 and the reason is in GetLastError.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), 2), 0);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
}

TEST_F(DesktopTest, WindowManagerAttributesNeedALiveWindow)
{
    winsim::Program program = winsim::startProgram(u"C:\\app.exe");
    HWND window = winsim::createWindow(program, u"App", u"App");
    const int value = 2;
    EXPECT_EQ(DwmSetWindowAttribute(window, 38, &value, sizeof(value)), S_OK);
    // The stored bytes can be read back by window and attribute number; the value exists because
    // the call above succeeded.
    EXPECT_EQ(winsim::windowAttribute(window, 38)->size(), sizeof(value));
    // No window was created with this handle, so it is refused as a bad handle.
    EXPECT_EQ(DwmSetWindowAttribute(reinterpret_cast<HWND>(std::uintptr_t{0x99}), 38, &value,
                                    sizeof(value)),
              E_HANDLE);
    winsim::setBackdropSupported(false);
    // The window is alive and the arguments are those that worked before, so only the switch makes
    // the difference.
    EXPECT_TRUE(FAILED(DwmSetWindowAttribute(window, 38, &value, sizeof(value))));
}

} // namespace
