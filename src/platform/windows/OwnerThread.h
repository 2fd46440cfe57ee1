#pragma once

#include <windows.h>

#include <functional>

namespace platform::windows {

// Windows, hooks, WinEvent hooks and timers belong to the thread that made them: only it may
// destroy or remove them. This sends work to such a thread through one of its windows.

// The message that carries work (lParam: a const std::function<void()>*); a window procedure
// hands it to runSentWork.
inline constexpr UINT runWorkMessage = WM_APP + 0x2A;

// In a window procedure: runs the work of a runWorkMessage. True when the message was one.
bool runSentWork(UINT message, LPARAM lParam);

// Runs `work` on the thread of `window` and waits for it: at once when that is the calling
// thread, else through a sent message (at most `timeoutMs`, and not at all when that thread
// does not answer). False when it did not run: the window (with its thread) is gone, or the
// thread did not answer.
bool runOnWindowThread(HWND window, const std::function<void()>& work, UINT timeoutMs = 5000);

// A message-only window of the calling thread with the window class `className` (registered
// on first use) and `procedure`; null on failure. Destroy it on the same thread.
HWND createMessageWindow(const wchar_t* className, WNDPROC procedure, const wchar_t* title = L"");

// A message-only window of the calling thread whose procedure runs sent work; null on failure.
// Destroy it on the same thread.
HWND createWorkWindow();

} // namespace platform::windows
