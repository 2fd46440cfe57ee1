// winsim input: the desktop's input stream. Physical events from the control surface and
// SendInput records queue up in one stream, handled in order by winsim's input thread: each
// passes the low-level hook chain (every hook called on the thread that installed it, the
// verdict returned synchronously), then, unless swallowed, updates the key state and reaches the
// focused control.
#include "State.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <pthread.h>

namespace winsim::detail {

namespace {

// Carries key and mouse events from the sending threads through the hooks to the key state, the
// focused window and a log. Senders push events onto the queue in State with its mutex m held, and
// the first one starts the thread that takes them off one by one. For a key or mouse event that
// thread builds the payload and a snapshot of the hook chain under the lock, lets go of it while
// hooks run, and takes it again to apply and log the result. The control functions that send input
// wait for this to finish, while SendInput returns at once. CallNextHookEx finds its place in the
// chain through a stack of frames kept per thread.
struct HookPayload
{
    // Tells which of the two structures is filled; the other stays zeroed.
    int type = 0;
    KBDLLHOOKSTRUCT keyboard{};
    MSLLHOOKSTRUCT mouse{};
};

// The chain position of the hook procedure running on this thread, for CallNextHookEx.
struct HookFrame
{
    // A snapshot shared by the whole walk, so index keeps its meaning while hooks are installed or
    // removed.
    std::shared_ptr<std::vector<Hook>> chain;
    std::size_t index = 0;
    int type = 0;
    // Set when the hook overran the timeout: the event has gone on without it.
    std::shared_ptr<std::atomic<bool>> abandoned;
};
// A stack, because a hook may pass the event to another hook on the same thread before it returns
// itself.
thread_local std::vector<HookFrame> t_hookFrames;

LRESULT invokeHook(const std::shared_ptr<std::vector<Hook>>& chain, std::size_t index,
                   WPARAM wParam, const HookPayload& payload)
{
    // Must be called without m, which is locked afresh for each hook. The first hook that answers
    // in time decides the result; those after it run only if it calls CallNextHookEx. If none
    // answers the result is 0, which lets the event through.
    State& s = state();
    for (; index < chain->size(); ++index) {
        const Hook hook = (*chain)[index];
        std::unique_lock<std::mutex> lock(s.m);
        // The chain is only a snapshot, so each hook is looked up again: one that was removed
        // since, or whose thread has ended, is passed over.
        const bool installed = std::any_of(s.hooks.begin(), s.hooks.end(),
                                           [&](const Hook& h) { return h.handle == hook.handle; });
        ThreadState* target = threadById(hook.threadId);
        if (!installed || !target || !target->alive)
            continue;
        const std::chrono::milliseconds timeout = lowLevelHooksTimeoutLocked();
        bool completed = false;
        auto abandoned = std::make_shared<std::atomic<bool>>(false);
        // Everything is captured by value, because after a timeout the procedure may still be
        // running when this function has moved on or returned.
        const LRESULT result = runOnThread(
            lock, *target,
            [chain, index, wParam, payload, abandoned, proc = hook.proc]() -> LRESULT {
                // The captured payload is const inside the lambda, and the hook gets a pointer it
                // may write through, so it works on a copy of its own.
                HookPayload copy = payload;
                // The frame must be in place before proc is called, since CallNextHookEx reads the
                // top one to find the next hook.
                t_hookFrames.push_back({chain, index, copy.type, abandoned});
                const LPARAM lParam = copy.type == WH_KEYBOARD_LL
                                          ? reinterpret_cast<LPARAM>(&copy.keyboard)
                                          : reinterpret_cast<LPARAM>(&copy.mouse);
                const LRESULT r = proc(HC_ACTION, wParam, lParam);
                t_hookFrames.pop_back();
                return r;
            },
            timeout, completed);
        if (completed)
            return result;
        // A hook that does not answer in time is removed without notice (Windows 7 and later)
        // and the event goes on down the chain. Its procedure, if it is still running, ends on
        // its own; what it returns then is ignored.
        abandoned->store(true);
        std::erase_if(s.hooks, [&](const Hook& h) { return h.handle == hook.handle; });
        std::fprintf(stderr, "[winsim] low-level hook %p removed: no answer within %lld ms\n",
                     static_cast<void*>(hook.handle), static_cast<long long>(timeout.count()));
    }
    return 0;
}

std::shared_ptr<std::vector<Hook>> chainOf(int type)
{
    auto chain = std::make_shared<std::vector<Hook>>();
    const auto& hooks = state().hooks;
    // Hooks are stored in the order of installation, so walking backwards puts the newest first.
    // The caller holds m and can release it afterwards, as the result is a copy.
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
        if (it->type == type)
            chain->push_back(*it);
    return chain;
}

bool isAltKey(WORD vk)
{
    return vk == VK_MENU || vk == VK_LMENU || vk == VK_RMENU;
}

void deliverKey(std::unique_lock<std::mutex>& lock, WORD vk, WORD scan, bool down, bool unicode,
                HWND& target)
{
    State& s = state();
    Window* foreground = windowOf(s.foreground);
    if (!foreground)
        return;
    ThreadState* thread = threadById(foreground->threadId);
    // The same choice as in focusedWindowLocked, made here because the thread is needed again for
    // posting.
    HWND focus = thread && windowOf(thread->focus) && topLevelOf(thread->focus) == s.foreground
                     ? thread->focus
                     : s.foreground;
    Window* window = windowOf(focus);
    if (!window)
        return;
    // Set as soon as a receiver is known, even if the key then has no effect on it. On the earlier
    // returns the caller's null stays and goes into the log.
    target = focus;
    if (window->edit) {
        // An edit control acts on presses only; a release ends here.
        if (down)
            editKeyDown(lock, *window, vk, scan, unicode);
        return;
    }
    if (window->proc && thread && !thread->simulated) {
        MSG m{};
        m.hwnd = focus;
        m.message = down ? WM_KEYDOWN : WM_KEYUP;
        m.wParam = vk;
        // The scan code goes into bits 16 to 23 and the repeat count is 1: scan code 0x1E gives
        // 0x001E0001.
        m.lParam = static_cast<LPARAM>((scan & 0xFF) << 16) | 1;
        m.time = static_cast<DWORD>(nowLocked());
        postLocked(*thread, m);
    }
}

void finish(InputEvent& event, bool swallowed)
{
    // Events from SendInput have nobody waiting, so there is nothing to complete.
    if (!event.done)
        return;
    // The result is stored before the waiter is woken, and with m held, because the waiting
    // condition reads it under the same lock.
    event.done->done = true;
    event.done->swallowed = swallowed;
    if (event.done->waiter)
        event.done->waiter->cv.notify_all();
}

void handleKey(InputEvent& event)
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.m);
    const KEYBDINPUT& ki = event.key;
    const bool unicode = (ki.dwFlags & KEYEVENTF_UNICODE) != 0;
    const bool up = (ki.dwFlags & KEYEVENTF_KEYUP) != 0;
    // A Unicode event carries its character in wScan and travels as VK_PACKET. A scan code event
    // gets its key from the table, or 0 if the code is not listed.
    WORD vk = unicode ? WORD{VK_PACKET} : ki.wVk;
    if (!unicode && (ki.dwFlags & KEYEVENTF_SCANCODE))
        vk = virtualKeyOfScan(ki.wScan);

