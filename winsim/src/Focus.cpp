// winsim focus: WinEvent hooks and the events of foreground and focus changes, window queries
// (class name, styles, focus, GUI-thread information), the edit-control messages, child windows
// of any class, the accessibility settings of windows, and process handles with image paths.
#include "Com.h"

#include <algorithm>

namespace winsim::detail {

// Lets a program watch focus and inspect windows and processes, all on one shared State guarded by
// its mutex m. Installing a hook appends to a list; raising an event filters that list and queues
// a call on each matching owner thread, so callbacks run later there and not inside the raise. The
// exported calls and control functions take m first and then use helpers that expect it to be
// held. closeProcessHandle takes m itself and must be called without it. Process handles are keys
// of a map from handle value to process id, and stay there until they are closed.
void raiseWinEventLocked(DWORD event, HWND hwnd, LONG objectId, LONG childId)
{
    State& s = state();
    const Window* window = windowOf(hwnd);
    // An hwnd that names no window gives thread and process 0, so hooks limited to a process or
    // thread skip the event, while hooks with both ids 0 can still get it.
    const DWORD eventThread = window ? window->threadId : 0;
    const DWORD eventProcess = window ? window->processId : 0;
    // Taken once, so that the hooks see the time of the raise and not of their later delivery.
    const auto time = static_cast<DWORD>(nowLocked());
    for (const WinEventHook& hook : s.winEventHooks) {
        // Both ends of the range belong to it: a hook with eventMin equal to eventMax gets exactly
        // that one event.
        if (event < hook.eventMin || event > hook.eventMax)
            continue;
        if ((hook.processId && hook.processId != eventProcess) ||
            (hook.threadId && hook.threadId != eventThread))
            continue;
        if ((hook.flags & WINEVENT_SKIPOWNPROCESS) && eventProcess == hook.ownerProcess)
            continue;
        if ((hook.flags & WINEVENT_SKIPOWNTHREAD) && eventThread == hook.ownerThread)
            continue;
        ThreadState* owner = threadById(hook.ownerThread);
        if (!owner || !owner->alive)
            continue;
        auto call = std::make_shared<Call>();
        // The queued call works on its own copies, because the hook list may change before the
        // owner thread gets to it.
        const HWINEVENTHOOK handle = hook.handle;
        const WINEVENTPROC proc = hook.proc;
        call->fn = [=]() -> LRESULT {
            {
                // The lock covers only this check and is released before proc runs. The mutex is
                // not recursive, so a callback that calls UnhookWinEvent or SetWinEventHook would
                // otherwise deadlock.
                std::lock_guard<std::mutex> lock(state().m);
                const auto& hooks = state().winEventHooks;
                if (std::none_of(hooks.begin(), hooks.end(),
                                 [&](const WinEventHook& h) { return h.handle == handle; }))
                    return 0; // unhooked meanwhile
            }
            proc(handle, event, hwnd, objectId, childId, eventThread, time);
            return 0;
        };
        owner->calls.push_back(std::move(call));
        wake(*owner);
    }
}

HWND focusedWindowLocked()
{
    State& s = state();
    Window* foreground = windowOf(s.foreground);
    if (!foreground)
        return nullptr;
    ThreadState* thread = threadById(foreground->threadId);
    // The thread's focus counts only if it is still a window and lies inside the foreground
    // window. If a thread owns windows A and B, with the focus in a child of B while A is in the
    // foreground, the answer is A.
    if (thread && windowOf(thread->focus) && topLevelOf(thread->focus) == s.foreground)
        return thread->focus;
    return s.foreground;
}

LRESULT editMessage(Window& window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The caller must have checked that the window has an edit part; it is dereferenced here
    // without a test.
    const EditControl& e = *window.edit;
    switch (msg) {
    case EM_GETSEL: {
        // The caret may lie before the anchor after a backward selection: anchor 7 and caret 3
        // give start 3 and end 7.
        const auto start = static_cast<DWORD>(std::min(e.anchor, e.caret));
        const auto end = static_cast<DWORD>(std::max(e.anchor, e.caret));
        if (wParam)
            *reinterpret_cast<DWORD*>(wParam) = start;
        if (lParam)
            *reinterpret_cast<DWORD*>(lParam) = end;
        // The return value has 16 bits for each end, so start 3 and end 7 give 0x00070003. Larger
        // offsets return -1, but the full values have already gone out through the two optional
        // pointers.
        if (start > 0xFFFF || end > 0xFFFF)
            return -1;
        return static_cast<LRESULT>(start | (end << 16));
    }
    case EM_GETPASSWORDCHAR: return (window.style & ES_PASSWORD) ? 0x25CF : 0;
    default: return 0;
    }
}

bool closeProcessHandle(HANDLE handle)
{
    std::lock_guard<std::mutex> lock(state().m);
    // erase returns how many entries it removed, so an unknown handle or one closed before gives
    // false.
    return state().processHandles.erase(handleValue(handle)) > 0;
}

Accessibility effectiveAccessibility(const Window& window)
{
    // A value set with setAccessibility replaces the derived settings as a whole; the two are not
    // merged.
    if (window.accessibility)
        return *window.accessibility;
    Accessibility a;
    if (!window.edit)
        return a;
    const bool password = (window.style & ES_PASSWORD) != 0;
    a.valuePattern = true;
    a.textPattern = !password;
    a.textPattern2 = !password;
    a.controlType = UIA_EditControlTypeId;
    a.isPassword = password;
    a.msaaRole = 0x2A; // ROLE_SYSTEM_TEXT
    // The state is a set of bits: a read-only password field gets 0x00100000 | 0x20000000 | 0x40 =
    // 0x20100040.
    a.msaaState = 0x00100000 /* focusable */ | (password ? 0x20000000 /* protected */ : 0) |
                  ((window.style & ES_READONLY) ? 0x40 /* read-only */ : 0);
    return a;
}

std::u16string accessibleText(const Window& window)
{
    return window.edit ? window.edit->text : window.title;
}

std::pair<std::size_t, std::size_t> accessibleSelection(const Window& window)
{
    // Without an edit part the selection is an empty range at the end of the title: a title of 5
    // units gives {5, 5}.
    if (!window.edit)
        return {window.title.size(), window.title.size()};
    const EditControl& e = *window.edit;
    return {std::min(e.anchor, e.caret), std::max(e.anchor, e.caret)};
}

} // namespace winsim::detail

