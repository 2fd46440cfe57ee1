// winsim windows: classes, windows, message queues and loops, timers, foreground and focus,
// keyboard layouts per thread, session notifications, simulated programs and the desktop reset.
#include "State.h"

#include <optional>

#include <wtsapi32.h>

#include <algorithm>

namespace winsim::detail {

namespace {

// Together with WM_NULL and a null window this tells a synchronisation message from an ordinary
// WM_NULL in dispatchPosted; lParam then carries the key into s.syncs.
constexpr WPARAM syncMarker = 0x5757'5359;

bool specialHandle(HWND hwnd)
{
    return hwnd == nullptr || hwnd == HWND_MESSAGE || hwnd == HWND_BROADCAST;
}

// Expects the lock to be held. The result points into s.classes and is good only until that list
// changes.
const WindowClass* findClass(LPCWSTR name)
{
    State& s = state();
    const auto value = handleValue(name);
    // A value below 0x10000 is a class atom passed in place of a string, so it must not be read as
    // a pointer.
    if (value != 0 && value < 0x10000) {
        for (const auto& c : s.classes)
            if (c.atom == static_cast<ATOM>(value))
                return &c;
        return nullptr;
    }
    // Names are compared in lower case, so "Edit" and "EDIT" are the same class, for registering
    // as well as for lookup.
    const std::u16string wanted = lower(fromWideZ(name));
    for (const auto& c : s.classes)
        if (lower(c.name) == wanted)
            return &c;
    return nullptr;
}

// A window of -1 selects messages that belong to no window, a null window selects everything, and
// another handle selects exactly that window, not its children. A range of 0 to 0 means no filter
// on the message number.
bool matches(const MSG& msg, HWND hwnd, UINT min, UINT max)
{
    if (hwnd == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) {
        if (msg.hwnd != nullptr)
            return false;
    } else if (hwnd && msg.hwnd != hwnd) {
        return false;
    }
    if (min == 0 && max == 0)
        return true;
    return msg.message >= min && msg.message <= max;
}

// A timer is identified by thread, window and id together; a thread timer has a null window.
Timer* findTimer(DWORD threadId, HWND hwnd, UINT_PTR id)
{
    for (auto& t : state().timers)
        if (t.threadId == threadId && t.hwnd == hwnd && t.id == id)
            return &t;
    return nullptr;
}

// Takes the oldest message that passes the filter and leaves those skipped in place and in order.
bool takeMessage(ThreadState& thread, MSG* out, HWND hwnd, UINT min, UINT max, bool remove)
{
    for (auto it = thread.posted.begin(); it != thread.posted.end(); ++it) {
        if (!matches(*it, hwnd, min, max))
            continue;
        *out = *it;
        if (remove) {
            // Once its message is removed the timer may post again. A peek that leaves the message
            // in the queue keeps the mark, so timer messages do not pile up.
            if (it->message == WM_TIMER)
                if (Timer* t = findTimer(thread.id, it->hwnd, it->wParam))
                    t->messagePending = false;
            thread.posted.erase(it);
        }
        return true;
    }
    return false;
}

// Runs one tick and schedules the next, so a timer is a chain of single firings tied together by
// the serial. A killed timer, or one set again under a new serial, is no longer found and its old
// chain ends here.
void fireTimer(std::uint64_t serial)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    auto it = std::find_if(s.timers.begin(), s.timers.end(),
                           [&](const Timer& t) { return t.serial == serial; });
    if (it == s.timers.end())
        return;
    ThreadState* thread = threadById(it->threadId);
    if (!thread || !thread->alive)
        return;
    // At most one message per timer waits in the queue. If the thread is slow, ticks that come due
    // meanwhile are dropped, but the chain goes on.
    if (!it->messagePending) {
        it->messagePending = true;
        MSG msg{};
        msg.hwnd = it->hwnd;
        msg.message = WM_TIMER;
        msg.wParam = it->id;
        msg.lParam = reinterpret_cast<LPARAM>(it->proc);
        msg.time = static_cast<DWORD>(nowLocked());
        postLocked(*thread, msg);
    }
    // The next tick counts from now, not from when this one was due. The lower bound of 1 keeps
    // the next due time later than the present.
    scheduleLocked(
        nowLocked() + std::max<UINT>(it->interval, 1), [serial] { fireTimer(serial); }, false);
}

// A request for a layout that is not installed, or for a thread that has ended, is ignored without
// an error.
void applyLayoutRequest(DWORD threadId, HKL layout)
{
    ThreadState* thread = threadById(threadId);
    if (thread && thread->alive && layoutInstalled(layout))
        thread->layout = layout;
}

// A window without a procedure has no loop to fetch messages, so the simulation handles its
// message right away. Other windows get it in the queue of the thread that owns them; if that
// thread has ended the message is dropped.
void postToWindowLocked(std::unique_lock<std::mutex>& lock, Window& window, UINT msg, WPARAM wParam,
                        LPARAM lParam)
{
    if (!window.proc) {
        simulatedWindowMessage(lock, window, msg, wParam, lParam, true);
        return;
    }
    ThreadState* thread = threadById(window.threadId);
    if (!thread || !thread->alive)
        return;
    MSG m{};
    m.hwnd = window.handle;
    m.message = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = static_cast<DWORD>(nowLocked());
    postLocked(*thread, m);
}

} // namespace

