// The shared tests' desktop on a real Win32 (wine): a window with an EDIT control on a thread of
// its own, input through SendInput, and a helper thread standing in for other programs.
#include "platform/InputMarkers.h"
#include "platform/windows/shared/MessageThread.h"
#include "platform/windows/shared/TestDesktop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace tolvin::test::desktop {

namespace {

// settle() sends this key with this extra information; the editor's thread signals its arrival
// and drops it, so everything sent before it has been handled.
constexpr WORD settleKey = VK_F22;
constexpr ULONG_PTR settleTag = 0x5E771E;

// The event is auto-reset, so a successful wait in settle() also clears it. The static initialiser
// is thread-safe, which matters because the editor's thread and the test's thread both come
// through here.
HANDLE settled()
{
    static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

// The key is filtered out both ways, but the signal waits for the release, the last event settle()
// sends. The WM_SYSKEY forms are what Windows sends while Alt is held, so settle() also works in
// the middle of an Alt combination.
bool isSettleKey(const MSG& msg)
{
    const bool up = msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP;
    const bool down = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
    if (!(up || down) || msg.wParam != settleKey)
        return false;
    if (up)
        SetEvent(settled());
    return true;
}

struct Editor
{
    MessageThread thread{isSettleKey};
    HWND window = nullptr;
    HWND edit = nullptr;
};
// One editor serves every test: wine's X11 driver waits up to 2 s for a window manager when a
// window is destroyed, and Xvfb has none. It lives as long as the process.
Editor* g_editor = nullptr;
// Set by openEditor() and cleared by reset(). While it is false settle() returns at once, because
// no editor would take the key and the wait would run into its timeout.
bool g_editorInUse = false;
std::unique_ptr<MessageThread> g_other;

// The other program's editor: its process and its top-level window, which moves the focus to
// the edit control given in lParam when it receives moveFocusMessage.
constexpr wchar_t otherEditorClass[] = L"TolvinOtherProgramEditor";
constexpr UINT moveFocusMessage = WM_APP + 7;
// A null hProcess means that no other editor is running; closeOtherEditor() zeroes the structure
// to restore that state.
PROCESS_INFORMATION g_otherEditor{};

LRESULT CALLBACK otherEditorProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == moveFocusMessage) {
        // SetFocus works on windows of the calling thread's own queue, so a test cannot move this
        // focus itself and has to post the request here.
        SetFocus(reinterpret_cast<HWND>(lParam));
        return 0;
    }
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void closeOtherEditor()
{
    if (!g_otherEditor.hProcess)
        return;
    TerminateProcess(g_otherEditor.hProcess, 0);
    // TerminateProcess returns before the process is gone. Without the wait,
    // openOtherProgramEditor() could find the old window, which has the same class name, and take
    // it for the new one.
    WaitForSingleObject(g_otherEditor.hProcess, 5000);
    CloseHandle(g_otherEditor.hProcess);
    CloseHandle(g_otherEditor.hThread);
    g_otherEditor = {};
}

// These keys share their scan code with another key, such as right Ctrl with left Ctrl or an arrow
// with the numeric keypad. The extended flag tells the two apart.
bool isExtended(WORD virtualKey)
{
    switch (virtualKey) {
    case VK_RCONTROL:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_HOME:
    case VK_END:
    case VK_DELETE: return true;
    default: return false;
    }
}

// Returns once the event is queued, not when it has been handled, so callers that depend on the
// effect follow it with settle(). It cannot call settle() itself, since settle() sends its key
// through here.
void sendKey(WORD virtualKey, bool up, ULONG_PTR extra)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
    input.ki.dwFlags =
        (up ? KEYEVENTF_KEYUP : 0) | (isExtended(virtualKey) ? KEYEVENTF_EXTENDEDKEY : 0);
    input.ki.dwExtraInfo = extra;
    EXPECT_EQ(SendInput(1, &input, sizeof(INPUT)), 1u);
}