    // The key state does not include this event yet, so an Alt event has to count itself: pressing
    // Alt sets altAfter and releasing it clears it.
    const bool ctrlHeld = keyIsDown(VK_CONTROL);
    const bool altAfter = isAltKey(vk) ? !up : keyIsDown(VK_MENU);
    HookPayload payload;
    payload.type = WH_KEYBOARD_LL;
    payload.keyboard.vkCode = vk;
    payload.keyboard.scanCode = ki.wScan;
    payload.keyboard.flags = ((ki.dwFlags & KEYEVENTF_EXTENDEDKEY) ? LLKHF_EXTENDED : 0) |
                             (event.injected ? LLKHF_INJECTED : 0) |
                             (altAfter ? LLKHF_ALTDOWN : 0) | (up ? LLKHF_UP : 0);
    payload.keyboard.time = static_cast<DWORD>(nowLocked());
    s.lastInputTime = nowLocked();
    payload.keyboard.dwExtraInfo = ki.dwExtraInfo;
    // Alt then F4 gives WM_SYSKEYDOWN for both, and releasing Alt is still a system message
    // through isAltKey. F10 is one by itself. If Ctrl was already held, all of these become plain
    // key messages.
    const bool system = !ctrlHeld && (altAfter || isAltKey(vk) || vk == VK_F10);
    const WPARAM message =
        up ? (system ? WM_SYSKEYUP : WM_KEYUP) : (system ? WM_SYSKEYDOWN : WM_KEYDOWN);
    auto chain = chainOf(WH_KEYBOARD_LL);
    // invokeHook takes the lock itself, and hook procedures may call functions that need it, so it
    // must be free here.
    lock.unlock();

    const bool swallowed = invokeHook(chain, 0, message, payload) != 0;