// Lock held. The pointer stays valid while other windows are added, but not once the window is
// destroyed, so look it up again after anything that releases the lock.
Window* windowOf(HWND hwnd)
{
    if (specialHandle(hwnd))
        return nullptr;
    auto& windows = state().windows;
    auto it = windows.find(handleValue(hwnd));
    return it == windows.end() ? nullptr : it->second.get();
}

HWND allocateWindow(std::unique_ptr<Window> window)
{
    State& s = state();
    const std::uintptr_t value = s.nextWindow;
    // Window handles only count upwards, so a stale handle does not come to name a newer window.
    s.nextWindow += 2;
    window->handle = reinterpret_cast<HWND>(value);
    HWND hwnd = window->handle;
    s.windows[value] = std::move(window);
    return hwnd;
}

// Besides the timers this removes every posted message for the window, whatever its kind and
// thread. Ticks already scheduled find no timer and stop.
void killTimersOf(HWND hwnd)
{
    State& s = state();
    std::erase_if(s.timers, [&](const Timer& t) { return t.hwnd == hwnd; });
    for (auto& [id, thread] : s.threads)
        std::erase_if(thread->posted, [&](const MSG& m) { return m.hwnd == hwnd; });
}

// Removes the window and its descendants without calling any window procedure; DestroyWindow sends
// WM_DESTROY before it gets here. A handle that no longer names a window is tolerated, which
// callers rely on.
void destroyWindowLocked(HWND hwnd)
{
    State& s = state();
    // The children are collected first because the recursive calls erase from s.windows, which
    // must not happen while it is being walked.
    std::vector<HWND> children;
    for (auto& [value, window] : s.windows)
        if (window->parent == hwnd)
            children.push_back(window->handle);
    for (HWND child : children)
        destroyWindowLocked(child);
    dropOwnerLocked(hwnd);
    Window* window = windowOf(hwnd);
    if (!window)
        return;
    killTimersOf(hwnd);
    if (s.foreground == hwnd)
        s.foreground = nullptr;
    if (ThreadState* thread = threadById(window->threadId); thread && thread->focus == hwnd)
        thread->focus = nullptr;
    s.windows.erase(handleValue(hwnd));
}

// Climbs as long as the parent still exists. Returns the window itself when it has no parent, and
// null for an unknown handle.
HWND topLevelOf(HWND hwnd)
{
    Window* window = windowOf(hwnd);
    while (window && window->parent && windowOf(window->parent))
        window = windowOf(window->parent);
    return window ? window->handle : nullptr;
}

// Lock held. The message goes in before the wake, so a thread waiting in GetMessageW finds it when
// it looks again.
void postLocked(ThreadState& thread, const MSG& msg)
{
    thread.posted.push_back(msg);
    wake(thread);
}

LRESULT simulatedWindowMessage(std::unique_lock<std::mutex>&, Window& window, UINT msg,
                               WPARAM wParam, LPARAM lParam, bool)
{
    State& s = state();
    switch (msg) {
    case WM_INPUTLANGCHANGEREQUEST: {
        // The program applies the request when it gets to it: after the switch delay.
        const DWORD threadId = window.threadId;
        const HKL layout = reinterpret_cast<HKL>(lParam);
        // Counted until the delayed switch has run, including one that is refused because the
        // layout is not installed; layoutSwitchPending reports it.
        ++s.pendingLayoutSwitches;
        // With a delay of 30, a request made at 1000 takes effect at 1030. The thread id is
        // captured, not the window, since the window may be gone by then.
        scheduleLocked(nowLocked() + s.layoutSwitchDelay, [threadId, layout] {
            std::lock_guard<std::mutex> lock(state().m);
            applyLayoutRequest(threadId, layout);
            // resetDesktop may have set the count to zero in between, and it must not go below
            // that.
            if (state().pendingLayoutSwitches != 0)
                --state().pendingLayoutSwitches;
        });
        return 0;
    }
    default: return window.edit ? editMessage(window, msg, wParam, lParam) : 0;
    }
}