// Creates the helper thread on first use. The lambdas below read g_other directly, which works
// because each is passed to other().run(), so g_other is set before the lambda runs.
MessageThread& other()
{
    if (!g_other)
        g_other = std::make_unique<MessageThread>();
    return *g_other;
}

} // namespace

int runOtherProgramEditor()
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = otherEditorProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = otherEditorClass;
    RegisterClassExW(&windowClass);
    HWND window =
        CreateWindowExW(0, otherEditorClass, L"Other program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                        0, 400, 200, nullptr, nullptr, instance, nullptr);
    // For a child window the menu argument is the control's id. Ids 1 and 2 are what
    // openOtherProgramEditor() passes to GetDlgItem.
    HWND plain = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 380,
                                 30, window, reinterpret_cast<HMENU>(1), instance, nullptr);
    CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_PASSWORD | ES_AUTOHSCROLL, 0, 40,
                    380, 30, window, reinterpret_cast<HMENU>(2), instance, nullptr);
    SetForegroundWindow(window);
    // Focus goes to the ordinary control last: openOtherProgramEditor() takes that as the sign
    // that both controls exist and the window is ready.
    SetFocus(plain);
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; comparing with > 0 ends the loop on
    // both.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

// Starts this same executable again as a separate process and polls for its window, 1000 times 10
// ms apart, so for about 10 s. On failure it records a test failure and returns the editor with
// whatever was filled in so far.
OtherProgramEditor openOtherProgramEditor()
{
    closeOtherEditor();
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    // The quotes keep a path with spaces as one argument, so the flag arrives as argv[1], where
    // main() looks for it. CreateProcessW may write into the command line, hence a modifiable
    // string.
    std::wstring command = L"\"" + std::wstring(path) + L"\" --other-program-editor";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    OtherProgramEditor editor;
    if (!CreateProcessW(path, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &g_otherEditor)) {
        ADD_FAILURE() << "the other program did not start: " << GetLastError();
        return editor;
    }
    editor.processId = g_otherEditor.dwProcessId;
    // Its window is ready once it is in the foreground with its ordinary edit control focused.
    for (int i = 0; i < 1000; ++i) {
        HWND window = FindWindowW(otherEditorClass, nullptr);
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        // Thread id 0 asks about the foreground thread, whichever process it belongs to; GetFocus
        // would report the calling thread's focus.
        if (window && GetForegroundWindow() == window && GetGUIThreadInfo(0, &info) &&
            info.hwndFocus) {
            editor.plain = GetDlgItem(window, 1);
            editor.password = GetDlgItem(window, 2);
            if (info.hwndFocus == editor.plain)
                return editor;
        }
        Sleep(10);
    }
    ADD_FAILURE() << "the other program's editor did not come to the foreground";
    return editor;
}

// The request is posted, so this returns before the focus has moved. A test that needs the new
// focus has to wait for it.
void focus(const OtherProgramEditor& editor, HWND edit)
{
    PostMessageW(GetParent(editor.plain), moveFocusMessage, 0, reinterpret_cast<LPARAM>(edit));
}

void reset()
{
    closeOtherEditor();
    g_editorInUse = false;
    other().run([] {
        // Releases a clipboard that a failed test left open through otherProgramHoldsClipboard().
        // It has to run on the helper thread, the one that opened it; if nothing is open the call
        // just fails.
        CloseClipboard();
        if (OpenClipboard(g_other->window())) {
            EmptyClipboard();
            CloseClipboard();
        }
    });
    // Keys a failed test left down, and Caps Lock, go back up and off.
    const WORD keys[] = {VK_LSHIFT, VK_RSHIFT, VK_LCONTROL, VK_RCONTROL,
                         VK_LMENU,  VK_RMENU,  VK_LWIN,     VK_RWIN};
    // Bit 0x8000 says the key is down now. For Caps Lock below, the low bit is the toggle state,
    // and a full press is needed to flip it.
    for (WORD key : keys)
        if (GetAsyncKeyState(key) & 0x8000)
            sendKey(key, true, 0);
    if (GetKeyState(VK_CAPITAL) & 1) {
        sendKey(VK_CAPITAL, false, 0);
        sendKey(VK_CAPITAL, true, 0);
    }
}