    lock.lock();
    HWND target = nullptr;
    // A swallowed key changes no key state and reaches no window, but it is still logged, with a
    // null target.
    if (!swallowed) {
        // VK_PACKET stands for a character and not for a key that can be held, so it leaves the
        // key state alone. Other keys are applied before delivery, so that the state read during
        // delivery includes them.
        if (!unicode)
            applyKeyState(vk, !up);
        deliverKey(lock, vk, ki.wScan, !up, unicode, target);
    }
    InputRecord record;
    record.keyboard = true;
    // The log keeps the key as it was sent; for Unicode and scan code events this is not the key
    // the hooks saw.
    record.virtualKey = ki.wVk;
    record.scanCode = ki.wScan;
    record.flags = ki.dwFlags;
    record.extraInfo = ki.dwExtraInfo;
    record.injected = event.injected;
    record.swallowed = swallowed;
    record.target = target;
    record.time = payload.keyboard.time;
    s.inputLog.push_back(record);
    // Comes after the log entry, so a caller that has waited finds its event in inputLog.
    finish(event, swallowed);
}

void handleMouse(InputEvent& event)
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.m);
    HookPayload payload;
    payload.type = WH_MOUSE_LL;
    // Senders move the cursor before they queue a move, so the new position is already in place
    // here.
    payload.mouse.pt = s.cursor;
    payload.mouse.mouseData = event.mouseData;
    payload.mouse.flags = event.injected ? LLMHF_INJECTED : 0;
    payload.mouse.time = static_cast<DWORD>(nowLocked());
    s.lastInputTime = nowLocked();
    payload.mouse.dwExtraInfo = event.mouseExtra;
    auto chain = chainOf(WH_MOUSE_LL);
    lock.unlock();

    const bool swallowed = invokeHook(chain, 0, event.mouseMessage, payload) != 0;

    lock.lock();
    if (!swallowed) {
        // Bit 0x80 marks a button as held and & 0x7F clears just that bit. Moves, wheels and the X
        // buttons leave the key state as it is.
        switch (event.mouseMessage) {
        case WM_LBUTTONDOWN: s.keyState[VK_LBUTTON] |= 0x80; break;
        case WM_LBUTTONUP: s.keyState[VK_LBUTTON] &= 0x7F; break;
        case WM_RBUTTONDOWN: s.keyState[VK_RBUTTON] |= 0x80; break;
        case WM_RBUTTONUP: s.keyState[VK_RBUTTON] &= 0x7F; break;
        case WM_MBUTTONDOWN: s.keyState[VK_MBUTTON] |= 0x80; break;
        case WM_MBUTTONUP: s.keyState[VK_MBUTTON] &= 0x7F; break;
        default: break;
        }
    }
    InputRecord record;
    record.keyboard = false;
    record.mouseMessage = event.mouseMessage;
    record.mouseData = event.mouseData;
    record.extraInfo = event.mouseExtra;
    record.injected = event.injected;
    record.swallowed = swallowed;
    record.time = payload.mouse.time;
    s.inputLog.push_back(record);
    finish(event, swallowed);
}

void inputLoop()
{
    // Named for itself: a new thread would otherwise carry the name of the one that started it
    // (whichever sent the first input), which tests counting the program's threads would see.
    pthread_setname_np(pthread_self(), "winsim-input");
    State& s = state();
    {
        // The input thread is winsim's own: it never runs program code of its own.
        std::lock_guard<std::mutex> lock(s.m);
        currentThread().system = true;
    }
    for (;;) {
        InputEvent event;
        {
            std::unique_lock<std::mutex> lock(s.m);
            // The condition is tested before sleeping and after each wake-up, so events queued
            // before the thread got here are not missed and a spurious wake-up does no harm.
            s.inputCv.wait(lock, [&] { return !s.inputQueue.empty(); });
            // The event is taken out under the lock but handled after the block has released it,
            // because the handlers lock m themselves.
            event = std::move(s.inputQueue.front());
            s.inputQueue.pop_front();
            // Events are handled one at a time, so when a marker reaches the front everything
            // queued before it is finished.
            if (event.kind == InputEvent::Kind::Marker) {
                finish(event, false);
                continue;
            }
        }
        if (event.kind == InputEvent::Kind::Key)
            handleKey(event);
        else
            handleMouse(event);
    }
}

// Queues a physical event (or marker) and waits until the input thread has handled it.
bool sendAndWait(InputEvent event)
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.m);
    // Shared by this call and the queued event, so the input thread can write the answer after the
    // event itself has been moved.
    auto done = std::make_shared<InputEvent::Done>();
    done->waiter = currentThreadShared();
    event.done = done;
    enqueueInput(std::move(event));
    // A hook installed by the calling thread must run on that same thread. A wait that ran no
    // calls would hold the hook up until its timeout and get it removed.
    waitPumping(lock, [&] { return done->done; });
    return done->swallowed;
}