// Called without the lock. It takes the lock to look things up and releases it before running a
// timer or window procedure, because those may call back into functions that lock the same
// non-recursive mutex.
LRESULT dispatchPosted(const MSG& msg)
{
    State& s = state();
    if (msg.message == WM_NULL && msg.hwnd == nullptr && msg.wParam == syncMarker) {
        std::lock_guard<std::mutex> lock(s.m);
        auto it = s.syncs.find(static_cast<std::uint64_t>(msg.lParam));
        // A key that is no longer registered has nobody waiting for it and is ignored.
        if (it != s.syncs.end()) {
            it->second.first = true;
            it->second.second->cv.notify_all();
        }
        return 0;
    }
    // A timer set with a callback carries it in lParam and bypasses the window procedure. The
    // timer is looked up again, so a callback does not run for a timer that has been killed since.
    if (msg.message == WM_TIMER && msg.lParam) {
        {
            std::lock_guard<std::mutex> lock(s.m);
            Timer* timer = findTimer(currentThread().id, msg.hwnd, msg.wParam);
            if (!timer)
                return 0; // killed meanwhile
            timer->messagePending = false;
        }
        auto proc = reinterpret_cast<TIMERPROC>(msg.lParam);
        proc(msg.hwnd, WM_TIMER, msg.wParam, static_cast<DWORD>(GetTickCount64()));
        return 0;
    }
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.m);
        if (msg.message == WM_TIMER)
            if (Timer* timer = findTimer(currentThread().id, msg.hwnd, msg.wParam))
                timer->messagePending = false;
        if (Window* window = windowOf(msg.hwnd))
            proc = window->proc;
    }
    return proc ? proc(msg.hwnd, msg.message, msg.wParam, msg.lParam) : 0;
}

bool layoutInstalled(HKL layout)
{
    const auto& list = state().installedLayouts;
    return std::find(list.begin(), list.end(), layout) != list.end();
}

} // namespace winsim::detail

using namespace winsim::detail;

// ---- classes and windows ----------------------------------------------------------------------

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* lpwcx)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("RegisterClassExW");
    if (!lpwcx || !lpwcx->lpszClassName || lpwcx->cbSize != sizeof(WNDCLASSEXW) ||
        failing("RegisterClassExW")) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The lookup ignores the instance, so a name can be registered once in the whole simulation,
    // whichever module asks.
    if (findClass(lpwcx->lpszClassName)) {
        setLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    WindowClass c;
    c.name = fromWideZ(lpwcx->lpszClassName);
    c.proc = lpwcx->lpfnWndProc;
    c.instance = lpwcx->hInstance;
    c.atom = s.nextAtom++;
    s.classes.push_back(c);
    return c.atom;
}

// Forwards to RegisterClassExW, which takes the lock, so none may be held here. The call is
// counted, and can be scripted to fail, under the name RegisterClassExW.
ATOM WINAPI RegisterClassW(const WNDCLASSW* lpWndClass)
{
    if (!lpWndClass)
        return 0;
    WNDCLASSEXW ex{};
    ex.cbSize = sizeof(ex);
    ex.style = lpWndClass->style;
    ex.lpfnWndProc = lpWndClass->lpfnWndProc;
    ex.hInstance = lpWndClass->hInstance;
    ex.lpszClassName = lpWndClass->lpszClassName;
    return RegisterClassExW(&ex);
}

BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    const WindowClass* c = findClass(lpClassName);
    if (!c) {
        setLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Copied out because c points into the list that the next line changes. Windows that already
    // exist are unaffected: they hold their own copy of the class name and procedure.
    const ATOM atom = c->atom;
    std::erase_if(s.classes, [&](const WindowClass& k) { return k.atom == atom; });
    return TRUE;
}

// Position, size, menu and creation parameter are ignored, and the procedure receives no message
// during creation. The window belongs to the calling thread, whose queue will receive its
// messages.
HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName,
                            DWORD dwStyle, int, int, int, int, HWND hWndParent, HMENU, HINSTANCE,
                            LPVOID)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("CreateWindowExW");
    if (failing("CreateWindowExW")) {
        setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const WindowClass* c = findClass(lpClassName);
    if (!c) {
        setLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return nullptr;
    }
    // HWND_MESSAGE has to be let through by name, because windowOf returns null for it.
    if (hWndParent && hWndParent != HWND_MESSAGE && !windowOf(hWndParent)) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    ThreadState& thread = currentThread();
    auto window = std::make_unique<Window>();
    window->className = c->name;
    window->title = fromWideZ(lpWindowName);
    window->style = dwStyle;
    window->exStyle = dwExStyle;
    // A message-only window is stored without a parent, so this mark is what keeps it out of
    // broadcasts.
    window->messageOnly = hWndParent == HWND_MESSAGE;
    window->parent = window->messageOnly ? nullptr : hWndParent;
    window->threadId = thread.id;
    window->processId = thread.processId;
    window->proc = c->proc;
    return allocateWindow(std::move(window));
}

