// winsim core: the desktop state, simulated threads and their pumps, the clock and scheduler,
// errors, environment, modules, console, window manager and call counters.
#include "State.h"

#include <dwmapi.h>

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <pthread.h>

namespace winsim::detail {

namespace {

// Each real thread has its own value, so an error set on one thread does not show on another.
// GetEnvironmentVariableA, GetEnvironmentVariableW and GetModuleHandleW leave it untouched when
// they succeed.
thread_local DWORD t_lastError = 0;

// Monotonic nanoseconds with an arbitrary zero point, so a single value means nothing. nowLocked
// subtracts realStartNs from it.
std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Ends a real thread's simulated state: its hooks, windows and timers go, as on Windows. Runs
// when a QThread finishes (before wait() returns) or, for other threads, when the thread exits.
// Returns the thread's pump, which the caller deletes.
QObject* endThread(const std::shared_ptr<ThreadState>& thread)
{
    State& s = state();
    // The lock is taken here and std::mutex is not recursive, so the caller must not hold it.
    std::lock_guard<std::mutex> lock(s.m);
    // Both the QThread finished handler and ~ThreadHolder can come here for the same thread. The
    // second one stops at this flag and gets null, which delete accepts.
    if (!thread->alive)
        return nullptr;
    thread->alive = false;
    QObject* pump = thread->pump;
    // Detached under the lock, so a later wake finds no pump to queue work on. The object itself
    // is deleted by the caller, after the lock is released.
    thread->pump = nullptr;
    std::erase_if(s.hooks, [&](const Hook& h) { return h.threadId == thread->id; });
    // The handles are gathered first, so that the window map is not being iterated while windows
    // are destroyed.
    std::vector<HWND> owned;
    for (auto& [value, window] : s.windows)
        if (window->threadId == thread->id)
            owned.push_back(window->handle);
    for (HWND hwnd : owned)
        destroyWindowLocked(hwnd);
    std::erase_if(s.timers, [&](const Timer& t) { return t.threadId == thread->id; });
    // A thread that ends with the clipboard open gives it up here, otherwise it would stay marked
    // as open for a thread that no longer exists.
    if (s.clipOpenThread == thread->id) {
        s.clipOpenThread = 0;
        s.clipOpenWindow = nullptr;
    }
    s.threads.erase(thread->id);
    // Wake whoever waits for this thread; their calls are abandoned.
    for (auto& call : thread->calls)
        if (call->waiter)
            call->waiter->cv.notify_all();
    return pump;
}

// Ties a thread's simulated state to its lifetime: the thread_local instance below is destroyed at
// thread exit and its destructor ends whatever the finished handler has not ended already.
struct ThreadHolder
{
    std::shared_ptr<ThreadState> thread;
    ~ThreadHolder()
    {
        if (thread)
            delete endThread(thread);
    }
};
thread_local ThreadHolder t_thread;

// Body of the detached clock thread. In real time it runs each entry when it falls due. In manual
// mode it only waits, because advanceLocked then runs the entries on the thread that moves the
// clock.
void schedulerLoop()
{
    pthread_setname_np(pthread_self(), "winsim-clock"); // not the starting thread's name
    State& s = state();
    std::unique_lock<std::mutex> lock(s.m);
    for (;;) {
        if (s.mode == ClockMode::Manual || s.scheduled.empty()) {
            s.scheduleCv.wait(lock);
            continue;
        }
        auto first = s.scheduled.begin();
        std::uint64_t current = nowLocked();
        if (first->first <= current) {
            // The function is moved out and its entry erased before unlocking, because other
            // threads may change the schedule meanwhile. It runs unlocked since it may take the
            // state lock itself, as a late copy in an edit control does.
            auto fn = std::move(first->second.fn);
            s.scheduled.erase(first);
            lock.unlock();
            fn();
            lock.lock();
            continue;
        }
        // Sleeps no longer than until the earliest entry: due at 1500 with the clock at 1200 means
        // 300 ms. New entries, clock jumps and mode changes notify the condition, so the wait is
        // worked out again.
        s.scheduleCv.wait_for(lock, std::chrono::milliseconds(first->first - current));
    }
}

} // namespace

State& state()
{
    // Built by whichever call comes first and not deleted, so it outlives static destruction and
    // is still there for the detached clock thread and for thread_local destructors. The
    // initializer must work on created, because calling state() from inside it would re-enter the
    // unfinished initialization.
    static State* s = [] {
        auto* created = new State;
        created->realStartNs = steadyNs();
        created->installedLayouts = {hkl(layoutEnUs), hkl(layoutRuRu)};
        // The desktop window belongs to a system process.
        auto desktopThread = std::make_shared<ThreadState>();
        desktopThread->id = created->nextThreadId;
        created->nextThreadId += 4;
        desktopThread->processId = 4;
        desktopThread->simulated = true;
        desktopThread->layout = created->installedLayouts.front();
        created->threads[desktopThread->id] = desktopThread;
        auto desktop = std::make_unique<Window>();
        desktop->className = u"#32769";
        desktop->threadId = desktopThread->id;
        desktop->processId = 4;
        desktop->style = WS_VISIBLE;
        // Windows are keyed by the integer value of their handle, so the key and the handle field
        // must be set from the same number.
        std::uintptr_t value = created->nextWindow;
        created->nextWindow += 2;
        desktop->handle = reinterpret_cast<HWND>(value);
        created->desktopWindow = desktop->handle;
        created->windows[value] = std::move(desktop);
        created->processImages[created->ownProcessId] = u"C:\\Program Files\\Tolvin\\Tolvin.exe";
        return created;
    }();
    return *s;
}

// Drains the queues of its thread whenever the thread's Qt event loop gets to it.
class ThreadPump : public QObject
{
public:
    using QObject::QObject;
};

namespace {
// Registers the calling thread under the next id. It changes shared state without locking, so the
// state lock must already be held. With no layouts installed the thread's layout is null.
std::shared_ptr<ThreadState> createRealThread()
{
    State& s = state();
    auto thread = std::make_shared<ThreadState>();
    thread->id = s.nextThreadId;
    s.nextThreadId += 4;
    thread->processId = s.ownProcessId;
    thread->layout = s.installedLayouts.empty() ? nullptr : s.installedLayouts.front();
    s.threads[thread->id] = thread;
    return thread;
}
} // namespace

// Finds the caller's state, creating it the first time a thread asks. Needs the state lock held,
// because that first call adds to the thread map. The shared pointer lets waiters keep the state
// beyond its removal from the map.
std::shared_ptr<ThreadState> currentThreadShared()
{
    if (!t_thread.thread) {
        t_thread.thread = createRealThread();
        // Threads with a Qt event loop handle hook calls and messages from it.
        if (QThread* qthread = QThread::currentThread()) {
            // Created on the calling thread, so the pump belongs to it and queued invocations run
            // in that thread's event loop.
            auto* pump = new ThreadPump;
            t_thread.thread->pump = pump;
            // A weak pointer, so that the connection does not itself keep the thread's state
            // alive.
            std::weak_ptr<ThreadState> weak = t_thread.thread;
            // A direct connection runs the handler on the finishing thread as the signal is
            // emitted. A queued one would need an event loop that has already stopped.
            QObject::connect(
                qthread, &QThread::finished, pump,
                [weak] {
                    if (auto thread = weak.lock())
                        if (QObject* ended = endThread(thread))
                            ended->deleteLater();
                },
                Qt::DirectConnection);
        }
    }
    return t_thread.thread;
}

ThreadState& currentThread()
{
    return *currentThreadShared();
}

// Returns null for an unknown or ended thread. The pointer is not an owning one, and endThread
// removes entries under the lock, so use it while the lock is held.
ThreadState* threadById(DWORD id)
{
    State& s = state();
    auto it = s.threads.find(id);
    return it == s.threads.end() ? nullptr : it->second.get();
}

// A thread with no real thread or pump behind it. Nothing drains its queues through wake, which is
// why syncThread reports it as in step at once. Needs the lock held.
std::shared_ptr<ThreadState> newSimulatedThread(DWORD processId)
{
    State& s = state();
    auto thread = std::make_shared<ThreadState>();
    thread->id = s.nextThreadId;
    s.nextThreadId += 4;
    thread->processId = processId;
    thread->simulated = true;
    thread->layout = s.installedLayouts.empty() ? nullptr : s.installedLayouts.front();
    s.threads[thread->id] = thread;
    return thread;
}

// Reaches the thread in both ways it may be waiting: the condition variable for one blocked in
// waitPumping, runOnThread or syncThread, and a queued drainThread for one in its Qt event loop.
// Call it with the lock held.
void wake(ThreadState& thread)
{
    thread.cv.notify_all();
    // One queued drain is enough, since it empties the queues. Three messages posted before the
    // event loop gets to it cause a single invocation.
    if (thread.pump && !thread.qtWakePending) {
        thread.qtWakePending = true;
        QMetaObject::invokeMethod(
            thread.pump, [] { drainThread(); }, Qt::QueuedConnection);
    }
}

// Runs the calls other threads have sent to this one, oldest first. The lock is held on entry and
// on return but released around each call, so whatever the caller read from the state before may
// have changed.
void runCalls(std::unique_lock<std::mutex>& lock, ThreadState& thread)
{
    while (!thread.calls.empty()) {
        auto call = thread.calls.front();
        thread.calls.pop_front();
        // The sender has given up waiting, so a call that has not started yet is dropped.
        if (call->cancelled)
            continue;
        lock.unlock();
        LRESULT result = call->fn();
        lock.lock();
        // Result and flag are both set under the lock, so a waiter that sees done also sees the
        // result.
        call->result = result;
        call->done = true;
        if (call->waiter)
            call->waiter->cv.notify_all();
    }
}

// Blocks until done() holds, testing it with the lock held. Incoming calls are run meanwhile, so
// two threads that wait for each other's calls do not deadlock. There is no timeout, and whoever
// makes the condition true must notify this thread's cv.
void waitPumping(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done)
{
    auto self = currentThreadShared();
    while (!done()) {
        if (!self->calls.empty()) {
            runCalls(lock, *self);
            continue;
        }
        self->cv.wait(lock);
    }
}

LRESULT runOnThread(std::unique_lock<std::mutex>& lock, ThreadState& target,
                    std::function<LRESULT()> fn, std::chrono::milliseconds timeout, bool& completed)
{
    auto self = currentThreadShared();
    completed = true;
    // A call to the own thread runs directly: queueing it would mean waiting for oneself. The
    // timeout does not apply here.
    if (&target == self.get()) {
        lock.unlock();
        LRESULT result = fn();
        lock.lock();
        return result;
    }
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    call->waiter = self;
    target.calls.push_back(call);
    wake(target);
    // Fixed once, so spurious wake-ups and calls run in the meantime do not extend the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!call->done) {
        if (!self->calls.empty()) {
            runCalls(lock, *self);
            continue;
        }
        if (!target.alive || self->cv.wait_until(lock, deadline) == std::cv_status::timeout) {
            // The call may have finished just as the wait timed out. The flag is read again under
            // the lock so that a finished result is not reported as a failure.
            if (call->done)
                break;
            // Makes runCalls skip the call if it is still queued. If it is already running it
            // finishes, and its result goes unread into the shared Call object.
            call->cancelled = true;
            completed = false;
            return 0;
        }
    }
    return call->result;
}