struct ScanEntry
{
    WORD vk;
    WORD scan;
};
// Searched from the start in both directions, so the first match wins. Right Ctrl and right Alt
// share the codes of the left keys and are left out; scanCodeOf handles them, and the way back
// gives the left key.
constexpr ScanEntry scanTable[] = {
    {VK_ESCAPE, 0x01},   {'1', 0x02},       {'2', 0x03},          {'3', 0x04},
    {'4', 0x05},         {'5', 0x06},       {'6', 0x07},          {'7', 0x08},
    {'8', 0x09},         {'9', 0x0A},       {'0', 0x0B},          {VK_OEM_MINUS, 0x0C},
    {VK_OEM_PLUS, 0x0D}, {VK_BACK, 0x0E},   {VK_TAB, 0x0F},       {'Q', 0x10},
    {'W', 0x11},         {'E', 0x12},       {'R', 0x13},          {'T', 0x14},
    {'Y', 0x15},         {'U', 0x16},       {'I', 0x17},          {'O', 0x18},
    {'P', 0x19},         {VK_OEM_4, 0x1A},  {VK_OEM_6, 0x1B},     {VK_RETURN, 0x1C},
    {VK_LCONTROL, 0x1D}, {'A', 0x1E},       {'S', 0x1F},          {'D', 0x20},
    {'F', 0x21},         {'G', 0x22},       {'H', 0x23},          {'J', 0x24},
    {'K', 0x25},         {'L', 0x26},       {VK_OEM_1, 0x27},     {VK_OEM_7, 0x28},
    {VK_OEM_3, 0x29},    {VK_LSHIFT, 0x2A}, {VK_OEM_5, 0x2B},     {'Z', 0x2C},
    {'X', 0x2D},         {'C', 0x2E},       {'V', 0x2F},          {'B', 0x30},
    {'N', 0x31},         {'M', 0x32},       {VK_OEM_COMMA, 0x33}, {VK_OEM_PERIOD, 0x34},
    {VK_OEM_2, 0x35},    {VK_RSHIFT, 0x36}, {VK_LMENU, 0x38},     {VK_SPACE, 0x39},
    {VK_CAPITAL, 0x3A},  {VK_F1, 0x3B},     {VK_F2, 0x3C},        {VK_F3, 0x3D},
    {VK_F4, 0x3E},       {VK_F5, 0x3F},     {VK_F6, 0x40},        {VK_F7, 0x41},
    {VK_F8, 0x42},       {VK_F9, 0x43},     {VK_F10, 0x44},       {VK_NUMLOCK, 0x45},
    {VK_SCROLL, 0x46},   {VK_HOME, 0x47},   {VK_UP, 0x48},        {VK_PRIOR, 0x49},
    {VK_LEFT, 0x4B},     {VK_RIGHT, 0x4D},  {VK_END, 0x4F},       {VK_DOWN, 0x50},
    {VK_NEXT, 0x51},     {VK_INSERT, 0x52}, {VK_DELETE, 0x53},    {VK_OEM_102, 0x56},
    {VK_F11, 0x57},      {VK_F12, 0x58},    {VK_LWIN, 0x5B},      {VK_RWIN, 0x5C},
    {VK_APPS, 0x5D},     {VK_F24, 0x76},
};

} // namespace

void enqueueInput(InputEvent event)
{
    // The caller holds m, which protects the queue and the started flag, so two first senders
    // cannot start two threads. The new thread waits for m before it touches the queue.
    State& s = state();
    s.inputQueue.push_back(std::move(event));
    if (!s.inputThreadStarted) {
        s.inputThreadStarted = true;
        std::thread(inputLoop).detach();
    }
    s.inputCv.notify_all();
}

bool keyIsDown(int vk)
{
    // Expects m to be held; isKeyDown is the variant that takes it.
    return (state().keyState[vk & 0xFF] & 0x80) != 0;
}