BOOL WINAPI DestroyWindow(HWND hWnd)
{
    // Three steps: check and copy the procedure under the lock, run the callbacks without it, then
    // lock again and remove the window. Holding the lock throughout would deadlock as soon as a
    // callback used another window function.
    WNDPROC proc = nullptr;
    bool sameThread = false;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.m);
        Window* window = windowOf(hWnd);
        if (!window) {
            setLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        proc = window->proc;
        sameThread = window->threadId == currentThread().id;
        if (!sameThread) {
            // "A thread cannot use DestroyWindow to destroy a window created by a different
            // thread."
            setLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    // A clipboard owner renders what it still owes before it goes.
    clipboardOwnerGoing(hWnd, proc);
    if (proc)
        proc(hWnd, WM_DESTROY, 0, 0);
    std::lock_guard<std::mutex> lock(state().m);
    // The callbacks may have destroyed the window already; destroyWindowLocked then finds nothing
    // to remove.
    destroyWindowLocked(hWnd);
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd)
{
    std::lock_guard<std::mutex> lock(state().m);
    return windowOf(hWnd) ? TRUE : FALSE;
}

LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM, LPARAM lParam)
{
    switch (Msg) {
    // Here the switch is immediate and is not counted as pending, unlike a request to a simulated
    // window. It changes the layout of the window's own thread, not of the caller's.
    case WM_INPUTLANGCHANGEREQUEST: {
        std::lock_guard<std::mutex> lock(state().m);
        if (Window* window = windowOf(hWnd))
            applyLayoutRequest(window->threadId, reinterpret_cast<HKL>(lParam));
        return 0;
    }
    // DestroyWindow locks for itself, so this case must not hold the lock.
    case WM_CLOSE: DestroyWindow(hWnd); return 0;
    default: return 0;
    }
}

// ---- messages ---------------------------------------------------------------------------------

BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.m);
    auto self = currentThreadShared();
    for (;;) {
        // Runs on every pass, before the queue is searched, so that calls handed to this thread by
        // senders are served even when no message is posted.
        runCalls(lock, *self);
        if (takeMessage(*self, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true))
            return lpMsg->message == WM_QUIT ? FALSE : TRUE;
        // The lock is released while waiting. A wake that brings no matching message just leads to
        // another round.
        self->cv.wait(lock);
    }
}

BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg)
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.m);
    auto self = currentThreadShared();
    // A thread that only polls still has to serve calls from other threads, so this is done even
    // if no message matches.
    runCalls(lock, *self);
    return takeMessage(*self, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax,
                       (wRemoveMsg & PM_REMOVE) != 0)
               ? TRUE
               : FALSE;
}

// Keyboard messages are not turned into character messages; FALSE says that nothing was posted.
BOOL WINAPI TranslateMessage(const MSG*)
{
    return FALSE;
}

LRESULT WINAPI DispatchMessageW(const MSG* lpMsg)
{
    return lpMsg ? dispatchPosted(*lpMsg) : 0;
}

BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.m);
    countCall("PostMessageW");
    // Recorded before the handle is checked, so the log also holds requests to unknown windows. A
    // broadcast is one entry under HWND_BROADCAST, not one per target.
    if (Msg == WM_INPUTLANGCHANGEREQUEST)
        s.layoutRequests.push_back({hWnd, reinterpret_cast<HKL>(lParam)});
    if (hWnd == HWND_BROADCAST) {
        // A broadcast reaches top-level windows, not children, message-only windows or the
        // desktop. The handles are collected first and looked up again one by one, so a window
        // that disappears along the way is skipped.
        std::vector<HWND> targets;
        for (auto& [value, window] : s.windows)
            if (!window->parent && !window->messageOnly && window->handle != s.desktopWindow)
                targets.push_back(window->handle);
        for (HWND target : targets)
            if (Window* window = windowOf(target))
                postToWindowLocked(lock, *window, Msg, wParam, lParam);
        return TRUE;
    }
    // Without a window the message goes to the calling thread's own queue.
    if (!hWnd) {
        MSG m{};
        m.message = Msg;
        m.wParam = wParam;
        m.lParam = lParam;
        postLocked(currentThread(), m);
        return TRUE;
    }
    Window* window = windowOf(hWnd);
    if (!window) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    postToWindowLocked(lock, *window, Msg, wParam, lParam);
    return TRUE;
}

BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    ThreadState* thread = threadById(idThread);
    // A simulated thread is refused just like one that has ended; messages reach simulated
    // programs through their windows.
    if (!thread || !thread->alive || thread->simulated) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    MSG m{};
    m.message = Msg;
    m.wParam = wParam;
    m.lParam = lParam;
    postLocked(*thread, m);
    return TRUE;
}

