#pragma once
// winsim internals: one desktop-wide state behind one mutex. The mutex is never held while
// program code runs (hook procedures, window procedures, timer procedures, scheduled steps).
#include "winsim/desktop.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <optional>
#include <chrono>
#include <utility>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class QObject;

namespace winsim::detail {

struct ThreadState;

// Work sent to a thread: a hook call or a sent message. Run by the target thread's pump.
struct Call
{
    std::function<LRESULT()> fn;
    LRESULT result = 0;
    bool done = false;
    bool cancelled = false;
    std::shared_ptr<ThreadState> waiter;
};

struct ThreadState
{
    DWORD id = 0;
    DWORD processId = 0;
    bool simulated = false; // a thread of a simulated program: winsim handles its windows
    bool system = false;    // winsim's own threads (input stream, scheduler)
    bool alive = true;
    bool hung = false; // a simulated program that stopped answering messages
    HKL layout = nullptr;
    HWND focus = nullptr;
    std::deque<std::shared_ptr<Call>> calls;
    std::deque<MSG> posted;
    std::condition_variable cv;
    QObject* pump = nullptr; // lives in the thread; its Qt event loop drains the queues
    bool qtWakePending = false;
    int comInits = 0;      // CoInitializeEx calls not yet balanced by CoUninitialize
    bool comMta = false;   // the apartment joined: multithreaded, else its own single-threaded
};

// A key as an edit control takes it, with the modifiers as they were when it arrived.
struct EditKey
{
    WORD vk = 0;
    WORD scan = 0;
    bool unicodePacket = false;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool caps = false;
};

struct EditControl
{
    std::u16string text;
    std::size_t anchor = 0;
    std::size_t caret = 0;
    bool multiline = false;
    bool password = false;
    bool readOnly = false;
    CopyBehaviour copy = CopyBehaviour::Immediate;
    std::uint64_t copyDelay = 0;
    // A slow program: Ctrl+V is handled this long after it arrived; the keys that come meanwhile
    // wait behind it, in order.
    std::uint64_t pasteDelay = 0;
    bool pasteWaiting = false;
    std::deque<EditKey> waiting;
};

struct Window
{
    HWND handle = nullptr;
    std::u16string className;
    std::u16string title;
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr;
    bool messageOnly = false;
    DWORD threadId = 0;
    DWORD processId = 0;
    WNDPROC proc = nullptr;
    std::unique_ptr<EditControl> edit;
    bool sessionNotifications = false;
    std::map<DWORD, std::vector<std::uint8_t>> dwmAttributes;
    std::optional<Accessibility> accessibility; // empty: the defaults of its kind
};

struct WindowClass
{
    std::u16string name;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    ATOM atom = 0;
};

struct WinEventHook
{
    HWINEVENTHOOK handle = nullptr;
    DWORD eventMin = 0;
    DWORD eventMax = 0;
    WINEVENTPROC proc = nullptr;
    DWORD processId = 0; // 0: every process
    DWORD threadId = 0;  // 0: every thread
    DWORD flags = 0;
    DWORD ownerThread = 0;
    DWORD ownerProcess = 0;
};

struct Hook
{
    HHOOK handle = nullptr;
    int type = 0;
    HOOKPROC proc = nullptr;
    DWORD threadId = 0;
};

struct Timer
{
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT interval = 0;
    TIMERPROC proc = nullptr;
    DWORD threadId = 0;
    std::uint64_t serial = 0;
    bool messagePending = false;
};

struct GlobalBlock
{
    std::vector<std::uint8_t> bytes;
    int locks = 0;
    UINT flags = 0;
    bool ownedByClipboard = false;
};

struct InputEvent
{
    enum class Kind { Key, Mouse, Marker } kind = Kind::Key;
    KEYBDINPUT key{};
    UINT mouseMessage = 0;
    DWORD mouseData = 0;
    ULONG_PTR mouseExtra = 0;
    bool injected = false;
    struct Done
    {
        bool done = false;
        bool swallowed = false;
        std::shared_ptr<ThreadState> waiter;
    };
    std::shared_ptr<Done> done;
};

struct Scheduled
{
    std::function<void()> fn;
    bool simulation = true; // removed by resetDesktop (timers are not)
};

struct RegValue
{
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> bytes;
};
struct RegKeyData
{
    std::map<std::u16string, RegValue> values; // by lower-cased name
};
struct OpenKey
{
    std::uintptr_t root = 0;
    std::u16string path; // lower-cased
};

struct State
{
    std::mutex m;