void applyKeyState(WORD vk, bool down)
{
    auto& ks = state().keyState;
    auto set = [&](int key, bool isDown) {
        if (isDown) {
            // The lock keys toggle only when they go from up to down, so this test must come
            // before the bit is set. Caps Lock goes from 0x00 to 0x81 on a press, stays 0x81 on a
            // repeat, and falls to 0x01 on release; the next press gives 0x80.
            if (!(ks[key] & 0x80) && (key == VK_CAPITAL || key == VK_NUMLOCK || key == VK_SCROLL))
                ks[key] ^= 0x01;
            ks[key] |= 0x80;
        } else {
            ks[key] &= 0x7F;
        }
    };
    // The generic modifier keys stand for their left key.
    switch (vk) {
    case VK_SHIFT: vk = VK_LSHIFT; break;
    case VK_CONTROL: vk = VK_LCONTROL; break;
    case VK_MENU: vk = VK_LMENU; break;
    default: break;
    }
    set(vk, down);
    // The generic key is worked out from both sides and keeps its own toggle bit. With both Shift
    // keys held, releasing the left one leaves VK_SHIFT down, because VK_RSHIFT still has 0x80.
    ks[VK_SHIFT] =
        static_cast<std::uint8_t>((ks[VK_SHIFT] & 0x01) | ((ks[VK_LSHIFT] | ks[VK_RSHIFT]) & 0x80));
    ks[VK_CONTROL] = static_cast<std::uint8_t>((ks[VK_CONTROL] & 0x01) |
                                               ((ks[VK_LCONTROL] | ks[VK_RCONTROL]) & 0x80));
    ks[VK_MENU] =
        static_cast<std::uint8_t>((ks[VK_MENU] & 0x01) | ((ks[VK_LMENU] | ks[VK_RMENU]) & 0x80));
}

WORD scanCodeOf(WORD vk)
{
    switch (vk) {
    case VK_SHIFT: return 0x2A;
    // Left and right share a code here; isExtendedKey is what marks the right one.
    case VK_CONTROL:
    case VK_RCONTROL: return 0x1D;
    case VK_MENU:
    case VK_RMENU: return 0x38;
    default: break;
    }
    for (const auto& e : scanTable)
        if (e.vk == vk)
            return e.scan;
    // These keys run in step with their codes: F13 (0x7C) gives 0x64 and F23 (0x86) gives 0x6E.
    // F24 is outside the run and stands in the table.
    if (vk >= 0x7C && vk <= 0x86) // F13..F23
        return static_cast<WORD>(0x64 + (vk - 0x7C));
    return 0;
}

WORD virtualKeyOfScan(WORD scan)
{
    // Only the code is compared, without the extended flag. The result 0 means that no key is
    // listed for it.
    for (const auto& e : scanTable)
        if (e.scan == scan)
            return e.vk;
    return 0;
}

bool isExtendedKey(WORD vk)
{
    // On a PC keyboard the arrow and editing keys share their scan codes with the numeric keypad,
    // and the extended flag tells them apart.
    switch (vk) {
    case VK_RCONTROL:
    case VK_RMENU:
    case VK_INSERT:
    case VK_DELETE:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS:
    case VK_NUMLOCK: return true;
    default: return false;
    }
}

} // namespace winsim::detail

using namespace winsim::detail;

// ---- hooks
// ----------------------------------------------------------------------------------------

HHOOK WINAPI SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE, DWORD dwThreadId)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("SetWindowsHookExW");
    if (idHook != WH_KEYBOARD_LL && idHook != WH_MOUSE_LL) {
        setLastError(ERROR_INVALID_HOOK_FILTER);
        return nullptr;
    }
    // Low-level hooks cover the whole desktop, so a thread id other than 0 is refused.
    if (!lpfn || dwThreadId != 0 || failing("SetWindowsHookExW")) {
        setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Hook hook;
    hook.handle = reinterpret_cast<HHOOK>(s.nextHook);
    s.nextHook += 2;
    hook.type = idHook;
    hook.proc = lpfn;
    // invokeHook runs the procedure on this thread and passes the hook over once the thread is no
    // longer alive.
    hook.threadId = currentThread().id;
    s.hooks.push_back(hook);
    return hook.handle;
}

BOOL WINAPI GetLastInputInfo(PLASTINPUTINFO plii)
{
    if (!plii || plii->cbSize != sizeof(LASTINPUTINFO)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(state().m);
    countCall("GetLastInputInfo");
    // The handlers set this time before the hooks run, so injected and swallowed input counts as
    // well.
    plii->dwTime = static_cast<DWORD>(state().lastInputTime);
    return TRUE;
}

BOOL WINAPI UnhookWindowsHookEx(HHOOK hhk)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("UnhookWindowsHookEx");
    // Any thread may remove a hook, unlike with UnhookWinEvent. A hook that was already dropped
    // after a timeout is not found and gives the error below.
    const auto removed = std::erase_if(s.hooks, [&](const Hook& h) { return h.handle == hhk; });
    if (removed == 0) {
        setLastError(ERROR_INVALID_HOOK_HANDLE);
        return FALSE;
    }
    return TRUE;
}