namespace winsim::detail {

// Returns true once the owner is not hung, which includes an owner that has ended, and false when
// the window is gone or the deadline has passed. Without a deadline it waits as long as needed.
// The lock is released in between, so callers must fetch their Window pointer again.
bool waitWhileHung(std::unique_lock<std::mutex>& lock, HWND hWnd,
                   std::optional<std::chrono::steady_clock::time_point> deadline)
{
    State& s = state();
    for (;;) {
        // Looked up afresh on each pass, since the window or its thread may have been removed
        // during the wait.
        Window* window = windowOf(hWnd);
        if (!window)
            return false;
        ThreadState* owner = threadById(window->threadId);
        if (!owner || !owner->alive || !owner->hung)
            return true;
        if (!deadline)
            s.hungCv.wait(lock);
        else if (s.hungCv.wait_until(lock, *deadline) == std::cv_status::timeout)
            return false;
    }
}

std::chrono::milliseconds uiaCallTimeoutLocked(DWORD apartment)
{
    // Time-outs are stored per apartment as a pair, of which the second value, in milliseconds,
    // applies here.
    const auto found = state().uiaTimeouts.find(apartment);
    // A call into a hung provider gives up after the transaction time-out (20 s by default).
    return std::chrono::milliseconds(found == state().uiaTimeouts.end() ? 20000
                                                                        : found->second.second);
}

} // namespace winsim::detail

LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.m);
    countCall("SendMessageW");
    Window* window = windowOf(hWnd);
    if (!window) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // A hung program answers when it answers: the sender waits as long.
    if (!waitWhileHung(lock, hWnd, std::nullopt))
        return 0;
    // The pointer from before the wait may be stale. The window does exist at this point, because
    // waitWhileHung returned true with the lock held.
    window = windowOf(hWnd);
    if (!window->proc)
        return simulatedWindowMessage(lock, *window, Msg, wParam, lParam, false);
    ThreadState* owner = threadById(window->threadId);
    if (!owner || !owner->alive)
        return 0;
    WNDPROC proc = window->proc;
    // The 60 seconds limit the call into the procedure; the wait for a hung owner above has no
    // limit.
    bool completed = false;
    return runOnThread(
        lock, *owner, [=] { return proc(hWnd, Msg, wParam, lParam); },
        std::chrono::milliseconds(60000), completed);
}

LRESULT WINAPI SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags,
                                   UINT uTimeout, PDWORD_PTR lpdwResult)
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.m);
    countCall("SendMessageTimeoutW");
    Window* window = windowOf(hWnd);
    if (!window) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const auto timeout = std::chrono::milliseconds(uTimeout);
    ThreadState* owner = threadById(window->threadId);
    // A stopped program counts as hung at once (Windows waits five seconds without an answer
    // before it calls a program hung).
    if (owner && owner->hung) {
        // With SMTO_ABORTIFHUNG the call fails at once; otherwise the owner has until the time-out
        // to recover. A window destroyed during that wait is reported as a time-out too.
        if ((fuFlags & SMTO_ABORTIFHUNG) ||
            !waitWhileHung(lock, hWnd, std::chrono::steady_clock::now() + timeout)) {
            setLastError(ERROR_TIMEOUT);
            return 0;
        }
        window = windowOf(hWnd);
        owner = threadById(window->threadId);
    }
    LRESULT result = 0;
    if (!window->proc) {
        result = simulatedWindowMessage(lock, *window, Msg, wParam, lParam, false);
    } else {
        if (!owner || !owner->alive) {
            setLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        WNDPROC proc = window->proc;
        bool completed = false;
        result = runOnThread(
            lock, *owner, [=] { return proc(hWnd, Msg, wParam, lParam); }, timeout, completed);
        // A result of 0 can be a genuine answer, so completed, not the result, decides whether the
        // call timed out.
        if (!completed) {
            setLastError(ERROR_TIMEOUT);
            return 0;
        }
    }
    if (lpdwResult)
        *lpdwResult = static_cast<DWORD_PTR>(result);
    // The return value tells only whether the message was answered. The answer itself goes to
    // lpdwResult, which is left untouched on failure.
    return 1;
}

// The quit message joins the end of the queue like any other, so messages posted earlier are still
// delivered before GetMessageW returns FALSE.
VOID WINAPI PostQuitMessage(int nExitCode)
{
    std::lock_guard<std::mutex> lock(state().m);
    MSG m{};
    m.message = WM_QUIT;
    m.wParam = static_cast<WPARAM>(nExitCode);
    postLocked(currentThread(), m);
}

