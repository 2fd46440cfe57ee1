/*
 * Keeps track of the foreground window and of whether the focused control takes a password.
 * winEventProc finds the running monitor through a thread-local pointer and passes it each hook
 * event. handleEvent settles foreground events at once, while focus events go into a one-slot
 * queue under m_queueMutex, from which workerMain takes them for the slower checks of
 * isSecureFocusTarget. Both threads write the verdict to the atomic m_secureFieldFocused. Hooks
 * and window are tied to the thread that called start(), so stop() first tries to run its cleanup
 * there.
 */
#include "platform/windows/WinFocusMonitor.h"

#include "platform/windows/ComApartment.h"
#include "platform/windows/ComPtr.h"
#include "platform/windows/OwnerThread.h"
#include "platform/windows/UiaClient.h"
#include "platform/windows/WideText.h"

#include <oleacc.h>

#include <memory>
#include <string_view>
#include <utility>

namespace {

// The monitor started on this thread; the WinEvent procedure runs here.
thread_local tolvin::WinFocusMonitor* t_runningMonitor = nullptr;

constexpr int classNameCapacity = 256;
constexpr UINT messageTimeoutMs = 100;

bool classMarksSecureField(HWND window)
{
    WCHAR name[classNameCapacity] = {};
    const int length = GetClassNameW(window, name, classNameCapacity);
    // GetClassNameW returns 0 on failure, as for a null or destroyed window; that counts as no
    // match.
    if (length <= 0)
        return false;
    const std::wstring_view className(name, static_cast<std::size_t>(length));
    // The search is case-sensitive: "MyPasswordBox" matches "Password", while "passwordbox"
    // matches none of the three.
    for (std::wstring_view marker : {L"PASSWORD", L"Password", L"Credential"})
        if (className.find(marker) != std::wstring_view::npos)
            return true;
    return false;
}

} // namespace

namespace platform::windows {

void CALLBACK winEventProc(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG objectId, LONG childId,
                           DWORD, DWORD)
{
    // Null once the monitor has stopped on this thread; a late event is then dropped.
    if (tolvin::WinFocusMonitor* monitor = t_runningMonitor)
        monitor->handleEvent(event, hwnd, objectId, childId);
}

bool queryMsaaProtected(HWND window, LONG objectId, LONG childId)
{
    if (!window || !IsWindow(window))
        return false;
    ComPtr<IAccessible> accessible;
    VARIANT child;
    VariantInit(&child);
    bool isProtected = false;
    // The call fills `child` with the id to use on the returned object, so the state below is
    // asked with it and not with childId.
    if (SUCCEEDED(AccessibleObjectFromEvent(window, static_cast<DWORD>(objectId),
                                            static_cast<DWORD>(childId), accessible.put(),
                                            &child)) &&
        accessible) {
        VARIANT state;
        VariantInit(&state);
        if (SUCCEEDED(accessible->get_accState(child, &state)) && state.vt == VT_I4)
            isProtected = (static_cast<DWORD>(state.lVal) & STATE_SYSTEM_PROTECTED) != 0;
        VariantClear(&state);
    }
    VariantClear(&child);
    return isProtected;
}

bool isSecureFocusTarget(HWND window, LONG objectId, LONG childId, const UiaClient* automation)
{
    bool hung = false;
    if (window && IsWindow(window)) {
        const auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
        if (style & ES_PASSWORD)
            return true;
        // A hung program must not stop the worker: it gives up at once on one, and after a
        // short time-out on one that is merely slow.
        DWORD_PTR passwordChar = 0;
        // A failing SendMessageTimeoutW may leave the last error untouched; without this reset an
        // old ERROR_TIMEOUT could be taken for a hung window.
        SetLastError(ERROR_SUCCESS);
        if (SendMessageTimeoutW(window, EM_GETPASSWORDCHAR, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                messageTimeoutMs, &passwordChar)) {
            if (passwordChar != 0)
                return true;
        } else if (GetLastError() == ERROR_TIMEOUT) {
            hung = true;
        }
    }
    if (classMarksSecureField(window))
        return true;
    if (automation && automation->focusedElementIsPassword())
        return true;
    // MSAA has no time-out of its own: a hung program would hold the worker for as long as it
    // hangs, and with it the verdict on the next field.
    return !hung && queryMsaaProtected(window, objectId, childId);
}

} // namespace platform::windows

namespace tolvin {

WinFocusMonitor::~WinFocusMonitor()
{
    // The worker uses this object and a std::thread destroyed while joinable ends the program, so
    // it is joined before any member goes.
    stop();
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_callback = nullptr;
}

void WinFocusMonitor::setFocusChangedCallback(std::function<void()> callback)
{
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_callback = std::move(callback);
}

void WinFocusMonitor::setAuxCallback(std::function<void()>) {}

bool WinFocusMonitor::start()
{
    if (m_foregroundHook)
        return true;
    // Set before the hooks exist, so that the first event finds its monitor. Out-of-context events
    // arrive through this thread's message loop, which must therefore keep running.
    t_runningMonitor = this;
    m_ownerThread = GetCurrentThreadId();
    // Other threads stop the monitor through this window: only this thread may remove the
    // WinEvent hooks.
    if (!m_ownerWindow)
        m_ownerWindow = platform::windows::createWorkWindow();
    // Seeded so that an event for the window already in front is not reported as a change.
    m_lastForeground = GetForegroundWindow();
    {
        // An earlier stop leaves m_stop set, and a new worker would leave its loop at once.
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_stop = false;
        m_pending = false;
    }
    try {
        m_worker = std::thread([this] { workerMain(); });
    } catch (...) {
        t_runningMonitor = nullptr;
        throw;
    }
    constexpr DWORD flags = WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS;
    m_foregroundHook = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr,
                                       platform::windows::winEventProc, 0, 0, flags);
    if (m_foregroundHook)
        m_focusHook = SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_FOCUS, nullptr,
                                      platform::windows::winEventProc, 0, 0, flags);
    // With only one hook in place, stop() takes down that hook, the window and the worker again.
    if (!m_foregroundHook || !m_focusHook) {
        stop();
        return false;
    }
    return true;
}

