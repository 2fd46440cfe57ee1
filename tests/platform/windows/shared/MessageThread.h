#pragma once

#include "platform/windows/OwnerThread.h"

#include <windows.h>

#include <functional>
#include <future>
#include <thread>

namespace tolvin::test {

// A thread running a plain Win32 message loop, as the program's input thread does: hooks
// installed by work run on it are called while it waits in GetMessageW. `filter` sees every
// message first and drops it by returning true. Pure Win32, so it serves the winsim and the wine
// runs alike.
class MessageThread
{
public:
    explicit MessageThread(std::function<bool(const MSG&)> filter = {})
        : m_filter(std::move(filter))
    {
        std::promise<HWND> ready;
        std::future<HWND> window = ready.get_future();
        m_thread = std::thread([this, &ready] {
            HWND work = platform::windows::createWorkWindow();
            ready.set_value(work);
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                if (m_filter && m_filter(msg))
                    continue;
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            DestroyWindow(work);
        });
        m_window = window.get();
        m_id = m_window ? GetWindowThreadProcessId(m_window, nullptr) : 0;
    }
    ~MessageThread()
    {
        PostMessageW(m_window, WM_QUIT, 0, 0);
        m_thread.join();
    }
    MessageThread(const MessageThread&) = delete;
    MessageThread& operator=(const MessageThread&) = delete;

    // Runs `work` on the thread and waits for it. The wait answers messages sent to the
    // caller's windows meanwhile (EmptyClipboard on the thread sends WM_DESTROYCLIPBOARD to the
    // previous owner, which may be the caller's), so it is a plain SendMessageW.
    void run(const std::function<void()>& work)
    {
        SendMessageW(m_window, platform::windows::runWorkMessage, 0,
                     reinterpret_cast<LPARAM>(&work));
    }
    DWORD id() const { return m_id; }
    // The thread's message-only window.
    HWND window() const { return m_window; }

private:
    std::function<bool(const MSG&)> m_filter;
    std::thread m_thread;
    HWND m_window = nullptr;
    DWORD m_id = 0;
};

} // namespace tolvin::test
