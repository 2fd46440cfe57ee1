/*
 * Answers three questions about keyboard input from Windows itself, reading the state afresh at
 * each call and keeping none between calls.
 */
#include "platform/windows/WinLayoutDetector.h"

#include <windows.h>

namespace tolvin {

LanguageToggleHotkey WinLayoutDetector::languageToggleHotkey()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Keyboard Layout\\Toggle", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return LanguageToggleHotkey::AltShift;
    WCHAR buffer[32 / sizeof(WCHAR)] = {};
    DWORD type = 0;
    DWORD size = sizeof(buffer);
    // A value longer than the 32-byte buffer makes the query fail, so it ends in the same AltShift
    // answer as a missing value or another type.
    const LSTATUS status = RegQueryValueExW(key, L"Language Hotkey", nullptr, &type,
                                            reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ || size < sizeof(WCHAR))
        return LanguageToggleHotkey::AltShift;
    switch (buffer[0]) {
    case L'2': return LanguageToggleHotkey::CtrlShift;
    case L'3': return LanguageToggleHotkey::None;
    default: return LanguageToggleHotkey::AltShift;
    }
}

bool WinLayoutDetector::isRussianLayoutActive()
{
    // The low word of a layout handle holds its language; 0x0419 reduces to the primary language
    // 0x19, Russian.
    return PRIMARYLANGID(LOWORD(GetKeyboardLayout(0))) == 0x19;
}

bool WinLayoutDetector::isKeyDown(int virtualKey)
{
    return (GetAsyncKeyState(virtualKey) & 0x8000) != 0;
}

} // namespace tolvin