LRESULT WINAPI CallNextHookEx(HHOOK, int nCode, WPARAM wParam, LPARAM lParam)
{
    // The place in the chain comes from the frame and not from the handle passed in. Outside a
    // hook procedure there is no frame, and the answer is 0.
    if (t_hookFrames.empty() || nCode < 0 || !lParam)
        return 0;
    // Copied, because another hook on this thread may push a frame and make the vector move its
    // elements.
    const HookFrame frame = t_hookFrames.back();
    if (frame.abandoned && frame.abandoned->load())
        return 0; // the event went on when this hook timed out
    // Rebuilt from lParam, so changes a hook makes to the structure reach the hooks after it. The
    // handlers go on with their own values.
    HookPayload payload;
    payload.type = frame.type;
    if (frame.type == WH_KEYBOARD_LL)
        payload.keyboard = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    else
        payload.mouse = *reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
    return invokeHook(frame.chain, frame.index + 1, wParam, payload);
}

// ---- synthetic input and key state -------------------------------------------------------------

UINT WINAPI SendInput(UINT cInputs, LPINPUT pInputs, int cbSize)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("SendInput");
    if (cbSize != static_cast<int>(sizeof(INPUT)) || (cInputs && !pInputs)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (s.sendInputBlocked) {
        setLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // User Interface Privilege Isolation: input into a window of a higher integrity level is
    // dropped, and the answer is the same as for input that was inserted.
    if (Window* foreground = windowOf(s.foreground);
        foreground && s.highIntegrityProcesses.count(foreground->processId))
        return cInputs;
    // The lock is held for the whole loop, so the records of one call stay together in the queue.
    // They are handled only after it is released.
    for (UINT i = 0; i < cInputs; ++i) {
        const INPUT& input = pInputs[i];
        if (input.type == INPUT_KEYBOARD) {
            InputEvent event;
            event.kind = InputEvent::Kind::Key;
            event.key = input.ki;
            event.injected = true;
            enqueueInput(std::move(event));
        } else if (input.type == INPUT_MOUSE) {
            const MOUSEINPUT& mi = input.mi;
            auto queueMouse = [&](UINT message, DWORD data) {
                InputEvent event;
                event.kind = InputEvent::Kind::Mouse;
                event.mouseMessage = message;
                event.mouseData = data;
                event.mouseExtra = mi.dwExtraInfo;
                event.injected = true;
                enqueueInput(std::move(event));
            };
            // One record can carry several flags; each becomes an event of its own, with the move
            // first.
            if (mi.dwFlags & MOUSEEVENTF_MOVE) {
                if (mi.dwFlags & MOUSEEVENTF_ABSOLUTE)
                    s.cursor = POINT{mi.dx, mi.dy};
                else
                    s.cursor = POINT{s.cursor.x + mi.dx, s.cursor.y + mi.dy};
                queueMouse(WM_MOUSEMOVE, 0);
            }
            if (mi.dwFlags & MOUSEEVENTF_LEFTDOWN)
                queueMouse(WM_LBUTTONDOWN, 0);
            if (mi.dwFlags & MOUSEEVENTF_LEFTUP)
                queueMouse(WM_LBUTTONUP, 0);
            if (mi.dwFlags & MOUSEEVENTF_RIGHTDOWN)
                queueMouse(WM_RBUTTONDOWN, 0);
            if (mi.dwFlags & MOUSEEVENTF_RIGHTUP)
                queueMouse(WM_RBUTTONUP, 0);
            if (mi.dwFlags & MOUSEEVENTF_MIDDLEDOWN)
                queueMouse(WM_MBUTTONDOWN, 0);
            if (mi.dwFlags & MOUSEEVENTF_MIDDLEUP)
                queueMouse(WM_MBUTTONUP, 0);
            if (mi.dwFlags & MOUSEEVENTF_XDOWN)
                queueMouse(WM_XBUTTONDOWN, mi.mouseData << 16);
            if (mi.dwFlags & MOUSEEVENTF_XUP)
                queueMouse(WM_XBUTTONUP, mi.mouseData << 16);
            // The amount belongs in the high word: 120 becomes 0x00780000 and -120 becomes
            // 0xFF880000.
            if (mi.dwFlags & MOUSEEVENTF_WHEEL)
                queueMouse(WM_MOUSEWHEEL, mi.mouseData << 16);
            if (mi.dwFlags & MOUSEEVENTF_HWHEEL)
                queueMouse(WM_MOUSEHWHEEL, mi.mouseData << 16);
        } else {
            // Hardware input records are accepted and have no effect here.
        }
    }
    return cInputs;
}

SHORT WINAPI GetKeyState(int nVirtKey)
{
    std::lock_guard<std::mutex> lock(state().m);
    const std::uint8_t value = state().keyState[nVirtKey & 0xFF];
    // The held bit moves to the sign bit and the toggle bit stays lowest: Caps Lock held and on is
    // 0x81 and gives 0x8001.
    return static_cast<SHORT>(((value & 0x80) ? 0x8000 : 0) | (value & 0x01));
}

SHORT WINAPI GetAsyncKeyState(int vKey)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("GetAsyncKeyState");
    char name[32];
    // Counted a second time under a name with the key, such as GetAsyncKeyState(0x10), so that
    // queries for one key can be told from the total.
    std::snprintf(name, sizeof(name), "GetAsyncKeyState(0x%02X)",
                  static_cast<unsigned>(vKey & 0xFF));
    countCall(name);
    return static_cast<SHORT>((state().keyState[vKey & 0xFF] & 0x80) ? 0x8000 : 0);
}

