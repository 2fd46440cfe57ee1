#pragma once

#include "platform/IFocusMonitor.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::windows {

class UiaClient;

void CALLBACK winEventProc(HWINEVENTHOOK hook, DWORD event, HWND hwnd, LONG objectId, LONG childId,
                           DWORD eventThread, DWORD eventTime);

// Whether the control of a focus event is a password or credential field: an ES_PASSWORD style
// or a password character, a class name containing "PASSWORD", "Password" or "Credential", UI
// Automation's IsPassword on the focused element (when `automation` is given), or MSAA's
// protected state. Call it on a thread in a COM apartment.
bool isSecureFocusTarget(HWND window, LONG objectId, LONG childId, const UiaClient* automation);
// MSAA's STATE_SYSTEM_PROTECTED of the event's object; false on any failure.
bool queryMsaaProtected(HWND window, LONG objectId, LONG childId);

} // namespace platform::windows

namespace tolvin {

// Follows the foreground window and the focus of every other program through two
// out-of-context WinEvent hooks on the thread that starts it (the GUI thread). Focus events are
// examined on a worker thread of its own (UI Automation and MSAA in a multithreaded apartment);
// a burst of them collapses into the latest. The callback is raised on the GUI thread when
// another window comes to the foreground, and on the worker when the focus enters a secure
// field.
class WinFocusMonitor final : public IFocusMonitor
{
public:
    WinFocusMonitor() = default;
    ~WinFocusMonitor() override;
    WinFocusMonitor(const WinFocusMonitor&) = delete;
    WinFocusMonitor& operator=(const WinFocusMonitor&) = delete;

    void setFocusChangedCallback(std::function<void()> callback) override;
    void setAuxCallback(std::function<void()> callback) override;
    bool start() override;
    void stop() override;
    bool isRunning() const override;
    bool isSecureFieldFocused() const override;
    std::string foregroundProcessPath() const override;
    std::uint64_t focusedWindowId() const override;
    std::uint32_t focusedProcessId() const override;

private:
    friend void CALLBACK platform::windows::winEventProc(HWINEVENTHOOK, DWORD, HWND, LONG, LONG,
                                                         DWORD, DWORD);

    struct FocusEvent
    {
        HWND window = nullptr;
        LONG objectId = 0;
        LONG childId = 0;
    };

    void handleEvent(DWORD event, HWND window, LONG objectId, LONG childId);
    void stopOnOwnerThread();
    void workerMain();
    void stopWorker();
    void raiseFocusChanged();

    HWND m_ownerWindow = nullptr; // on the thread that started it, for stops from other threads
    DWORD m_ownerThread = 0;
    HWINEVENTHOOK m_foregroundHook = nullptr;
    HWINEVENTHOOK m_focusHook = nullptr;
    std::function<void()> m_callback;
    std::mutex m_callbackMutex;
    HWND m_lastForeground = nullptr;
    std::mutex m_queueMutex;
    std::condition_variable m_queueCondition;
    bool m_pending = false;
    FocusEvent m_pendingEvent;
    bool m_stop = false;
    std::thread m_worker;
    std::atomic<bool> m_secureFieldFocused{false};
};

} // namespace tolvin
