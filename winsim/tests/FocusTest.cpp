// Focus on the simulated desktop: WinEvent hooks for foreground and focus changes (out of
// context, on the installing thread, skipping the own process), window classes and styles,
// GUI-thread information, the edit-control queries and process image paths.
#include "LoopThread.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

// Records the WinEvents that hooks on a separate loop thread receive and compares them with the
// focus changes a test makes; further tests put window, edit-control and process queries to the
// same simulated program. hook() installs both hooks on the loop thread, where recordEvent appends
// each call to a shared list under a mutex. delivered() first synchronises with that thread and
// then empties the list, so a test must call hook() before it. SetUp leaves no window in the
// foreground, which makes the first switch a change of both foreground and focus.
struct SeenEvent
{
    DWORD event;
    HWND window;
    LONG objectId;
    LONG childId;
    // The thread the event is about, as passed to the callback, not the one the callback runs on.
    DWORD eventThread;
    // Worked out inside the callback, the only place where the calling thread can be asked for.
    bool onHookThread;
};

// Guards g_events, which the loop thread fills and the test thread empties.
std::mutex g_mutex;
std::vector<SeenEvent> g_events;
// Written on the loop thread before its hooks exist, so the callback finds it set. It keeps its
// value after unhook(), which lets delivered() still synchronise then.
DWORD g_hookThread = 0;

// A WinEvent callback gets no pointer of the caller's choosing, so its results have to go through
// globals.
void CALLBACK recordEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG objectId, LONG childId,
                          DWORD eventThread, DWORD)
{
    const bool onHookThread = GetCurrentThreadId() == g_hookThread;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events.push_back({event, hwnd, objectId, childId, eventThread, onHookThread});
}

// Swaps in an empty list while holding the lock, so an event is handed out once and none is lost
// between reading and clearing.
std::vector<SeenEvent> takeEvents()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::exchange(g_events, {});
}

class FocusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        // Drops whatever an earlier test left in the list.
        takeEvents();
        notepad = winsim::startProgram(u"C:\\Windows\\notepad.exe");
        notepadWindow = winsim::createWindow(notepad, u"Notepad", u"Untitled");
        notepadEdit = winsim::createEditControl(notepadWindow);
    }

    // Installs foreground and focus hooks on the loop thread with the given flags.
    void hook(DWORD flags)
    {
        // Out-of-context callbacks come to the thread that installed the hook, so the installation
        // has to happen on the loop thread and not on the test's.
        loop.run([&] {
            g_hookThread = GetCurrentThreadId();
            // Equal lower and upper bounds limit a hook to one event. A single range from
            // foreground to focus would also take in the many events numbered between them.
            hooks[0] = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr,
                                       recordEvent, 0, 0, flags);
            hooks[1] = SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_FOCUS, nullptr, recordEvent,
                                       0, 0, flags);
        });
        ASSERT_TRUE(hooks[0] && hooks[1]);
    }
    // Can be called repeatedly: each handle is set to null as it is given up, so TearDown finds
    // nothing left after a test has unhooked itself. It runs on the loop thread because a WinEvent
    // hook must be removed by the thread that installed it.
    void unhook()
    {
        loop.run([&] {
            for (HWINEVENTHOOK& h : hooks) {
                if (h) {
                    EXPECT_TRUE(UnhookWinEvent(std::exchange(h, nullptr)));
                }
            }
        });
    }
    // Events are queued to the hook thread, so reading the list without synchronising could miss
    // some that are still on their way.
    std::vector<SeenEvent> delivered()
    {
        EXPECT_TRUE(winsim::syncThread(g_hookThread));
        return takeEvents();
    }
    // Runs before the fixture's members are destroyed, while the loop thread can still do the
    // unhooking.
    void TearDown() override { unhook(); }

    winsim::test::LoopThread loop;
    HWINEVENTHOOK hooks[2] = {};
    winsim::Program notepad;
    HWND notepadWindow = nullptr;
    HWND notepadEdit = nullptr;
};