// Empties the calling thread's queues. It takes the state lock itself, so it must be called
// without it.
void drainThread()
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.m);
    auto self = currentThreadShared();
    // Cleared before the work starts, so that a message arriving during the drain queues a fresh
    // wake.
    self->qtWakePending = false;
    for (;;) {
        // Pending calls run before each posted message, so a call that arrives during a dispatch
        // overtakes the messages still waiting.
        runCalls(lock, *self);
        if (self->posted.empty())
            break;
        MSG msg = self->posted.front();
        self->posted.pop_front();
        // A quit message is consumed without ending the drain, and the messages behind it are
        // still dispatched.
        if (msg.message == WM_QUIT)
            continue;
        lock.unlock();
        dispatchPosted(msg);
        lock.lock();
    }
}

// Milliseconds on the simulated clock, with the lock held. Real time adds whole milliseconds since
// realStartNs: base 1000, offset 250 and 1,999,999 ns elapsed give 1251. In manual mode the same
// base and offset stay at 1250.
std::uint64_t nowLocked()
{
    State& s = state();
    if (s.mode == ClockMode::Manual)
        return s.base + s.offset;
    return s.base + s.offset + static_cast<std::uint64_t>((steadyNs() - s.realStartNs) / 1000000);
}

// Queues fn for an absolute clock time, not a delay, and fn later runs without the lock. In manual
// mode even an entry already due waits for the next advance, where advancing by 0 is enough.
void scheduleLocked(std::uint64_t due, std::function<void()> fn, bool simulation)
{
    State& s = state();
    s.scheduled.emplace(due, Scheduled{std::move(fn), simulation});
    // The flag is tested and set under the lock, so just one clock thread is started, with the
    // first entry.
    if (!s.schedulerStarted) {
        s.schedulerStarted = true;
        std::thread(schedulerLoop).detach();
    }
    s.scheduleCv.notify_all();
}