// ---- timers -----------------------------------------------------------------------------------

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("SetTimer");
    DWORD threadId = currentThread().id;
    if (hWnd) {
        Window* window = windowOf(hWnd);
        if (!window) {
            setLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // The messages of a window timer go to the thread that owns the window, even if another
        // thread sets it.
        threadId = window->threadId;
    } else {
        // The id passed in is ignored for a thread timer. Each such call creates a new timer, and
        // the caller needs the returned id to kill it.
        nIDEvent = s.nextThreadTimerId++;
    }
    Timer* timer = findTimer(threadId, hWnd, nIDEvent);
    if (!timer) {
        // Setting a window timer again with the same id reuses its entry, so it is replaced rather
        // than doubled.
        s.timers.push_back({});
        timer = &s.timers.back();
    }
    timer->hwnd = hWnd;
    timer->id = nIDEvent;
    // A request for 1 ms therefore becomes 10, while 50 stays 50.
    timer->interval = std::max<UINT>(uElapse, 10); // USER_TIMER_MINIMUM
    timer->proc = lpTimerFunc;
    timer->threadId = threadId;
    // A new serial on every call cuts off the firing scheduled for the previous setting; without
    // it both chains would keep ticking.
    timer->serial = s.nextTimerSerial++;
    const std::uint64_t serial = timer->serial;
    scheduleLocked(
        nowLocked() + timer->interval, [serial] { fireTimer(serial); }, false);
    // A window timer may have the id 0, which would look like failure, so 1 is returned for it
    // instead.
    return hWnd ? 1 : nIDEvent;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("KillTimer");
    auto it = std::find_if(s.timers.begin(), s.timers.end(),
                           [&](const Timer& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
    if (it == s.timers.end())
        return FALSE;
    // Copied before the erase, which invalidates the iterator.
    const DWORD threadId = it->threadId;
    s.timers.erase(it);
    // A tick already in the queue is removed too, so no WM_TIMER from this timer arrives after the
    // call.
    if (ThreadState* thread = threadById(threadId))
        std::erase_if(thread->posted, [&](const MSG& m) {
            return m.message == WM_TIMER && m.hwnd == hWnd && m.wParam == uIDEvent;
        });
    return TRUE;
}

// ---- foreground, threads, layouts
// ----------------------------------------------------------------

HWND WINAPI GetForegroundWindow(void)
{
    std::lock_guard<std::mutex> lock(state().m);
    return state().foreground;
}

HWND WINAPI GetDesktopWindow(void)
{
    std::lock_guard<std::mutex> lock(state().m);
    return state().desktopWindow;
}

DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId)
{
    std::lock_guard<std::mutex> lock(state().m);
    Window* window = windowOf(hWnd);
    if (!window) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (lpdwProcessId)
        *lpdwProcessId = window->processId;
    return window->threadId;
}

// Thread 0 means the caller; an unknown thread gives null.
HKL WINAPI GetKeyboardLayout(DWORD idThread)
{
    std::lock_guard<std::mutex> lock(state().m);
    ThreadState* thread = idThread == 0 ? &currentThread() : threadById(idThread);
    return thread ? thread->layout : nullptr;
}

int WINAPI GetKeyboardLayoutList(int nBuff, HKL* lpList)
{
    std::lock_guard<std::mutex> lock(state().m);
    const auto& list = state().installedLayouts;
    const int count = static_cast<int>(list.size());
    // Without a usable buffer the answer is the number installed. With one it is the number
    // copied: 2 when 3 are installed and nBuff is 2.
    if (nBuff <= 0 || !lpList)
        return count;
    const int copied = std::min(nBuff, count);
    std::copy_n(list.begin(), copied, lpList);
    return copied;
}

HKL WINAPI ActivateKeyboardLayout(HKL hkl, UINT)
{
    std::lock_guard<std::mutex> lock(state().m);
    ThreadState& thread = currentThread();
    const auto& list = state().installedLayouts;
    // Also protects the remainder operations below from a list size of zero.
    if (list.empty())
        return nullptr;
    HKL wanted = hkl;
    const auto value = handleValue(hkl);
    if (value == HKL_NEXT || value == HKL_PREV) {
        auto it = std::find(list.begin(), list.end(), thread.layout);
        // A current layout that is no longer in the list counts as the first.
        std::size_t index = it == list.end() ? 0 : static_cast<std::size_t>(it - list.begin());
        // Wraps at both ends. With two layouts, HKL_PREV from index 0 gives (0 + 2 - 1) % 2 = 1;
        // adding the size first keeps the unsigned index from underflowing.
        index =
            value == HKL_NEXT ? (index + 1) % list.size() : (index + list.size() - 1) % list.size();
        wanted = list[index];
    }
    if (!layoutInstalled(wanted)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HKL previous = thread.layout;
    thread.layout = wanted;
    return previous;
}

// ---- session notifications
// ------------------------------------------------------------------------

BOOL WINAPI WTSRegisterSessionNotification(HWND hWnd, DWORD)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("WTSRegisterSessionNotification");
    Window* window = windowOf(hWnd);
    if (!window || failing("WTSRegisterSessionNotification")) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // This is a mark, not a counter: registering twice is undone by a single unregister.
    window->sessionNotifications = true;
    return TRUE;
}

BOOL WINAPI WTSUnRegisterSessionNotification(HWND hWnd)
{
    std::lock_guard<std::mutex> lock(state().m);
    Window* window = windowOf(hWnd);
    if (!window) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    window->sessionNotifications = false;
    return TRUE;
}

// ---- control surface ----------------------------------------------------------------------------

namespace winsim {

namespace {
// Goes to every window registered at this moment: queued for windows with a procedure, handled on
// the spot for simulated ones.
void postSessionChange(WPARAM change)
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.m);
    std::vector<HWND> targets;
    for (auto& [value, window] : s.windows)
        if (window->sessionNotifications)
            targets.push_back(window->handle);
    for (HWND target : targets)
        if (Window* window = windowOf(target))
            postToWindowLocked(lock, *window, WM_WTSSESSION_CHANGE, change, 1);
}
} // namespace