    // clock
    ClockMode mode = ClockMode::RealTime;
    std::uint64_t base = 3'600'000; // the clock starts an hour after "boot"
    std::uint64_t offset = 0;       // manual advances (real-time mode) / manual time
    std::int64_t realStartNs = 0;
    std::multimap<std::uint64_t, Scheduled> scheduled;
    std::condition_variable scheduleCv;
    bool schedulerStarted = false;

    // threads and processes
    std::map<DWORD, std::shared_ptr<ThreadState>> threads;
    DWORD nextThreadId = 1000;
    DWORD ownProcessId = 4200;
    DWORD nextProcessId = 6000;
    std::map<DWORD, std::u16string> processImages;

    // windows
    std::map<std::uintptr_t, std::unique_ptr<Window>> windows;
    std::uintptr_t nextWindow = 0x10020;
    HWND desktopWindow = nullptr;
    HWND foreground = nullptr;
    std::vector<WindowClass> classes;
    ATOM nextAtom = 0xC100;

    // focus events, processes, COM (Focus.cpp, Com.cpp)
    std::vector<WinEventHook> winEventHooks;
    std::uintptr_t nextWinEventHook = 0x38001;
    std::map<std::uintptr_t, DWORD> processHandles; // handle value → process id
    std::uintptr_t nextProcessHandle = 0x5004;
    int mtaThreads = 0; // threads that joined the multithreaded apartment

    // hooks and timers
    std::vector<Hook> hooks; // installation order; the chain runs newest first
    std::uintptr_t nextHook = 0x30001;
    std::vector<Timer> timers;
    std::uint64_t nextTimerSerial = 1;
    UINT_PTR nextThreadTimerId = 0x7F00;

    // input
    std::deque<InputEvent> inputQueue;
    std::condition_variable inputCv;
    bool inputThreadStarted = false;
    std::uint8_t keyState[256] = {};
    bool sendInputBlocked = false;
    std::set<DWORD> highIntegrityProcesses; // SendInput into their windows is dropped
    // Clock time of the last keyboard or mouse event, physical or injected (GetLastInputInfo).
    std::uint64_t lastInputTime = 0;
    std::vector<InputRecord> inputLog;
    POINT cursor{0, 0};

    // layouts
    std::vector<HKL> installedLayouts;
    std::uint64_t layoutSwitchDelay = 30;
    std::vector<LayoutRequest> layoutRequests;
    std::size_t pendingLayoutSwitches = 0; // requests a simulated program has still to apply