UINT WINAPI MapVirtualKeyW(UINT uCode, UINT uMapType)
{
    switch (uMapType) {
    case MAPVK_VK_TO_VSC: return scanCodeOf(static_cast<WORD>(uCode));
    case MAPVK_VSC_TO_VK:
    case MAPVK_VSC_TO_VK_EX: return virtualKeyOfScan(static_cast<WORD>(uCode));
    case MAPVK_VK_TO_CHAR: {
        // The US English layout is used here whatever layout is active. Letters come back in upper
        // case: 'a' is 97, and 97 - 32 = 65 is 'A'.
        const char16_t c =
            translateKey(winsim::hkl(winsim::layoutEnUs), static_cast<WORD>(uCode), false, false);
        return (c >= u'a' && c <= u'z') ? static_cast<UINT>(c - 32) : static_cast<UINT>(c);
    }
    default: return 0;
    }
}

// ---- control surface
// -------------------------------------------------------------------------------

namespace winsim {

namespace {
InputEvent physicalKey(WORD vk, bool up, const KeyOptions& options)
{
    InputEvent event;
    event.kind = InputEvent::Kind::Key;
    event.key.wVk = vk;
    // Options given by the caller win over the derived values. Without them VK_RMENU gets scan
    // code 0x38 and the extended flag.
    event.key.wScan = options.scanCode ? *options.scanCode : scanCodeOf(vk);
    const bool extended = options.extended ? *options.extended : isExtendedKey(vk);
    event.key.dwFlags = (extended ? KEYEVENTF_EXTENDEDKEY : 0) | (up ? KEYEVENTF_KEYUP : 0);
    return event;
}

WORD usKeyOf(char c)
{
    // Both cases of a letter give the same key, and no Shift is added. Characters that need Shift
    // for another reason, such as '!', end at 0.
    if (c >= 'a' && c <= 'z')
        return static_cast<WORD>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return static_cast<WORD>(c);
    switch (c) {
    case ' ': return VK_SPACE;
    case ';': return VK_OEM_1;
    case '=': return VK_OEM_PLUS;
    case ',': return VK_OEM_COMMA;
    case '-': return VK_OEM_MINUS;
    case '.': return VK_OEM_PERIOD;
    case '/': return VK_OEM_2;
    case '`': return VK_OEM_3;
    case '[': return VK_OEM_4;
    case '\\': return VK_OEM_5;
    case ']': return VK_OEM_6;
    case '\'': return VK_OEM_7;
    case '\n': return VK_RETURN;
    case '\t': return VK_TAB;
    default: return 0;
    }
}
} // namespace

bool keyDown(WORD virtualKey, const KeyOptions& options)
{
    // Blocks until the event is handled, so m must not be held. True means that a hook swallowed
    // it.
    return sendAndWait(physicalKey(virtualKey, false, options));
}

bool keyUp(WORD virtualKey, const KeyOptions& options)
{
    return sendAndWait(physicalKey(virtualKey, true, options));
}

PressResult pressKey(WORD virtualKey)
{
    PressResult result;
    result.downSwallowed = keyDown(virtualKey);
    // The release is sent even if the press was swallowed, and each has its own verdict.
    result.upSwallowed = keyUp(virtualKey);
    return result;
}

void pressKeys(std::string_view usKeys)
{
    for (char c : usKeys)
        if (WORD vk = usKeyOf(c))
            pressKey(vk);
}

void pressCombination(std::initializer_list<WORD> modifiers, WORD virtualKey)
{
    for (WORD m : modifiers)
        keyDown(m);
    pressKey(virtualKey);
    // Released in reverse order: Ctrl and Shift with S gives Ctrl down, Shift down, S down, S up,
    // Shift up, Ctrl up.
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it)
        keyUp(*it);
}