// In real time this shifts the clock and leaves the entries to the clock thread. In manual mode it
// runs them here in order of due time, releasing the lock around each one.
void advanceLocked(std::unique_lock<std::mutex>& lock, std::uint64_t ms)
{
    State& s = state();
    if (s.mode == ClockMode::RealTime) {
        s.offset += ms;
        s.scheduleCv.notify_all();
        return;
    }
    // With the clock at 1000, entries due at 1010 and 1030 and an advance of 20, the first runs
    // with the clock at 1010, the second stays queued and the clock ends at 1020. An entry added
    // on the way and due by 1020 still runs.
    const std::uint64_t target = s.base + s.offset + ms;
    while (!s.scheduled.empty() && s.scheduled.begin()->first <= target) {
        auto first = s.scheduled.begin();
        // An overdue entry runs at the current time and does not turn the clock back.
        if (first->first > s.base + s.offset)
            s.offset = first->first - s.base;
        auto fn = std::move(first->second.fn);
        s.scheduled.erase(first);
        lock.unlock();
        fn();
        lock.lock();
    }
    // A function run above may have advanced the clock past the target itself, in which case it
    // stays there.
    if (target > s.base + s.offset)
        s.offset = target - s.base;
}

void countCall(std::string_view name)
{
    State& s = state();
    auto it = s.apiCalls.find(name);
    if (it == s.apiCalls.end())
        s.apiCalls.emplace(std::string(name), 1);
    else
        ++it->second;
}