TEST_F(FocusTest, ForegroundAndFocusChangesReachTheHooksOnTheirThreadInOrder)
{
    hook(WINEVENT_OUTOFCONTEXT);
    winsim::setForegroundWindow(notepadEdit);
    auto events = delivered();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, DWORD{EVENT_SYSTEM_FOREGROUND});
    // The switch was asked for with the edit control, but the foreground event names its top-level
    // window; the control appears in the focus event that follows.
    EXPECT_EQ(events[0].window, notepadWindow);
    EXPECT_EQ(events[0].objectId, OBJID_WINDOW);
    EXPECT_EQ(events[1].event, DWORD{EVENT_OBJECT_FOCUS});
    EXPECT_EQ(events[1].window, notepadEdit);
    EXPECT_EQ(events[1].objectId, OBJID_CLIENT);
    EXPECT_EQ(events[1].childId, CHILDID_SELF);
    EXPECT_EQ(events[1].eventThread, notepad.threadId);
    EXPECT_TRUE(events[0].onHookThread && events[1].onHookThread);

    // A second control of the same window: focus only; the same focus again: nothing.
    HWND second = winsim::createEditControl(notepadWindow);
    // Two calls but one event, because the second changes nothing.
    winsim::setFocus(second);
    winsim::setFocus(second);
    events = delivered();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].window, second);

    // Any event can be raised; after unhooking nothing arrives.
    winsim::raiseWinEvent(EVENT_OBJECT_FOCUS, notepadEdit, OBJID_CLIENT, 3);
    events = delivered();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].childId, 3);
    unhook();
    // The focus was last set to the second control, so this is a real change that an installed
    // hook would have reported.
    winsim::setForegroundWindow(notepadEdit);
    EXPECT_TRUE(delivered().empty());
}

TEST_F(FocusTest, SkipOwnProcessLeavesOutTheWindowsOfThisProcess)
{
    hook(WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
    // A window of this process, made by a real thread.
    HWND own = nullptr;
    // A window belongs to the thread that creates it, so it is made on the loop thread, which also
    // destroys it below.
    loop.run([&] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = L"FocusTestOwnWindow";
        RegisterClassExW(&wc);
        own = CreateWindowExW(0, L"FocusTestOwnWindow", L"", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0,
                              nullptr, nullptr, nullptr, nullptr);
    });
    ASSERT_TRUE(own);
    winsim::setForegroundWindow(own);
    EXPECT_TRUE(delivered().empty());
    // The same hooks do report both events for another program's window, so the empty result above
    // comes from the skip flag.
    winsim::setForegroundWindow(notepadEdit);
    EXPECT_EQ(delivered().size(), 2u);
    // DestroyWindow works only on the owning thread, and the class can be unregistered only once
    // its last window is gone.
    loop.run([&] {
        DestroyWindow(own);
        UnregisterClassW(L"FocusTestOwnWindow", nullptr);
    });
}

// Checks the refusals one by one; no hook() call is made, so TearDown has nothing to remove.
TEST_F(FocusTest, HooksThatCannotBeInstalled)
{
    // An in-context hook needs a module that holds the callback, and none is given.
    EXPECT_FALSE(SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_FOCUS, nullptr, recordEvent, 0, 0,
                                 WINEVENT_INCONTEXT));
    // The lower bound is the larger event number here, which makes the range invalid.
    EXPECT_FALSE(SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_SYSTEM_FOREGROUND, nullptr, recordEvent,
                                 0, 0, WINEVENT_OUTOFCONTEXT));
    winsim::setApiFailure("SetWinEventHook", true);
    // Apart from the forced failure these arguments are valid: one event, out of context.
    EXPECT_FALSE(SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_FOCUS, nullptr, recordEvent, 0, 0,
                                 WINEVENT_OUTOFCONTEXT));
    winsim::setApiFailure("SetWinEventHook", false);
    EXPECT_FALSE(UnhookWinEvent(reinterpret_cast<HWINEVENTHOOK>(std::uintptr_t{0x1234})));
}

