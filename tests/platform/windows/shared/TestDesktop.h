#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The desktop that the Windows layer's shared test bodies run on. Two runners implement it:
// winsim (WinsimDesktop.cpp, through winsim's control surface) and a real Win32 under wine
// (tests/wine/Win32Desktop.cpp, through real windows and a helper thread standing in for other
// programs). The tests themselves call the Windows layer and plain Win32 only.
namespace tolvin::test::desktop {

// `text`'s UTF-16 units as a wide string (whose WCHAR is wider than a unit on winsim).
inline std::wstring wide(std::u16string_view text)
{
    return std::wstring(text.begin(), text.end());
}

// A fresh desktop for the next test: no editor, an empty clipboard nobody holds.
void reset();

// A top-level window with an empty multi-line edit control, in the foreground with the keyboard
// focus; its thread handles its input. On wine it is one window of this process kept for every
// test; on winsim a simulated program's.
HWND openEditor();
// A window of another process with an ordinary and a password edit control (single-line), in
// the foreground with the ordinary one focused. The focus moves between them with focus().
struct OtherProgramEditor
{
    HWND plain = nullptr;
    HWND password = nullptr;
    DWORD processId = 0;
};
OtherProgramEditor openOtherProgramEditor();
void focus(const OtherProgramEditor& editor, HWND edit);

// The edit control's text once the input sent so far has been handled (WM_GETTEXT on wine).
std::u16string text(HWND edit);
void setText(HWND edit, std::u16string_view text);
// Selects the units [start, end) of the edit control's text.
void select(HWND edit, std::size_t start, std::size_t end);

// Waits until the input sent so far has passed the hooks and reached its window.
void settle();

// A key a program sends with SendInput, `extra` as its extra information; settled.
inline void injectKey(WORD virtualKey, bool up, ULONG_PTR extra)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    input.ki.dwExtraInfo = extra;
    ASSERT_EQ(SendInput(1, &input, sizeof(INPUT)), 1u);
    settle();
}

// A key as the user presses it. On winsim a physical key. wine's SendInput marks every event
// LLKHF_INJECTED, so there it is a key sent with the marker that asks the program to treat it
// as typed (processInjectedMarker), with its scan code and extended flag.
void userKeyDown(WORD virtualKey);
void userKeyUp(WORD virtualKey);
void userKeyPress(WORD virtualKey);
// A click of the left mouse button by the user (injected on wine), handed to the low-level
// hooks before this returns.
void userClick();

// Another program's use of the clipboard: it replaces the contents with `items`; it opens the
// clipboard and keeps it open until released.
struct ClipboardItem
{
    UINT format;
    std::vector<std::uint8_t> bytes;
};
// The bytes of CF_UNICODETEXT for `text`: its units as WCHARs with a terminating zero.
std::vector<std::uint8_t> unicodeTextBytes(std::u16string_view text);
bool otherProgramSetsClipboard(const std::vector<ClipboardItem>& items);
void otherProgramHoldsClipboard();
void otherProgramReleasesClipboard();

// The bytes of one format on the clipboard, read as another program would; empty when the format
// is missing. Windows may round a memory block up, so the size can exceed what was stored.
std::vector<std::uint8_t> clipboardData(UINT format);

// The computer's MachineGuid (HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Cryptography): set to a
// fixed value on winsim, the prefix's own on wine (empty when there is none).
std::string machineGuid();
// UI Automation cannot be used for the rest of the test (on wine it never can).
void withoutUiAutomation();

} // namespace tolvin::test::desktop