bool failing(std::string_view name)
{
    return state().failures.count(name) > 0;
}

void setLastError(DWORD error)
{
    t_lastError = error;
}

// Handles only A to Z and U+0410 to U+042F, whose small letters lie 32 higher: U+0410 becomes
// U+0430. Other characters, U+0401 among them, pass unchanged.
std::u16string lower(std::u16string_view text)
{
    std::u16string out(text);
    for (auto& c : out) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
        else if (c >= 0x0410 && c <= 0x042F)
            c = static_cast<char16_t>(c + 32);
    }
    return out;
}

std::u16string fromWideZ(LPCWSTR text)
{
    std::u16string out;
    if (!text)
        return out;
    for (; *text; ++text)
        out.push_back(static_cast<char16_t>(*text));
    return out;
}

} // namespace winsim::detail

using namespace winsim::detail;

// ---- kernel functions -----------------------------------------------------------------------

DWORD WINAPI GetLastError(void)
{
    return t_lastError;
}
void WINAPI SetLastError(DWORD dwErrCode)
{
    t_lastError = dwErrCode;
}

ULONGLONG WINAPI GetTickCount64(void)
{
    std::lock_guard<std::mutex> lock(state().m);
    return nowLocked();
}

// Keeps the low 32 bits, so it wraps to 0 after 2^32 ms, about 49.7 days. Compare such ticks by
// unsigned subtraction.
DWORD WINAPI GetTickCount(void)
{
    return static_cast<DWORD>(GetTickCount64());
}

void WINAPI Sleep(DWORD dwMilliseconds)
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.m);
    if (s.mode == winsim::ClockMode::Manual) {
        // No real time passes: the clock moves on and work that falls due runs on this thread
        // before Sleep returns.
        advanceLocked(lock, dwMilliseconds);
        lock.unlock();
        std::this_thread::yield();
        return;
    }
    // Released before the real sleep, otherwise the whole simulation would stand still with it.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