    // clipboard
    std::vector<std::pair<UINT, HGLOBAL>> clipFormats;
    DWORD clipOpenThread = 0; // 0: closed
    HWND clipOpenWindow = nullptr;
    bool clipNoOwner = false;        // emptied by a thread that opened it without a window
    std::uint64_t clipHeldUntil = 0; // for a simulated holder
    DWORD clipSequence = 1;
    std::map<std::u16string, UINT> clipRegistered; // lower-cased name
    std::map<UINT, std::u16string> clipFormatNames;
    UINT nextClipFormat = 0xC000;
    std::size_t clipOpenAttempts = 0;
    bool clipChanged = false; // emptied or set since it was opened: closing counts a change
    // The clipboard owner: the window that emptied it last (null for a simulated program's
    // copy, whose thread is clipOwnerThread). Formats set with a null handle are rendered by it
    // on request (WM_RENDERFORMAT); a simulated program's are kept in clipDelayedBytes.
    HWND clipOwner = nullptr;
    DWORD clipOwnerThread = 0;
    std::map<UINT, std::vector<std::uint8_t>> clipDelayedBytes;
    DWORD clipRenderingThread = 0; // the owner answering WM_RENDERFORMAT now
    // Text formats the system made from the text on the clipboard when a reader asked for them
    // (CF_TEXT, CF_OEMTEXT and CF_LOCALE from CF_UNICODETEXT, or the other way round).
    std::map<UINT, HGLOBAL> clipSynthesized;
    std::set<GlobalBlock*> blocks;
    // Metafiles by handle value: the bits, and whether it is an enhanced one.
    std::map<std::uintptr_t, std::pair<bool, std::vector<std::uint8_t>>> metafiles;
    std::uintptr_t nextMetafile = 0x46000;

    // registry
    std::map<std::pair<std::uintptr_t, std::u16string>, RegKeyData> registry;
    std::map<std::uintptr_t, OpenKey> openKeys;
    std::uintptr_t nextKey = 0x4000;

