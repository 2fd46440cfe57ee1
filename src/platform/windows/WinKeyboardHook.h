#pragma once

#include "platform/IKeyboardHook.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::windows {

// Index of the eight modifier keys (left/right Ctrl, Alt, Shift, Win, in that order); -1 for
// every other key, the generic VK_SHIFT, VK_CONTROL and VK_MENU included.
int modifierIndex(unsigned virtualKey);

// Whether injected input of other programs is processed: TOLVIN_ACCEPT_INJECTED begins with '1'
// and fits in 8 bytes. Read once per process.
bool acceptInjectedFromEnvironment();
// The same test, read from the environment at every call.
bool readAcceptInjectedEnvironment();

// The time (GetTickCount clock) of an input event a low-level hook of this process saw; the
// mouse hook reports its events here too, so that the keyboard hook's watchdog knows which input
// reached the process.
void noteLowLevelInput(DWORD time);

// Bit i (modifierIndex order): the user holds that modifier and the program has not let it go
// for an action; nothing when no keyboard hook runs in this process.
std::optional<std::uint8_t> heldModifierMask();

// How long input may go unseen by the hooks before the keyboard hook is taken for removed by
// Windows and installed again, and how often that is checked.
inline constexpr DWORD hookWatchdogGraceMs = 3000;
inline constexpr UINT hookWatchdogPeriodMs = 1000;

LRESULT CALLBACK keyboardHookProc(int code, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK sessionMonitorWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace platform::windows

namespace tolvin {

// The low-level keyboard hook (WH_KEYBOARD_LL) on the input thread. Tracks the modifiers and
// Caps Lock itself, applies the injected-input policy, releases held modifiers before the
// program types and offers a barrier key (an injected F24 key-up) to learn that the program's
// own input has passed. A message-only window on the same thread re-installs the hook 2 s after
// the workstation is unlocked, and once a second checks that the hook is still alive: Windows
// removes a hook that overran LowLevelHooksTimeout without notice, so input that arrived
// (GetLastInputInfo) while the hooks saw nothing for a few seconds installs it again.
class WinKeyboardHook final : public IKeyboardHook
{
public:
    WinKeyboardHook() = default;
    ~WinKeyboardHook() override;
    WinKeyboardHook(const WinKeyboardHook&) = delete;
    WinKeyboardHook& operator=(const WinKeyboardHook&) = delete;

    void setCallback(KeyCallback callback) override;
    bool start() override;
    void stop() override;
    bool isRunning() const override;
    void setIgnoreInjectedInput(bool ignore) override;
    void syncPlatformState() override;
    void releaseHeldModifiers() override;
    void restoreHeldModifiers() override;
    void resetModifierTracking() override;
    void waitForModifiersReleased() override;
    void runAfterInjectedInput(std::function<void()> completion) override;
    void setAuxCallback(KeyCallback callback) override;
    void clearCallbacks() override;

private:
    friend LRESULT CALLBACK platform::windows::keyboardHookProc(int, WPARAM, LPARAM);
    friend LRESULT CALLBACK platform::windows::sessionMonitorWndProc(HWND, UINT, WPARAM, LPARAM);
    static void CALLBACK restartTimerProc(HWND hwnd, UINT message, UINT_PTR id, DWORD time);
    static void CALLBACK watchdogTimerProc(HWND hwnd, UINT message, UINT_PTR id, DWORD time);
    void checkHookAlive();

    LRESULT handleEvent(int code, WPARAM wParam, LPARAM lParam);
    void stopOnOwnerThread();
    void handleSessionUnlock();
    UINT sendBarrierKey();

    HHOOK m_hook = nullptr;
    HWND m_monitorWindow = nullptr;
    DWORD m_ownerThread = 0; // the thread that started the hook
    // The watchdog's first sight of input the hooks did not see (owner thread).
    std::optional<DWORD> m_unseenSince;
    KeyCallback m_callback;
    std::function<void()> m_pendingCompletion;
    std::mutex m_completionMutex;
    std::condition_variable m_completionCondition;
    // Keeps releases asked for from several threads apart.
    std::mutex m_modifierMutex;
};

} // namespace tolvin