// The first call creates the window and later calls reuse it, emptied and brought back to the
// foreground. Creation and SetFocus run on the editor's thread, because a window's messages go to
// the thread that created it.
HWND openEditor()
{
    if (!g_editor) {
        g_editor = new Editor;
        g_editor->thread.run([] {
            HINSTANCE instance = GetModuleHandleW(nullptr);
            WNDCLASSEXW windowClass{};
            windowClass.cbSize = sizeof(windowClass);
            windowClass.lpfnWndProc = DefWindowProcW;
            windowClass.hInstance = instance;
            windowClass.lpszClassName = L"TolvinTestEditor";
            RegisterClassExW(&windowClass);
            g_editor->window =
                CreateWindowExW(0, L"TolvinTestEditor", L"Editor", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                0, 0, 400, 300, nullptr, nullptr, instance, nullptr);
            g_editor->edit = CreateWindowExW(
                0, L"EDIT", L"",
                WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, 0, 0, 380,
                260, g_editor->window, nullptr, instance, nullptr);
        });
    }
    g_editor->thread.run([] {
        SetWindowTextW(g_editor->edit, L"");
        SetForegroundWindow(g_editor->window);
        SetFocus(g_editor->edit);
    });
    EXPECT_TRUE(g_editor->edit);
    EXPECT_EQ(GetForegroundWindow(), g_editor->window);
    // Must come before settle(), which would otherwise return without waiting.
    g_editorInUse = true;
    settle();
    return g_editor->edit;
}

// Waits for pending input first, so keys already sent are in the text. WM_GETTEXT counts the
// terminator in the buffer size but not in its result: for "abc" the length is 3, the buffer 4 and
// the copied count 3, which cuts the terminator off again.
std::u16string text(HWND edit)
{
    settle();
    const auto length = static_cast<std::size_t>(SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0));
    std::u16string result(length + 1, u'\0');
    const auto copied = static_cast<std::size_t>(
        SendMessageW(edit, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(result.data())));
    result.resize(copied);
    return result;
}

// The view need not end in a zero, which WM_SETTEXT requires, hence the copy. Equal start and end
// in EM_SETSEL select nothing and put the caret after the text, as if it had just been typed.
void setText(HWND edit, std::u16string_view text)
{
    const std::u16string terminated(text);
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(terminated.c_str()));
    SendMessageW(edit, EM_SETSEL, terminated.size(), terminated.size());
}

void select(HWND edit, std::size_t start, std::size_t end)
{
    SendMessageW(edit, EM_SETSEL, start, end);
}