using namespace winsim::detail;

// ---- WinEvent hooks ---------------------------------------------------------------------------

HWINEVENTHOOK WINAPI SetWinEventHook(DWORD eventMin, DWORD eventMax, HMODULE, WINEVENTPROC proc,
                                     DWORD idProcess, DWORD idThread, DWORD dwFlags)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("SetWinEventHook");
    // The arguments are tested first, so failing is asked only about calls that would otherwise go
    // on.
    if (!proc || eventMin > eventMax || failing("SetWinEventHook")) {
        setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (dwFlags & WINEVENT_INCONTEXT) {
        // winsim runs no code inside other programs.
        setLastError(ERROR_HOOK_NEEDS_HMOD);
        return nullptr;
    }
    // The installing thread becomes the owner: raiseWinEventLocked queues the callbacks on it, and
    // UnhookWinEvent refuses other threads.
    ThreadState& thread = currentThread();
    WinEventHook hook;
    hook.handle = reinterpret_cast<HWINEVENTHOOK>(s.nextWinEventHook);
    // The counter only moves forward, so a removed hook's handle is not given to a later one. The
    // check in the queued calls relies on this.
    s.nextWinEventHook += 2;
    hook.eventMin = eventMin;
    hook.eventMax = eventMax;
    hook.proc = proc;
    hook.processId = idProcess;
    hook.threadId = idThread;
    hook.flags = dwFlags;
    hook.ownerThread = thread.id;
    hook.ownerProcess = thread.processId;
    s.winEventHooks.push_back(hook);
    return hook.handle;
}

BOOL WINAPI UnhookWinEvent(HWINEVENTHOOK hWinEventHook)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("UnhookWinEvent");
    // Only the thread that installed a hook removes it.
    const DWORD self = currentThread().id;
    for (const WinEventHook& h : s.winEventHooks)
        if (h.handle == hWinEventHook && h.ownerThread != self) {
            setLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    // Calls already queued for this hook stay in the owner's queue and end without calling proc
    // once they find the handle gone.
    const auto removed = std::erase_if(
        s.winEventHooks, [&](const WinEventHook& h) { return h.handle == hWinEventHook; });
    if (!removed)
        setLastError(ERROR_INVALID_HANDLE);
    return removed ? TRUE : FALSE;
}

// ---- window queries ---------------------------------------------------------------------------

int WINAPI GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("GetClassNameW");
    const Window* window = windowOf(hWnd);
    if (!window) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!lpClassName || nMaxCount <= 0) {
        setLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // One unit is kept for the terminator: a buffer of 5 gets "Note" from "Notepad" and the result
    // is 4. A buffer of 1 gets an empty string and 0.
    const std::size_t count =
        std::min(window->className.size(), static_cast<std::size_t>(nMaxCount - 1));
    for (std::size_t i = 0; i < count; ++i)
        lpClassName[i] = static_cast<WCHAR>(window->className[i]);
    lpClassName[count] = 0;
    return static_cast<int>(count);
}

LONG WINAPI GetWindowLongW(HWND hWnd, int nIndex)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("GetWindowLongW");
    const Window* window = windowOf(hWnd);
    if (!window) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (nIndex) {
    // A style of 0 looks the same as a failure, so callers need the last error to tell them apart.
    case GWL_STYLE: return static_cast<LONG>(window->style);
    case GWL_EXSTYLE: return static_cast<LONG>(window->exStyle);
    default: setLastError(ERROR_INVALID_PARAMETER); return 0;
    }
}