DWORD WINAPI GetCurrentThreadId(void)
{
    std::lock_guard<std::mutex> lock(state().m);
    return currentThread().id;
}

DWORD WINAPI GetCurrentProcessId(void)
{
    std::lock_guard<std::mutex> lock(state().m);
    return state().ownProcessId;
}

DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize)
{
    const char* value = lpName ? std::getenv(lpName) : nullptr;
    if (!value) {
        t_lastError = ERROR_ENVVAR_NOT_FOUND;
        return 0;
    }
    const auto length = static_cast<DWORD>(std::strlen(value));
    // For the value "abc", a buffer of 3 returns 4, the size needed with the terminator, and a
    // buffer of 4 returns 3, the length without it.
    if (!lpBuffer || nSize <= length) {
        // The size needed, terminating zero included. The buffer's contents are undefined:
        // here it holds the start of the value without a terminating zero, so that a caller
        // that reads it anyway sees a plausible but wrong value.
        if (lpBuffer && nSize > 0)
            std::memcpy(lpBuffer, value, nSize);
        return length + 1;
    }
    std::memcpy(lpBuffer, value, length + 1);
    return length;
}

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize)
{
    const std::string name = winsim::toUtf8(fromWideZ(lpName));
    const char* value = std::getenv(name.c_str());
    if (!value) {
        t_lastError = ERROR_ENVVAR_NOT_FOUND;
        return 0;
    }
    const std::u16string wide = winsim::fromUtf8(value);
    // Counted in UTF-16 units after conversion, not in the bytes of the UTF-8 value.
    const auto length = static_cast<DWORD>(wide.size());
    if (!lpBuffer || nSize <= length) {
        for (DWORD i = 0; lpBuffer && i < nSize; ++i) // undefined contents, as above
            lpBuffer[i] = static_cast<WCHAR>(wide[i]);
        return length + 1;
    }
    for (DWORD i = 0; i < length; ++i)
        lpBuffer[i] = static_cast<WCHAR>(wide[i]);
    lpBuffer[length] = 0;
    return length;
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName)
{
    if (lpModuleName) {
        // kernel32 is loaded in every process (GetProcAddress knows some of its functions).
        if (winsim::detail::lower(winsim::detail::fromWideZ(lpModuleName)) == u"kernel32.dll")
            return reinterpret_cast<HMODULE>(std::uintptr_t{0x7FF800000000});
        t_lastError = 126; // ERROR_MOD_NOT_FOUND
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(std::uintptr_t{0x140000000});
}

BOOL WINAPI CloseHandle(HANDLE hObject)
{
    // Tried before the state lock is taken, unlike the program handles below. A handle neither
    // knows still closes successfully unless it is null.
    if (closeProcessHandle(hObject))
        return TRUE;
    {
        std::lock_guard<std::mutex> lock(state().m);
        if (closeProgramHandleLocked(hObject))
            return TRUE;
    }
    return hObject ? TRUE : FALSE;
}

// ---- console: the simulated desktop has none ----------------------------------------------

BOOL WINAPI AttachConsole(DWORD)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("AttachConsole");
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
}
BOOL WINAPI SetConsoleOutputCP(UINT)
{
    return TRUE;
}
BOOL WINAPI SetConsoleCP(UINT)
{
    return TRUE;
}
HANDLE WINAPI GetStdHandle(DWORD)
{
    return INVALID_HANDLE_VALUE;
}
BOOL WINAPI GetConsoleMode(HANDLE, LPDWORD)
{
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
}
BOOL WINAPI SetConsoleMode(HANDLE, DWORD)
{
    t_lastError = ERROR_INVALID_HANDLE;
    return FALSE;
}

// ---- window manager -----------------------------------------------------------------------

HRESULT WINAPI DwmSetWindowAttribute(HWND hwnd, DWORD dwAttribute, LPCVOID pvAttribute,
                                     DWORD cbAttribute)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("DwmSetWindowAttribute");
    Window* window = windowOf(hwnd);
    if (!window)
        return E_HANDLE;
    if (!pvAttribute)
        return E_INVALIDARG;
    constexpr DWORD systemBackdropType = 38;
    if (dwAttribute == systemBackdropType && !s.backdropSupported)
        return E_INVALIDARG;
    const auto* bytes = static_cast<const std::uint8_t*>(pvAttribute);
    // The bytes are copied, so the caller's buffer may go afterwards. A second call for the same
    // attribute replaces the value, which windowAttribute hands back.
    window->dwmAttributes[dwAttribute] = std::vector<std::uint8_t>(bytes, bytes + cbAttribute);
    return S_OK;
}