void setKeyToggled(WORD virtualKey, bool on)
{
    std::lock_guard<std::mutex> lock(state().m);
    auto& value = state().keyState[virtualKey & 0xFF];
    // Sets the toggle bit directly and keeps the held bit; no event is queued, so hooks and the
    // log see nothing.
    value = static_cast<std::uint8_t>((value & 0x80) | (on ? 0x01 : 0));
}

bool isKeyDown(WORD virtualKey)
{
    std::lock_guard<std::mutex> lock(state().m);
    return keyIsDown(virtualKey);
}

void waitForInputIdle()
{
    InputEvent marker;
    marker.kind = InputEvent::Kind::Marker;
    // Covers what was queued before the marker. Messages posted to a window's thread may still be
    // waiting there.
    sendAndWait(std::move(marker));
}

void dropHook(HHOOK hook)
{
    std::lock_guard<std::mutex> lock(state().m);
    // Unlike UnhookWindowsHookEx this counts no call and sets no error, so the program is not
    // told.
    std::erase_if(state().hooks, [&](const Hook& h) { return h.handle == hook; });
}

void setSendInputBlocked(bool blocked)
{
    std::lock_guard<std::mutex> lock(state().m);
    // Only SendInput reads this; physical events still pass.
    state().sendInputBlocked = blocked;
}

void setHigherIntegrity(const Program& program, bool higher)
{
    std::lock_guard<std::mutex> lock(state().m);
    // SendInput compares these ids with the process of the foreground window at the time of each
    // call.
    if (higher)
        state().highIntegrityProcesses.insert(program.processId);
    else
        state().highIntegrityProcesses.erase(program.processId);
}

std::vector<InputRecord> inputLog()
{
    std::lock_guard<std::mutex> lock(state().m);
    // Returns a copy, so the log can grow while the caller reads it.
    return state().inputLog;
}

void clearInputLog()
{
    std::lock_guard<std::mutex> lock(state().m);
    state().inputLog.clear();
}

bool mouseEvent(UINT message, DWORD mouseData)
{
    InputEvent event;
    event.kind = InputEvent::Kind::Mouse;
    event.mouseMessage = message;
    event.mouseData = mouseData;
    return sendAndWait(std::move(event));
}

void mouseClick(MouseButton button)
{
    switch (button) {
    case MouseButton::Left:
        mouseEvent(WM_LBUTTONDOWN);
        mouseEvent(WM_LBUTTONUP);
        break;
    case MouseButton::Right:
        mouseEvent(WM_RBUTTONDOWN);
        mouseEvent(WM_RBUTTONUP);
        break;
    case MouseButton::Middle:
        mouseEvent(WM_MBUTTONDOWN);
        mouseEvent(WM_MBUTTONUP);
        break;
    case MouseButton::X1:
    case MouseButton::X2: {
        // The button number goes into the high word: XBUTTON1 gives 0x00010000 and XBUTTON2 gives
        // 0x00020000.
        const DWORD data = (button == MouseButton::X1 ? XBUTTON1 : XBUTTON2) << 16;
        mouseEvent(WM_XBUTTONDOWN, data);
        mouseEvent(WM_XBUTTONUP, data);
        break;
    }
    }
}

void mouseMove(int x, int y)
{
    {
        // The inner block ends the lock before mouseEvent, which takes the same mutex and would
        // otherwise deadlock.
        std::lock_guard<std::mutex> lock(state().m);
        state().cursor = POINT{x, y};
    }
    mouseEvent(WM_MOUSEMOVE);
}

void mouseWheel(int delta, bool horizontal)
{
    // The delta is cut to 16 bits and put in the high word, so -120 becomes 0xFF88 and then
    // 0xFF880000. Values outside -32768 to 32767 do not survive this.
    mouseEvent(horizontal ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL,
               static_cast<DWORD>(static_cast<std::uint16_t>(static_cast<std::int16_t>(delta)))
                   << 16);
}

std::vector<HookInfo> installedHooks(int type)
{
    std::lock_guard<std::mutex> lock(state().m);
    std::vector<HookInfo> result;
    const auto& hooks = state().hooks;
    // The same order as in chainOf, so the first entry is the hook that is called first.
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
        if (it->type == type)
            result.push_back({it->handle, it->type, it->threadId});
    return result;
}

} // namespace winsim
