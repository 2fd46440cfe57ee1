/*
 * Turns mouse button events into calls of one callback. Windows calls the hook procedure on the
 * thread that installed the hook, so a thread-local pointer leads from there to the object. For
 * that reason start and stop belong on the same thread, which has to pump messages. The times of
 * the events also go to the keyboard hook's watchdog.
 */
#include "platform/windows/WinMouseHook.h"

#include "platform/windows/WinKeyboardHook.h"

#include <utility>

namespace {
thread_local tolvin::WinMouseHook* t_instance = nullptr;

bool isButtonMessage(WPARAM message)
{
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP: return true;
    default: return false;
    }
}
} // namespace

namespace platform::windows {

LRESULT CALLBACK mouseHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    tolvin::WinMouseHook* self = t_instance;
    // Done before the button filter, so that moves and wheels count as seen input too.
    if (code >= 0 && lParam)
        noteLowLevelInput(reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam)->time);
    // The callback runs inside the hook, so a slow one holds up mouse input.
    if (code >= 0 && self && self->m_hook && self->m_callback && isButtonMessage(wParam))
        self->m_callback();
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace platform::windows

namespace tolvin {

WinMouseHook::~WinMouseHook()
{
    stop();
    m_callback = nullptr;
}

void WinMouseHook::setCallback(std::function<void()> callback)
{
    m_callback = std::move(callback);
}

bool WinMouseHook::start()
{
    if (m_hook)
        return true;
    t_instance = this;
    m_hook = SetWindowsHookExW(WH_MOUSE_LL, platform::windows::mouseHookProc,
                               GetModuleHandleW(nullptr), 0);
    if (!m_hook) {
        t_instance = nullptr;
        return false;
    }
    return true;
}

void WinMouseHook::stop()
{
    if (m_hook) {
        UnhookWindowsHookEx(m_hook);
        m_hook = nullptr;
    }
    if (t_instance == this)
        t_instance = nullptr;
}

bool WinMouseHook::isRunning() const
{
    return m_hook != nullptr;
}

} // namespace tolvin