// Input is handled in order, so once the release of this key arrives, what was sent before it has
// been handled. The editor must have the keyboard focus; otherwise the wait lasts 10 s and the
// test fails.
void settle()
{
    if (!g_editorInUse)
        return;
    // Drops a signal that came too late for an earlier wait that timed out; it would end this wait
    // before the new key arrived.
    ResetEvent(settled());
    sendKey(settleKey, false, settleTag);
    sendKey(settleKey, true, settleTag);
    EXPECT_EQ(WaitForSingleObject(settled(), 10'000), WAIT_OBJECT_0)
        << "the editor's thread did not receive the input";
}

// The key stays down until userKeyUp(), or until reset() if it is one of the modifiers listed
// there. The event carries processInjectedMarker, while the clean-up events of reset() carry 0.
void userKeyDown(WORD virtualKey)
{
    sendKey(virtualKey, false, processInjectedMarker);
    settle();
}

void userKeyUp(WORD virtualKey)
{
    sendKey(virtualKey, true, processInjectedMarker);
    settle();
}

void userKeyPress(WORD virtualKey)
{
    sendKey(virtualKey, false, processInjectedMarker);
    sendKey(virtualKey, true, processInjectedMarker);
    settle();
}

void userClick()
{
    // On the bare desktop in the far corner, away from every test window's caption.
    INPUT click{};
    click.type = INPUT_MOUSE;
    // Absolute coordinates run from 0 to 65535 across the screen whatever its resolution, so this
    // is the bottom right corner.
    click.mi.dx = 65535;
    click.mi.dy = 65535;
    click.mi.dwFlags =
        MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP;
    EXPECT_EQ(SendInput(1, &click, sizeof(INPUT)), 1u);
    settle();
}

// Gives the layout of CF_UNICODETEXT: UTF-16 in memory order with a two-byte terminator. "ab"
// becomes 61 00 62 00 00 00, and empty text becomes 00 00.
std::vector<std::uint8_t> unicodeTextBytes(std::u16string_view text)
{
    const auto* begin = reinterpret_cast<const std::uint8_t*>(text.data());
    std::vector<std::uint8_t> bytes(begin, begin + text.size() * sizeof(char16_t));
    bytes.resize(bytes.size() + sizeof(WCHAR), 0);
    return bytes;
}

// Replaces the clipboard's content with the items in their given order. An item that fails makes
// the result false but does not stop the later ones, so false can still mean a changed clipboard.
bool otherProgramSetsClipboard(const std::vector<ClipboardItem>& items)
{
    bool done = false;
    other().run([&] {
        if (!OpenClipboard(g_other->window())) {
            ADD_FAILURE() << "OpenClipboard " << GetLastError() << " open by "
                          << GetOpenClipboardWindow() << " mine " << g_other->window();
            return;
        }
        EmptyClipboard();
        done = true;
        for (const ClipboardItem& item : items) {
            HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, item.bytes.size());
            void* bytes = memory ? GlobalLock(memory) : nullptr;
            if (!bytes) {
                done = false;
                continue;
            }
            std::memcpy(bytes, item.bytes.data(), item.bytes.size());
            GlobalUnlock(memory);
            // On success the system owns the memory and it must not be freed here; on failure it
            // is still ours.
            if (!SetClipboardData(item.format, memory)) {
                GlobalFree(memory);
                done = false;
            }
        }
        CloseClipboard();
    });
    return done;
}

// The clipboard stays open after this returns, so OpenClipboard fails for other windows until
// otherProgramReleasesClipboard() or reset() closes it on the same thread.
void otherProgramHoldsClipboard()
{
    other().run([] { EXPECT_TRUE(OpenClipboard(g_other->window())); });
}

void otherProgramReleasesClipboard()
{
    other().run([] { CloseClipboard(); });
}

// An empty result means that the clipboard could not be opened or that it lacks the format. The
// handle belongs to the clipboard, so the bytes are copied before CloseClipboard and the handle is
// not freed.
std::vector<std::uint8_t> clipboardData(UINT format)
{
    std::vector<std::uint8_t> result;
    other().run([&] {
        if (!OpenClipboard(g_other->window()))
            return;
        if (HANDLE data = GetClipboardData(format)) {
            if (const void* bytes = GlobalLock(data)) {
                const auto* begin = static_cast<const std::uint8_t*>(bytes);
                // GlobalSize may be larger than the size asked for at allocation, so extra bytes
                // can follow the data.
                result.assign(begin, begin + GlobalSize(data));
                GlobalUnlock(data);
            }
        }
        CloseClipboard();
    });
    return result;
}

std::string machineGuid()
{
    wchar_t value[256] = {};
    DWORD size = sizeof(value);
    // The size is in bytes, not characters. RegGetValueW makes sure the string is terminated,
    // which the loop below relies on; a missing value or one of another type gives an empty
    // result.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                     RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return {};
    std::string utf8;
    for (const wchar_t* c = value; *c; ++c)
        utf8.push_back(static_cast<char>(*c)); // a GUID is ASCII
    return utf8;
}

// Nothing to switch off here: the UiaClient of the wine build already gives its "unavailable"
// answers.
void withoutUiAutomation() {}

} // namespace tolvin::test::desktop