// A simulated program is a new process id, its image path and one simulated thread. It has no
// window until createWindow adds one.
Program startProgram(std::u16string_view imagePath)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    Program program;
    program.processId = s.nextProcessId;
    s.nextProcessId += 4;
    s.processImages[program.processId] = std::u16string(imagePath);
    program.threadId = newSimulatedThread(program.processId)->id;
    return program;
}

void setProgramHung(const Program& program, bool hung)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    if (ThreadState* thread = threadById(program.threadId))
        thread->hung = hung;
    // All waiters are woken and check their own window's owner again, so waking those that wait
    // for another program does no harm.
    s.hungCv.notify_all();
}

// No procedure is set, and that is what makes the other functions treat the window as simulated.
// The class name is only stored; it need not be registered.
HWND createWindow(const Program& program, std::u16string_view className, std::u16string_view title,
                  DWORD style)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    auto window = std::make_unique<Window>();
    window->className = std::u16string(className);
    window->title = std::u16string(title);
    window->style = style;
    window->threadId = program.threadId;
    window->processId = program.processId;
    return allocateWindow(std::move(window));
}

void setForegroundWindow(HWND window)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    Window* w = windowOf(window);
    if (!w)
        return;
    // Both old values are read before anything changes, because the comparisons below decide which
    // events are raised.
    const HWND previousForeground = s.foreground;
    const HWND previousFocus = focusedWindowLocked();
    // For a child window the top-level ancestor becomes the foreground window while the child
    // itself gets the focus.
    s.foreground = topLevelOf(window);
    if (ThreadState* thread = threadById(w->threadId))
        thread->focus = window;
    // The foreground event is raised before the focus event. A change of foreground raises both,
    // even if the focused window is the same.
    if (s.foreground != previousForeground)
        raiseWinEventLocked(EVENT_SYSTEM_FOREGROUND, s.foreground, OBJID_WINDOW, CHILDID_SELF);
    if (s.foreground != previousForeground || focusedWindowLocked() != previousFocus)
        raiseWinEventLocked(EVENT_OBJECT_FOCUS, focusedWindowLocked(), OBJID_CLIENT, CHILDID_SELF);
}

void setFocus(HWND window)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    Window* w = windowOf(window);
    if (!w)
        return;
    const HWND previousFocus = focusedWindowLocked();
    if (ThreadState* thread = threadById(w->threadId))
        thread->focus = window;
    // Compares the focus as a whole, so moving a thread's focus raises an event only if
    // focusedWindowLocked now gives another window.
    if (focusedWindowLocked() != previousFocus)
        raiseWinEventLocked(EVENT_OBJECT_FOCUS, focusedWindowLocked(), OBJID_CLIENT, CHILDID_SELF);
}

HWND focusedWindow()
{
    std::lock_guard<std::mutex> lock(state().m);
    return focusedWindowLocked();
}

// Unlike DestroyWindow this sends no WM_DESTROY, gives a clipboard owner no chance to render, and
// works from any thread.
void destroyWindow(HWND window)
{
    std::lock_guard<std::mutex> lock(state().m);
    destroyWindowLocked(window);
}

void setInstalledLayouts(const std::vector<HKL>& layouts)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    // The new list must be in place first, since layoutInstalled reads it. Threads whose layout
    // has vanished fall back to the first entry, or to null if the list is empty.
    s.installedLayouts = layouts;
    for (auto& [id, thread] : s.threads)
        if (!layoutInstalled(thread->layout))
            thread->layout = layouts.empty() ? nullptr : layouts.front();
}

