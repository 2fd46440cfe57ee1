#include "platform/windows/WinKeyboardHook.h"

#include "platform/InputMarkers.h"
#include "platform/windows/KeyboardInput.h"
#include "platform/windows/OwnerThread.h"

#include <wtsapi32.h>

#include <chrono>
#include <cstdio>
#include <utility>

namespace {

// Process-wide hook state (one keyboard hook per process). Read and written by the hook
// procedure without a lock.
std::atomic<bool> g_held[8];
std::atomic<bool> g_capsLockOn{false};
std::atomic<std::uint8_t> g_pendingReleaseMask{0};
std::atomic<bool> g_ignoreInjected{false};
std::atomic<int> g_runningHooks{0};

// The time of the last input event a hook of this process saw.
std::atomic<DWORD> g_lastSeenInput{0};

thread_local tolvin::WinKeyboardHook* t_instance = nullptr;

constexpr wchar_t monitorClassName[] = L"TolvinSessionMonitorWindow";
constexpr wchar_t monitorTitle[] = L"Tolvin Session Monitor";
constexpr UINT_PTR restartTimerId = 1;
constexpr UINT restartDelayMs = 2000;
constexpr UINT_PTR watchdogTimerId = 2;

struct ModifierKey
{
    WORD virtualKey;
    bool extended;
};
constexpr ModifierKey modifierKeys[8] = {
    {VK_LCONTROL, false}, {VK_RCONTROL, false}, {VK_LMENU, true}, {VK_RMENU, true},
    {VK_LSHIFT, false},   {VK_RSHIFT, false},   {VK_LWIN, true},  {VK_RWIN, true},
};

bool asyncDown(int virtualKey)
{
    return (GetAsyncKeyState(virtualKey) & 0x8000) != 0;
}

INPUT keyUpRecord(WORD virtualKey, bool extended)
{
    return platform::windows::keyboardInput(
        virtualKey, 0, KEYEVENTF_KEYUP | (extended ? KEYEVENTF_EXTENDEDKEY : 0),
        tolvin::ownInputMarker);
}

} // namespace

namespace platform::windows {

int modifierIndex(unsigned virtualKey)
{
    for (int i = 0; i < 8; ++i)
        if (modifierKeys[i].virtualKey == virtualKey)
            return i;
    return -1;
}

bool readAcceptInjectedEnvironment()
{
    char buffer[8] = {};
    const DWORD result = GetEnvironmentVariableA("TOLVIN_ACCEPT_INJECTED", buffer, sizeof(buffer));
    // A value that does not fit returns the size it needs and leaves the buffer undefined.
    return result != 0 && result < sizeof(buffer) && buffer[0] == '1';
}

bool acceptInjectedFromEnvironment()
{
    static const bool accept = readAcceptInjectedEnvironment();
    return accept;
}

std::optional<std::uint8_t> heldModifierMask()
{
    if (g_runningHooks.load() == 0)
        return std::nullopt;
    std::uint8_t mask = 0;
    for (int i = 0; i < 8; ++i)
        if (g_held[i].load())
            mask = static_cast<std::uint8_t>(mask | (1u << i));
    return static_cast<std::uint8_t>(mask & ~g_pendingReleaseMask.load());
}

void noteLowLevelInput(DWORD time)
{
    g_lastSeenInput.store(time, std::memory_order_relaxed);
}

LRESULT CALLBACK keyboardHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code >= 0 && lParam)
        noteLowLevelInput(reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam)->time);
    tolvin::WinKeyboardHook* self = t_instance;
    if (code < 0 || !self || !self->m_hook)
        return CallNextHookEx(nullptr, code, wParam, lParam);
    return self->handleEvent(code, wParam, lParam);
}