    // calls, failures, window manager
    std::map<std::string, std::size_t, std::less<>> apiCalls;
    std::set<std::string, std::less<>> failures;
    bool backdropSupported = true;
    std::uint64_t syncToken = 1;
    std::condition_variable hungCv; // a hung program answers again, or goes
    // UI Automation connection and transaction time-outs by COM apartment.
    std::map<DWORD, std::pair<DWORD, DWORD>> uiaTimeouts;
    std::map<std::uint64_t, std::pair<bool, std::shared_ptr<ThreadState>>> syncs;
};

State& state();

// The calling thread's state, created on first use. Requires the lock.
ThreadState& currentThread();
std::shared_ptr<ThreadState> currentThreadShared();
ThreadState* threadById(DWORD id);
std::shared_ptr<ThreadState> newSimulatedThread(DWORD processId);

// Wakes a thread: its message-loop waiters and its Qt event loop.
void wake(ThreadState& thread);
// Runs the calls queued for `thread` (the calling thread). Unlocks around each call.
void runCalls(std::unique_lock<std::mutex>& lock, ThreadState& thread);
// Runs `fn` on `target` and waits (running the caller's own calls meanwhile). `completed` is
// false when the target did not answer within `timeout`.
LRESULT runOnThread(std::unique_lock<std::mutex>& lock, ThreadState& target,
                    std::function<LRESULT()> fn, std::chrono::milliseconds timeout,
                    bool& completed);
// Drains the calling thread's calls and posted messages, dispatching them (the Qt pump).
void drainThread();
// Waits on the calling thread until `done()` holds, running the thread's calls meanwhile.
void waitPumping(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done);

// Clock (lock held).
std::uint64_t nowLocked();
void scheduleLocked(std::uint64_t due, std::function<void()> fn, bool simulation = true);
void advanceLocked(std::unique_lock<std::mutex>& lock, std::uint64_t ms);

// Windows (lock held).
Window* windowOf(HWND hwnd);
HWND allocateWindow(std::unique_ptr<Window> window);
void destroyWindowLocked(HWND hwnd);
HWND topLevelOf(HWND hwnd);
void postLocked(ThreadState& thread, const MSG& msg);
// A message to a window of a simulated program: winsim answers for the program.
LRESULT simulatedWindowMessage(std::unique_lock<std::mutex>& lock, Window& window, UINT msg,
                               WPARAM wParam, LPARAM lParam, bool posted);
LRESULT dispatchPosted(const MSG& msg);
void killTimersOf(HWND hwnd);

// Focus events (lock held): delivered to the WinEvent hooks, each on its thread.
void raiseWinEventLocked(DWORD event, HWND hwnd, LONG objectId, LONG childId);
// The window receiving keyboard input: the focus of the foreground thread, else the foreground.
HWND focusedWindowLocked();
// Waits (lock held, released while waiting) while the program of `window` is hung: until it
// answers again, the window goes, or the deadline (if any) passes. True when it answers.
bool waitWhileHung(std::unique_lock<std::mutex>& lock, HWND window,
                   std::optional<std::chrono::steady_clock::time_point> deadline);
// The UI Automation time-outs set in a COM apartment (IUIAutomation2), milliseconds.
std::chrono::milliseconds uiaCallTimeoutLocked(DWORD apartment);
// Messages to an edit control of a simulated program (EM_GETSEL, EM_GETPASSWORDCHAR).
LRESULT editMessage(Window& window, UINT msg, WPARAM wParam, LPARAM lParam);
// Closes a process handle (takes the lock); false for any other handle.
bool closeProcessHandle(HANDLE handle);

// Input (lock held).
void enqueueInput(InputEvent event);
bool keyIsDown(int vk);
void applyKeyState(WORD vk, bool down);
WORD scanCodeOf(WORD vk);
bool isExtendedKey(WORD vk);
WORD virtualKeyOfScan(WORD scan);

// Keyboard layouts (no lock needed).
char16_t translateKey(HKL layout, WORD vk, bool shift, bool capsLock);
bool layoutInstalled(HKL layout);

// Edit controls (lock held; unlocked meanwhile when a paste waits for the clipboard owner).
void editKeyDown(std::unique_lock<std::mutex>& lock, Window& window, WORD vk, WORD scan,
                 bool unicodePacket);

// Clipboard (lock held).
bool clipboardWriteAs(DWORD threadId, const std::vector<ClipboardItem>& items);
std::optional<std::u16string> clipboardTextLocked();
// The text of a CF_UNICODETEXT handle, up to its terminating zero.
std::optional<std::u16string> unicodeTextOfLocked(HANDLE handle);
bool clipboardBusyFor(DWORD threadId);
void freeClipboardLocked();
// The data of one format for a reader that has the clipboard open: a delay-rendered format is
// rendered first by its owner (WM_RENDERFORMAT, the lock released meanwhile). Null when the
// format is missing or the owner did not render it.
HANDLE clipboardDataLocked(std::unique_lock<std::mutex>& lock, UINT format);
// The owner window is going: it renders what it still owes (WM_RENDERALLFORMATS, on the calling
// thread, which is the window's), and what it did not render leaves the clipboard.
void clipboardOwnerGoing(HWND window, WNDPROC proc);
// The owner window is gone (lock held): the formats it did not render leave the clipboard.
void dropOwnerLocked(HWND window);

// Registry (lock held).
void clearRegistryLocked();
// LowLevelHooksTimeout of HKCU\Control Panel\Desktop (REG_DWORD or a decimal REG_SZ), at most
// 1000 ms; 1000 ms when it is missing, zero or unreadable.
std::chrono::milliseconds lowLevelHooksTimeoutLocked();

// Sound output (lock held).
void resetWaveOutLocked();
// Audio capture (lock held): every scripted microphone unplugged and removed.
void resetCaptureLocked();

// Data protection: back to the default user (lock held).
void resetCryptLocked();
// WMI: no computer product UUID (lock held).
void resetWmiLocked();
// Message boxes: none shown, the default answers (lock held).
void resetMessageBoxesLocked();

// Processes, program files and started tools (lock held).
void resetProgramsLocked();
bool closeProgramHandleLocked(HANDLE handle);

// Calls and failures (lock held).
void countCall(std::string_view name);
bool failing(std::string_view name);
void setLastError(DWORD error);

// Text.
std::u16string lower(std::u16string_view text);
std::u16string fromWideZ(LPCWSTR text);

inline std::uintptr_t handleValue(const void* handle)
{
    return reinterpret_cast<std::uintptr_t>(handle);
}

} // namespace winsim::detail