HKL threadLayout(DWORD threadId)
{
    std::lock_guard<std::mutex> lock(state().m);
    ThreadState* thread = threadById(threadId);
    return thread ? thread->layout : nullptr;
}

// Sets the layout directly, without checking that it is installed and without logging a request.
void setThreadLayout(DWORD threadId, HKL layout)
{
    std::lock_guard<std::mutex> lock(state().m);
    if (ThreadState* thread = threadById(threadId))
        thread->layout = layout;
}

void setLayoutSwitchDelay(std::uint64_t milliseconds)
{
    std::lock_guard<std::mutex> lock(state().m);
    // Switches already scheduled keep their old due time.
    state().layoutSwitchDelay = milliseconds;
}

std::vector<LayoutRequest> layoutRequests()
{
    std::lock_guard<std::mutex> lock(state().m);
    return state().layoutRequests;
}

bool layoutSwitchPending()
{
    std::lock_guard<std::mutex> lock(state().m);
    return state().pendingLayoutSwitches != 0;
}

void lockSession()
{
    postSessionChange(WTS_SESSION_LOCK);
}
void unlockSession()
{
    postSessionChange(WTS_SESSION_UNLOCK);
}

// Brings the simulation back to its starting state between tests while real threads and their
// windows live on.
void resetDesktop()
{
    // Done before taking the lock, because real threads need the same mutex to work through their
    // messages.
    waitForInputIdle();
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    // Simulated programs go with their windows; real threads keep theirs.
    std::vector<HWND> simulatedWindows;
    // A window whose thread is unknown counts as simulated. The handles are collected first
    // because destroying changes the map; a child already removed with its parent is simply not
    // found later.
    for (auto& [value, window] : s.windows) {
        ThreadState* thread = threadById(window->threadId);
        if (window->handle != s.desktopWindow && (!thread || thread->simulated))
            simulatedWindows.push_back(window->handle);
    }
    for (HWND hwnd : simulatedWindows)
        destroyWindowLocked(hwnd);
    // The desktop window must exist here. Its thread is kept although it may be simulated, as the
    // window still refers to it.
    const DWORD desktopThread = windowOf(s.desktopWindow)->threadId;
    s.hungCv.notify_all(); // a message waiting on a hung program ends with its window
    std::erase_if(s.threads, [&](const auto& entry) {
        return entry.second->simulated && entry.first != desktopThread;
    });
    for (auto it = s.processImages.begin(); it != s.processImages.end();)
        it = it->first == s.ownProcessId ? std::next(it) : s.processImages.erase(it);
    // Entries that are not marked as simulation stay scheduled.
    std::erase_if(s.scheduled, [](const auto& entry) { return entry.second.simulation; });
    s.foreground = nullptr;
    s.installedLayouts = {hkl(layoutEnUs), hkl(layoutRuRu)};
    // Real threads are set back as well, so a layout chosen in one test does not carry over to the
    // next.
    for (auto& [id, thread] : s.threads)
        thread->layout = s.installedLayouts.front();
    s.layoutSwitchDelay = 30;
    s.layoutRequests.clear();
    s.pendingLayoutSwitches = 0;
    std::fill(std::begin(s.keyState), std::end(s.keyState), std::uint8_t{0});
    s.sendInputBlocked = false;
    s.lastInputTime = 0;
    s.inputLog.clear();
    s.cursor = POINT{0, 0};
    freeClipboardLocked();
    s.clipOpenThread = 0;
    s.clipOpenWindow = nullptr;
    s.clipHeldUntil = 0;
    s.clipOpenAttempts = 0;
    s.clipNoOwner = false;
    s.clipChanged = false;
    s.clipOwner = nullptr;
    s.clipOwnerThread = 0;
    s.clipRenderingThread = 0;
    s.highIntegrityProcesses.clear();
    s.metafiles.clear();
    clearRegistryLocked();
    resetWaveOutLocked();
    resetProgramsLocked();
    resetCaptureLocked();
    resetCryptLocked();
    resetWmiLocked();
    resetMessageBoxesLocked();
    s.apiCalls.clear();
    s.failures.clear();
    s.backdropSupported = true;
    if (s.mode != ClockMode::RealTime) {
        // Read while the old clock mode still applies. The new offset makes base + offset equal
        // this value, for example 5000 - 1000 = 4000, so the clock carries on from where it stood
        // instead of jumping.
        const std::uint64_t current = nowLocked();
        s.mode = ClockMode::RealTime;
        s.realStartNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
        s.offset = current - s.base;
        // Whoever waits on the schedule has to work out the waiting time again under the new mode.
        s.scheduleCv.notify_all();
    }
}

} // namespace winsim
