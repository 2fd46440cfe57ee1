#pragma once

#include <windows.h>

namespace platform::windows {

// One keyboard record for SendInput: the key, its scan code, the KEYEVENTF_* flags and the
// extra information the program's own hook recognises it by (0 for plain typing).
inline INPUT keyboardInput(WORD virtualKey, WORD scanCode, DWORD flags, ULONG_PTR extraInfo)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.wScan = scanCode;
    input.ki.dwFlags = flags;
    input.ki.time = 0;
    input.ki.dwExtraInfo = extraInfo;
    return input;
}

} // namespace platform::windows
