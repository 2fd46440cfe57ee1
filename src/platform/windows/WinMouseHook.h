#pragma once

#include "platform/IMouseHook.h"

#include <windows.h>

#include <functional>

namespace platform::windows {
LRESULT CALLBACK mouseHookProc(int code, WPARAM wParam, LPARAM lParam);
}

namespace tolvin {

// The low-level mouse hook (WH_MOUSE_LL) on the input thread: calls the callback for every
// button down and up (left, right, middle, X); moves, wheels and double-click messages call
// nothing. Input is always passed on.
class WinMouseHook final : public IMouseHook
{
public:
    WinMouseHook() = default;
    ~WinMouseHook() override;
    WinMouseHook(const WinMouseHook&) = delete;
    WinMouseHook& operator=(const WinMouseHook&) = delete;

    void setCallback(std::function<void()> callback) override;
    bool start() override;
    void stop() override;
    bool isRunning() const override;

private:
    friend LRESULT CALLBACK platform::windows::mouseHookProc(int, WPARAM, LPARAM);

    HHOOK m_hook = nullptr;
    std::function<void()> m_callback;
};

} // namespace tolvin