TEST_F(FocusTest, ClassNamesStylesAndGuiThreadInformation)
{
    winsim::EditOptions richOptions;
    richOptions.password = true;
    richOptions.className = u"RICHEDIT50W";
    HWND rich = winsim::createEditControl(notepadWindow, richOptions);
    // Eight characters hold seven of the name's eleven plus the terminator, and the return value
    // counts the seven.
    WCHAR name[8] = {};
    EXPECT_EQ(GetClassNameW(rich, name, 8), 7); // cut to the buffer, terminated
    EXPECT_EQ(std::wstring(name), L"RICHEDI");
    WCHAR full[256] = {};
    EXPECT_EQ(GetClassNameW(rich, full, 256), 11);
    EXPECT_EQ(std::wstring(full), L"RICHEDIT50W");
    EXPECT_EQ(GetClassNameW(nullptr, full, 256), 0);
    EXPECT_TRUE(GetWindowLongW(rich, GWL_STYLE) & ES_PASSWORD);
    EXPECT_FALSE(GetWindowLongW(notepadEdit, GWL_STYLE) & ES_PASSWORD);

    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetGUIThreadInfo(0, &info)); // no foreground window: nothing to report
    EXPECT_EQ(info.hwndFocus, nullptr);
    winsim::setForegroundWindow(rich);
    ASSERT_TRUE(GetGUIThreadInfo(0, &info));
    EXPECT_EQ(info.hwndFocus, rich);
    // The active window is the top-level one, while focus and caret belong to the control inside
    // it.
    EXPECT_EQ(info.hwndActive, notepadWindow);
    EXPECT_EQ(info.hwndCaret, rich);
    ASSERT_TRUE(GetGUIThreadInfo(notepad.threadId, &info));
    EXPECT_EQ(info.hwndFocus, rich);
    // The structure must state its own size before the call; with 0 the query fails even though
    // there is a foreground window.
    info.cbSize = 0;
    EXPECT_FALSE(GetGUIThreadInfo(0, &info));
    // GetFocus is the calling thread's own focus.
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(FocusTest, EditControlsAnswerSelectionAndPasswordCharacter)
{
    winsim::setControlText(notepadEdit, u"hello");
    // Given backwards on purpose: the answer below has the smaller position first, 1 and then 4.
    winsim::setSelection(notepadEdit, 4, 1);
    DWORD start = 99;
    DWORD end = 99;
    const LRESULT packed = SendMessageW(notepadEdit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                                        reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 1u);
    EXPECT_EQ(end, 4u);
    // The return value carries the start in its low word and the end in its high word: 1 + 4 *
    // 65536 = 262145.
    EXPECT_EQ(packed, LRESULT{1 | (4 << 16)});
    // Zero means that the control shows its text unmasked.
    EXPECT_EQ(SendMessageW(notepadEdit, EM_GETPASSWORDCHAR, 0, 0), 0);
    winsim::EditOptions passwordOptions;
    passwordOptions.password = true;
    HWND password = winsim::createEditControl(notepadWindow, passwordOptions);
    EXPECT_NE(SendMessageW(password, EM_GETPASSWORDCHAR, 0, 0), 0);
    // A window that is no edit control leaves the outputs alone.
    HWND button = winsim::createChildWindow(notepadWindow, u"Button");
    // The earlier query left 1 and 4 here, so both are set anew before the next one.
    start = end = 0;
    SendMessageW(button, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 0u);
}

TEST_F(FocusTest, ProcessImagePaths)
{
    DWORD processId = 0;
    GetWindowThreadProcessId(notepadWindow, &processId);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    ASSERT_TRUE(process);
    // The count is taken while the handle is open and again after closing, so a handle that is not
    // released would show.
    EXPECT_EQ(winsim::openProcessHandles(), 1u);
    WCHAR path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    ASSERT_TRUE(QueryFullProcessImageNameW(process, 0, path, &size));
    // On success size has become the length without the terminator, 22 characters for this path.
    EXPECT_EQ(std::wstring(path, size), L"C:\\Windows\\notepad.exe");
    // size is both input and output. Left at 22 it would be too small for the longer native path.
    size = MAX_PATH;
    ASSERT_TRUE(QueryFullProcessImageNameW(process, PROCESS_NAME_NATIVE, path, &size));
    EXPECT_EQ(std::wstring(path, size), L"\\Device\\HarddiskVolume3\\Windows\\notepad.exe");
    size = 5;
    EXPECT_FALSE(QueryFullProcessImageNameW(process, 0, path, &size));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
    EXPECT_TRUE(CloseHandle(process));
    EXPECT_EQ(winsim::openProcessHandles(), 0u);
    // Back to the full capacity, so that the closed handle is the only reason left for the
    // failure.
    size = MAX_PATH;
    EXPECT_FALSE(QueryFullProcessImageNameW(process, 0, path, &size)); // closed

    EXPECT_FALSE(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 4)); // the system
    winsim::setApiFailure("OpenProcess", true);
    // The same process id was opened successfully above, so the refusal comes from the forced
    // failure.
    EXPECT_FALSE(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
}

} // namespace