LRESULT CALLBACK sessionMonitorWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (runSentWork(message, lParam))
        return 1;
    if (message == WM_WTSSESSION_CHANGE && wParam == WTS_SESSION_UNLOCK && t_instance &&
        t_instance->isRunning()) {
        t_instance->handleSessionUnlock();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace platform::windows

namespace tolvin {

WinKeyboardHook::~WinKeyboardHook()
{
    stop();
    m_callback = nullptr;
    std::lock_guard<std::mutex> lock(m_completionMutex);
    m_pendingCompletion = nullptr;
}

void WinKeyboardHook::setCallback(KeyCallback callback)
{
    m_callback = std::move(callback);
}

bool WinKeyboardHook::start()
{
    if (m_hook)
        return true;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!m_monitorWindow) {
        // Without the window the hook still runs, only without lock-and-unlock handling.
        m_monitorWindow = platform::windows::createMessageWindow(
            monitorClassName, platform::windows::sessionMonitorWndProc, monitorTitle);
        if (m_monitorWindow)
            WTSRegisterSessionNotification(m_monitorWindow, NOTIFY_FOR_THIS_SESSION);
    }
    g_capsLockOn.store((GetKeyState(VK_CAPITAL) & 0x0001) != 0);
    for (int i = 0; i < 8; ++i)
        g_held[i].store((GetKeyState(modifierKeys[i].virtualKey) & 0x8000) != 0);
    t_instance = this;
    m_ownerThread = GetCurrentThreadId();
    m_hook = SetWindowsHookExW(WH_KEYBOARD_LL, platform::windows::keyboardHookProc, instance, 0);
    if (!m_hook) {
        t_instance = nullptr;
        return false;
    }
    g_runningHooks.fetch_add(1);
    platform::windows::noteLowLevelInput(GetTickCount());
    if (m_monitorWindow)
        SetTimer(m_monitorWindow, watchdogTimerId, platform::windows::hookWatchdogPeriodMs,
                 watchdogTimerProc);
    return true;
}

void CALLBACK WinKeyboardHook::watchdogTimerProc(HWND, UINT, UINT_PTR, DWORD)
{
    if (WinKeyboardHook* self = t_instance)
        self->checkHookAlive();
}

void WinKeyboardHook::checkHookAlive()
{
    if (!m_hook)
        return;
    LASTINPUTINFO info{};
    info.cbSize = sizeof(info);
    if (!GetLastInputInfo(&info))
        return;
    const DWORD seen = g_lastSeenInput.load(std::memory_order_relaxed);
    const DWORD now = GetTickCount();
    // Input reached the desktop after the last event the hooks saw; once that has gone on for
    // the grace period, the hook is gone.
    if (static_cast<LONG>(info.dwTime - seen) <= 0) {
        m_unseenSince.reset();
        return;
    }
    if (!m_unseenSince)
        m_unseenSince = now;
    if (now - *m_unseenSince < platform::windows::hookWatchdogGraceMs)
        return;
    std::fprintf(stderr,
                 "[WinKeyboardHook] event=hookLost unseenMs=%lu action=reinstall\n",
                 static_cast<unsigned long>(now - *m_unseenSince));
    m_unseenSince.reset();
    UnhookWindowsHookEx(m_hook); // fails harmlessly: Windows has removed it already
    m_hook = SetWindowsHookExW(WH_KEYBOARD_LL, platform::windows::keyboardHookProc,
                               GetModuleHandleW(nullptr), 0);
    platform::windows::noteLowLevelInput(info.dwTime);
    if (!m_hook) {
        g_runningHooks.fetch_sub(1);
        std::fprintf(stderr, "[WinKeyboardHook] event=hookReinstallFailed error=%lu\n",
                     static_cast<unsigned long>(GetLastError()));
    }
}

void WinKeyboardHook::stop()
{
    // The hook, the window and its timer belong to the thread that started the hook: they are
    // removed there. When that thread is gone, they went with it.
    if (m_monitorWindow && m_ownerThread != GetCurrentThreadId() &&
        platform::windows::runOnWindowThread(m_monitorWindow, [this] { stopOnOwnerThread(); }))
        return;
    stopOnOwnerThread();
}

void WinKeyboardHook::stopOnOwnerThread()
{
    if (m_hook) {
        UnhookWindowsHookEx(m_hook);
        m_hook = nullptr;
        g_runningHooks.fetch_sub(1);
    }
    if (m_monitorWindow) {
        KillTimer(m_monitorWindow, watchdogTimerId);
        WTSUnRegisterSessionNotification(m_monitorWindow);
        DestroyWindow(m_monitorWindow);
        m_monitorWindow = nullptr;
    }
    if (t_instance == this)
        t_instance = nullptr;
}

bool WinKeyboardHook::isRunning() const
{
    return m_hook != nullptr;
}

void WinKeyboardHook::setIgnoreInjectedInput(bool ignore)
{
    g_ignoreInjected.store(ignore);
}

void WinKeyboardHook::syncPlatformState() {}

LRESULT WinKeyboardHook::handleEvent(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    const bool injected = (info->flags & LLKHF_INJECTED) != 0;
    const bool keyUp = wParam == WM_KEYUP || wParam == WM_SYSKEYUP;
    if (injected && info->dwExtraInfo == restoreModifierMarker) {
        // Pressed again only while the user still holds it: a key-up of the user's that came
        // first must not be undone.
        const int index = platform::windows::modifierIndex(info->vkCode);
        if (index >= 0 && !keyUp &&
            (!g_held[index].load() || (g_pendingReleaseMask.load() & (1u << index)) != 0))
            return 1;
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    KeyOrigin origin = KeyOrigin::Typed;
    if (injected && info->dwExtraInfo == replayMarker)
        origin = KeyOrigin::Replayed;
    else if (injected && info->dwExtraInfo == stepSignalMarker && info->vkCode == VK_F24)
        origin = KeyOrigin::StepSignal;
    if (injected && origin == KeyOrigin::Typed) {
        if (keyUp && info->vkCode == VK_F24) {
            // The barrier: whatever was injected before it has passed the hook.
            std::lock_guard<std::mutex> lock(m_completionMutex);
            std::function<void()> completion = std::move(m_pendingCompletion);
            m_pendingCompletion = nullptr;
            if (completion)
                completion();
            return 1;
        }
        if (info->dwExtraInfo != processInjectedMarker &&
            (!platform::windows::acceptInjectedFromEnvironment() || g_ignoreInjected.load()))
            return CallNextHookEx(nullptr, code, wParam, lParam);
    }

    const bool keyDown = wParam == WM_KEYDOWN || wParam == WM_SYSKEYDOWN;
    const auto virtualKey = static_cast<std::uint16_t>(info->vkCode & 0xFFFF);
    // A replayed Caps Lock was counted when the user pressed it.
    if (keyDown && virtualKey == VK_CAPITAL && origin == KeyOrigin::Typed)
        g_capsLockOn.store(!g_capsLockOn.load());

    // The program's own synthetic input (its modifier releases among it) carries the marker and
    // never changes the tracked state; every other modifier event is the key's real state, a
    // key-up arriving right after a synthetic release included.
    const bool ownInput = (injected && origin != KeyOrigin::Typed) ||
                          info->dwExtraInfo == ownInputMarker;
    const int index = platform::windows::modifierIndex(virtualKey);
    if (index >= 0 && !ownInput) {
        g_held[index].store(keyDown);
        if (!keyDown)
            g_pendingReleaseMask.fetch_and(static_cast<std::uint8_t>(~(1u << index)));
    }

    const std::uint8_t pendingMask = g_pendingReleaseMask.load();
    struct Group
    {
        bool raw;
        bool effective;
    };
    auto group = [&](int left, int right, bool ownGroup, int genericA, int genericB) {
        bool raw = g_held[left].load() || g_held[right].load();
        if (!raw && !ownGroup)
            raw = asyncDown(genericA) || (genericB != 0 && asyncDown(genericB));
        const bool pending = (pendingMask & ((1u << left) | (1u << right))) != 0;
        return Group{raw, raw && !pending};
    };
    const Group shift =
        group(4, 5, virtualKey == VK_LSHIFT || virtualKey == VK_RSHIFT || virtualKey == VK_SHIFT,
              VK_SHIFT, 0);
    const Group ctrl = group(
        0, 1, virtualKey == VK_LCONTROL || virtualKey == VK_RCONTROL || virtualKey == VK_CONTROL,
        VK_CONTROL, 0);
    const Group alt =
        group(2, 3, virtualKey == VK_LMENU || virtualKey == VK_RMENU || virtualKey == VK_MENU,
              VK_MENU, 0);
    const Group win = group(6, 7, virtualKey == VK_LWIN || virtualKey == VK_RWIN, VK_LWIN, VK_RWIN);
    const bool altFlag = (info->flags & LLKHF_ALTDOWN) != 0;

    const KeyEvent event{virtualKey,
                         static_cast<std::uint16_t>(info->scanCode & 0xFFFF),
                         keyDown,
                         shift.effective,
                         ctrl.effective,
                         alt.effective || altFlag,
                         win.effective,
                         g_capsLockOn.load(),
                         shift.raw,
                         ctrl.raw,
                         alt.raw || altFlag,
                         win.raw,
                         true,
                         (info->flags & LLKHF_EXTENDED) != 0,
                         origin};
    if (m_callback && m_callback(event))
        return 1;
    if (origin == KeyOrigin::StepSignal)
        return 1; // never reaches a program, also without a callback
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void WinKeyboardHook::handleSessionUnlock()
{
    for (auto& held : g_held)
        held.store(false);
    g_pendingReleaseMask.store(0);
    SetTimer(m_monitorWindow, restartTimerId, restartDelayMs, restartTimerProc);
}

void CALLBACK WinKeyboardHook::restartTimerProc(HWND hwnd, UINT, UINT_PTR id, DWORD)
{
    KillTimer(hwnd, id);
    // The hook may have been dropped while the workstation was locked: install it anew.
    if (WinKeyboardHook* self = t_instance) {
        self->stop();
        self->start();
    }
}

void WinKeyboardHook::releaseHeldModifiers()
{
    std::vector<INPUT> inputs;
    {
        std::lock_guard<std::mutex> lock(m_modifierMutex);
        for (int i = 0; i < 8; ++i) {
            if (!g_held[i].load()) {
                // Let go by the user, but the key-up is held back behind a deferred step or a
                // hotkey action and the key is still down for the programs: Shift and Ctrl go up
                // now (the program's keys must not act with them); the user's held key-up
                // follows later. Alt and Win alone would open menus and stay.
                const ModifierKey& key = modifierKeys[i];
                const bool altOrWin = key.virtualKey == VK_LMENU || key.virtualKey == VK_RMENU ||
                                      key.virtualKey == VK_LWIN || key.virtualKey == VK_RWIN;
                if (!altOrWin && asyncDown(key.virtualKey))
                    inputs.push_back(keyUpRecord(key.virtualKey, key.extended));
                continue;
            }
            // The user's key-up may reach the hook at any moment: the pending bit is set first
            // and taken back when the key turns out released already, so a key-up the hook
            // handles meanwhile is never left behind a pending bit.
            const auto bit = static_cast<std::uint8_t>(1u << i);
            g_pendingReleaseMask.fetch_or(bit);
            if (!g_held[i].load()) {
                g_pendingReleaseMask.fetch_and(static_cast<std::uint8_t>(~bit));
                continue;
            }
            const ModifierKey& key = modifierKeys[i];
            inputs.push_back(keyUpRecord(key.virtualKey, key.extended));
            // A released Alt stays released (a held Alt would open menus); Ctrl, Shift and Win
            // stay held, as pending releases, until the user's own key-up.
            if (key.virtualKey == VK_LMENU || key.virtualKey == VK_RMENU)
                g_held[i].store(false);
        }
    }
    if (!inputs.empty())
        SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void WinKeyboardHook::restoreHeldModifiers()
{
    std::vector<INPUT> inputs;
    {
        std::lock_guard<std::mutex> lock(m_modifierMutex);
        for (int i = 0; i < 8; ++i) {
            const auto bit = static_cast<std::uint8_t>(1u << i);
            if (!(g_pendingReleaseMask.load() & bit))
                continue;
            g_pendingReleaseMask.fetch_and(static_cast<std::uint8_t>(~bit));
            // Released by the user meanwhile: nothing to press again.
            if (!g_held[i].load())
                continue;
            const ModifierKey& key = modifierKeys[i];
            inputs.push_back(platform::windows::keyboardInput(
                key.virtualKey, 0, key.extended ? KEYEVENTF_EXTENDEDKEY : 0,
                restoreModifierMarker));
        }
    }
    if (!inputs.empty())
        SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void WinKeyboardHook::resetModifierTracking()
{
    g_pendingReleaseMask.store(0);
}

UINT WinKeyboardHook::sendBarrierKey()
{
    INPUT barrier = keyUpRecord(VK_F24, false);
    return SendInput(1, &barrier, sizeof(INPUT));
}

void WinKeyboardHook::waitForModifiersReleased()
{
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(m_completionMutex);
        m_pendingCompletion = [this, &done] {
            done = true; // runs on the hook thread with the completion mutex held
            m_completionCondition.notify_all();
        };
    }
    if (sendBarrierKey() == 1) {
        std::unique_lock<std::mutex> lock(m_completionMutex);
        m_completionCondition.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; });
    }
    std::lock_guard<std::mutex> lock(m_completionMutex);
    m_pendingCompletion = nullptr;
}

void WinKeyboardHook::runAfterInjectedInput(std::function<void()> completion)
{
    if (!completion)
        return;
    {
        std::lock_guard<std::mutex> lock(m_completionMutex);
        m_pendingCompletion = completion;
    }
    if (sendBarrierKey() != 1) {
        {
            std::lock_guard<std::mutex> lock(m_completionMutex);
            m_pendingCompletion = nullptr;
        }
        completion();
    }
}

void WinKeyboardHook::setAuxCallback(KeyCallback) {}

void WinKeyboardHook::clearCallbacks()
{
    setCallback({});
    setAuxCallback({});
}

} // namespace tolvin