// ---- control surface: clock, threads, counters ---------------------------------------------

namespace winsim {

void setClockMode(ClockMode mode)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    if (s.mode == mode)
        return;
    // Read before the mode changes, because nowLocked depends on it. The time is then folded into
    // offset: base 1000 after 500 ms of real time gives offset 500, and the new mode carries on
    // from 1500.
    const std::uint64_t current = nowLocked();
    s.mode = mode;
    s.realStartNs = steadyNs();
    s.offset = current - s.base;
    // Lets the clock thread see the new mode: it stops timing its next entry or starts doing so.
    s.scheduleCv.notify_all();
}

ClockMode clockMode()
{
    std::lock_guard<std::mutex> lock(state().m);
    return state().mode;
}

std::uint64_t now()
{
    return GetTickCount64();
}

void advanceClock(std::uint64_t milliseconds)
{
    std::unique_lock<std::mutex> lock(state().m);
    advanceLocked(lock, milliseconds);
}

void pumpMessages()
{
    drainThread();
}

// Waits until the target has handled everything posted to it so far. False means an unknown or
// ended thread, or a timeout.
bool syncThread(DWORD threadId, std::chrono::milliseconds timeout)
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.m);
    ThreadState* target = threadById(threadId);
    if (!target || !target->alive)
        return false;
    if (target->simulated)
        return true;
    auto self = currentThreadShared();
    if (target == self.get()) {
        // drainThread takes the lock itself, so it has to be free by then.
        lock.unlock();
        drainThread();
        return true;
    }
    // A marker behind everything already posted; the thread's dispatch of it ends the wait.
    const std::uint64_t token = s.syncToken++;
    // Holds whether the marker was reached and which thread to wake. The token, unique to each
    // wait, tells parallel waits apart.
    s.syncs[token] = {false, self};
    MSG marker{};
    marker.message = WM_NULL;
    marker.wParam = 0x5757'5359; // "WWSY"
    marker.lParam = static_cast<LPARAM>(token);
    target->posted.push_back(marker);
    wake(*target);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool ok = true;
    while (!s.syncs[token].first) {
        // Calls from other threads are served during the wait, since the target may itself be
        // waiting for this thread before it gets to the marker.
        if (!self->calls.empty()) {
            runCalls(lock, *self);
            continue;
        }
        if (self->cv.wait_until(lock, deadline) == std::cv_status::timeout &&
            !s.syncs[token].first) {
            ok = false;
            break;
        }
    }
    // Removed after success and timeout alike. After a timeout the marker can still be in the
    // target's queue with a token that is no longer listed.
    s.syncs.erase(token);
    return ok;
}

std::size_t apiCallCount(std::string_view function)
{
    std::lock_guard<std::mutex> lock(state().m);
    auto it = state().apiCalls.find(function);
    return it == state().apiCalls.end() ? 0 : it->second;
}

// The setting lasts until it is switched off again. It affects functions that ask failing() for
// their own name.
void setApiFailure(std::string_view function, bool fail)
{
    std::lock_guard<std::mutex> lock(state().m);
    if (fail)
        state().failures.emplace(function);
    else if (auto it = state().failures.find(function); it != state().failures.end())
        state().failures.erase(it);
}

void setBackdropSupported(bool supported)
{
    std::lock_guard<std::mutex> lock(state().m);
    state().backdropSupported = supported;
}

// Empty both for an unknown window and for an attribute that was not set. The result is a copy, so
// it stays valid after the lock is released.
std::optional<std::vector<std::uint8_t>> windowAttribute(HWND window, DWORD attribute)
{
    std::lock_guard<std::mutex> lock(state().m);
    Window* w = windowOf(window);
    if (!w)
        return std::nullopt;
    auto it = w->dwmAttributes.find(attribute);
    if (it == w->dwmAttributes.end())
        return std::nullopt;
    return it->second;
}

} // namespace winsim