void WinFocusMonitor::stop()
{
    if (m_ownerWindow && m_ownerThread != GetCurrentThreadId() &&
        platform::windows::runOnWindowThread(m_ownerWindow, [this] { stopOnOwnerThread(); }))
        return;
    stopOnOwnerThread();
}

// Can be called repeatedly: each handle is swapped for null as it is released, and only a joinable
// worker is joined.
void WinFocusMonitor::stopOnOwnerThread()
{
    // Off the owning thread only when that thread is gone, and its window and hooks with it.
    if (HWND window = std::exchange(m_ownerWindow, nullptr);
        window && m_ownerThread == GetCurrentThreadId())
        DestroyWindow(window);
    if (m_foregroundHook)
        UnhookWinEvent(std::exchange(m_foregroundHook, nullptr));
    if (m_focusHook)
        UnhookWinEvent(std::exchange(m_focusHook, nullptr));
    if (t_runningMonitor == this)
        t_runningMonitor = nullptr;
    stopWorker();
}

void WinFocusMonitor::stopWorker()
{
    {
        // Set under the mutex, so the worker cannot miss the notification between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_stop = true;
    }
    m_queueCondition.notify_all();
    // Waits for the check in progress and the callback it may raise; that callback must not wait
    // for the thread blocked here.
    if (m_worker.joinable())
        m_worker.join();
}

bool WinFocusMonitor::isRunning() const
{
    return m_foregroundHook && m_focusHook;
}

bool WinFocusMonitor::isSecureFieldFocused() const
{
    return m_secureFieldFocused.load();
}

std::string WinFocusMonitor::foregroundProcessPath() const
{
    HWND window = GetForegroundWindow();
    if (!window)
        return {};
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == 0)
        return {};
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return {};
    WCHAR path[MAX_PATH] = {};
    // In: the buffer's capacity in characters. Out: the path's length without the terminator. A
    // longer path makes the call fail and the result stays empty.
    DWORD size = MAX_PATH;
    std::string result;
    if (QueryFullProcessImageNameW(process, 0, path, &size))
        result = platform::windows::wideToUtf8(std::wstring_view(path, size));
    CloseHandle(process);
    return result;
}

std::uint64_t WinFocusMonitor::focusedWindowId() const
{
    return 0;
}

std::uint32_t WinFocusMonitor::focusedProcessId() const
{
    return 0;
}

void WinFocusMonitor::handleEvent(DWORD event, HWND window, LONG objectId, LONG childId)
{
    if (event == EVENT_SYSTEM_FOREGROUND) {
        // The old verdict belonged to the field left behind. It is cleared even when the same
        // window is reported again, which raises no callback.
        m_secureFieldFocused = false;
        if (window != m_lastForeground) {
            m_lastForeground = window;
            raiseFocusChanged();
        }
        return;
    }
    if (event != EVENT_OBJECT_FOCUS || !window || !IsWindow(window))
        return;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // Overwrites an event not yet taken: if A, B and C arrive while the worker is busy, it
        // examines only C.
        m_pendingEvent = FocusEvent{window, objectId, childId};
        m_pending = true;
    }
    m_queueCondition.notify_one();
}

void WinFocusMonitor::workerMain()
{
    platform::windows::ComApartment apartment(COINIT_MULTITHREADED);
    std::unique_ptr<platform::windows::UiaClient> automation;
    if (apartment.valid()) {
        automation = std::make_unique<platform::windows::UiaClient>();
        // Without UI Automation the null pointer makes isSecureFocusTarget skip that check; the
        // others still run.
        if (!automation->available())
            automation.reset();
    }
    for (;;) {
        FocusEvent focus;
        {
            std::unique_lock<std::mutex> lock(m_queueMutex);
            m_queueCondition.wait(lock, [this] { return m_stop || m_pending; });
            if (m_stop)
                break;
            // Copied out so that the lock is free during the slow checks and the hook thread can
            // queue the next event.
            focus = m_pendingEvent;
            m_pending = false;
        }
        // The window may have been destroyed while its event waited.
        if (!IsWindow(focus.window)) {
            m_secureFieldFocused = false;
            continue;
        }
        const bool secure = platform::windows::isSecureFocusTarget(focus.window, focus.objectId,
                                                                   focus.childId, automation.get());
        // Only a change from false to true is reported: moving from one password field to another,
        // or out of one, raises nothing here.
        const bool was = m_secureFieldFocused.exchange(secure);
        if (secure && !was)
            raiseFocusChanged();
    }
    automation.reset(); // released in the apartment that created it, before it is left
}

// The callback is copied under the lock and called outside it, so it may replace itself without
// deadlock. A callback just replaced can still run once more.
void WinFocusMonitor::raiseFocusChanged()
{
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        callback = m_callback;
    }
    if (callback)
        callback();
}

} // namespace tolvin