HWND WINAPI GetFocus(void)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("GetFocus");
    // Only the calling thread's own focus is reported, and windowOf filters out a stored handle
    // that no longer names a window.
    const HWND focus = currentThread().focus;
    return windowOf(focus) ? focus : nullptr;
}

BOOL WINAPI GetGUIThreadInfo(DWORD idThread, PGUITHREADINFO pgui)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("GetGUIThreadInfo");
    if (!pgui || pgui->cbSize != sizeof(GUITHREADINFO)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pgui = GUITHREADINFO{};
    // The reset above cleared the size too, so it is put back for the caller.
    pgui->cbSize = sizeof(GUITHREADINFO);
    const Window* foreground = windowOf(s.foreground);
    // Thread id 0 asks for the foreground thread. Returning here also keeps the next line from
    // reading through a null foreground.
    if (idThread == 0 && !foreground)
        return TRUE; // no foreground thread: nothing to report
    const DWORD threadId = idThread ? idThread : foreground->threadId;
    ThreadState* thread = threadById(threadId);
    if (!thread || !thread->alive) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Window* focus = windowOf(thread->focus);
    if (focus)
        pgui->hwndFocus = thread->focus;
    // The foreground thread reports the foreground window even if its focus is elsewhere or
    // missing; another thread reports the top-level window around its focus, or null without one.
    if (foreground && foreground->threadId == threadId)
        pgui->hwndActive = s.foreground;
    else if (focus)
        pgui->hwndActive = topLevelOf(thread->focus);
    if (focus && focus->edit) {
        pgui->hwndCaret = thread->focus;
        pgui->flags = GUI_CARETBLINKING;
    }
    return TRUE;
}

// ---- processes --------------------------------------------------------------------------------

HANDLE WINAPI OpenProcess(DWORD, BOOL, DWORD dwProcessId)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("OpenProcess");
    if (failing("OpenProcess")) {
        setLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (!s.processImages.contains(dwProcessId)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::uintptr_t value = s.nextProcessHandle;
    s.nextProcessHandle += 4;
    // Every open adds an entry, so a process opened twice has two handles that must each be
    // closed.
    s.processHandles[value] = dwProcessId;
    return reinterpret_cast<HANDLE>(value);
}

BOOL WINAPI QueryFullProcessImageNameW(HANDLE hProcess, DWORD dwFlags, LPWSTR lpExeName,
                                       PDWORD lpdwSize)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("QueryFullProcessImageNameW");
    const auto handle = s.processHandles.find(handleValue(hProcess));
    if (handle == s.processHandles.end()) {
        setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lpExeName || !lpdwSize) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto image = s.processImages.find(handle->second);
    if (image == s.processImages.end() || failing("QueryFullProcessImageNameW")) {
        setLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::u16string path = image->second;
    // The drive prefix of two units is replaced: C:\App\a.exe becomes
    // \Device\HarddiskVolume3\App\a.exe.
    if ((dwFlags & PROCESS_NAME_NATIVE) && path.size() >= 2 && path[1] == u':')
        path = u"\\Device\\HarddiskVolume3" + path.substr(2);
    // The size passed in must have room for the terminator, so a path of 10 units needs at least
    // 11. The size handed back leaves the terminator out.
    if (*lpdwSize <= path.size()) {
        setLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    for (std::size_t i = 0; i < path.size(); ++i)
        lpExeName[i] = static_cast<WCHAR>(path[i]);
    lpExeName[path.size()] = 0;
    *lpdwSize = static_cast<DWORD>(path.size());
    return TRUE;
}

// ---- control surface --------------------------------------------------------------------------

namespace winsim {

HWND createChildWindow(HWND parent, std::u16string_view className, DWORD style)
{
    std::lock_guard<std::mutex> lock(state().m);
    const Window* owner = windowOf(parent);
    if (!owner)
        return nullptr;
    auto window = std::make_unique<Window>();
    window->className = std::u16string(className);
    window->style = style;
    window->parent = parent;
    // A child belongs to its parent's thread and process, so event filters and GetGUIThreadInfo
    // treat both alike.
    window->threadId = owner->threadId;
    window->processId = owner->processId;
    return allocateWindow(std::move(window));
}

Accessibility accessibility(HWND window)
{
    std::lock_guard<std::mutex> lock(state().m);
    const Window* w = windowOf(window);
    return w ? effectiveAccessibility(*w) : Accessibility{};
}

void setAccessibility(HWND window, const Accessibility& value)
{
    std::lock_guard<std::mutex> lock(state().m);
    // An unknown window is ignored. To change one setting of an edit control, start from what
    // accessibility returns, or the derived ones are lost.
    if (Window* w = windowOf(window))
        w->accessibility = value;
}

void raiseWinEvent(DWORD event, HWND window, LONG objectId, LONG childId)
{
    std::lock_guard<std::mutex> lock(state().m);
    // Returns once the calls are queued; the callbacks may not have run yet.
    raiseWinEventLocked(event, window, objectId, childId);
}

std::size_t openProcessHandles()
{
    std::lock_guard<std::mutex> lock(state().m);
    return state().processHandles.size();
}

} // namespace winsim
