#pragma once
// winsim control surface: what tests and the Linux run use to drive the simulated desktop.
//
// The simulated desktop lives in this process. Real threads that call the Windows functions get
// simulated thread ids; "programs" created here are simulated processes whose windows and edit
// controls winsim runs itself. Every function here is thread-safe. Functions that wait for the
// desktop (key presses, waitForInputIdle, syncThread) keep running the hook calls and sent
// messages addressed to the calling thread while they wait, so a hook installed on the caller's
// own thread still works.
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace winsim {

// ---- the whole desktop -----------------------------------------------------------------------

// Back to a fresh desktop: simulated programs and their windows gone, no foreground window,
// clipboard empty (its sequence number keeps counting), registry empty, layouts en-US and ru-RU,
// every key up and every toggle off, input log, counters and failures cleared, SendInput
// unblocked, the real-time clock. Windows, hooks and timers owned by real threads stay.
void resetDesktop();

// ---- clock -----------------------------------------------------------------------------------
// GetTickCount64, timers, layout switch delays and clipboard holds run on this clock. In real
// time it follows the steady clock; in manual mode it moves only through advanceClock and
// Sleep (which then advances the clock instead of waiting).
enum class ClockMode { RealTime, Manual };
void setClockMode(ClockMode mode);
ClockMode clockMode();
std::uint64_t now();
// Moves the clock forward and runs everything that falls due on the way (timers post WM_TIMER,
// layout switches apply, clipboard holds end, late copies happen), in due order.
void advanceClock(std::uint64_t milliseconds);

// ---- threads ---------------------------------------------------------------------------------
// Runs the hook calls, sent messages and posted messages waiting for the calling thread (what
// the Qt integration does on a Qt thread and DispatchMessageW does in a message loop).
void pumpMessages();
// Waits until thread `threadId` has handled everything sent or posted to it before this call.
// False when the thread is unknown or does not answer within the time-out.
bool syncThread(DWORD threadId,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
// A low-level hook that does not answer within LowLevelHooksTimeout (HKCU\Control Panel\Desktop,
// milliseconds, at most 1000; 1000 when not set) is removed without notice, as on Windows 7 and
// later, and the event goes on down the chain. Tests set the value with setRegistryDword.

// ---- programs, windows and edit controls --------------------------------------------------------
struct Program
{
    DWORD processId = 0;
    DWORD threadId = 0;
};
// A simulated program with one user-interface thread (whose layout starts as the first
// installed one).
Program startProgram(std::u16string_view imagePath);
// A program that stops answering (hung) and starts again. While it is hung, SendMessageW to its
// windows waits until it answers again; SendMessageTimeoutW gives up (0, ERROR_TIMEOUT) at once
// with SMTO_ABORTIFHUNG, otherwise after its time-out.
void setProgramHung(const Program& program, bool hung);
// A top-level window of a simulated program.
HWND createWindow(const Program& program, std::u16string_view className, std::u16string_view title,
                  DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE);

enum class CopyBehaviour {
    Immediate, // Ctrl+C / Ctrl+X copy at once
    Late,      // the copy happens `delayMs` later on the clock
    Ignore     // Ctrl+C / Ctrl+X do nothing
};
struct EditOptions
{
    bool multiline = false; // Enter inserts "\r\n"; otherwise Enter does nothing
    bool password = false;  // ES_PASSWORD: copy and cut refused
    bool readOnly = false;
    std::u16string text;
    std::u16string className = u"Edit"; // e.g. u"RICHEDIT50W" for a rich edit control
    // A busy program: it handles Ctrl+V (WM_PASTE) this many milliseconds of the clock after
    // the keys arrived, and only then the keys that came after them, in order.
    std::uint64_t pasteDelayMs = 0;
};
// An edit control (class "Edit") inside `parent`, owned by the parent's thread. It reacts to
// characters (through its thread's keyboard layout, Shift and Caps Lock), Unicode packets
// (surrogate pairs combine), Backspace, Delete, Enter, Left/Right/Home/End with and without
// Shift, Ctrl+A/C/V/X and Shift+Delete (cut); with Shift held, Ctrl+C and Ctrl+V are neither
// copy nor paste. Caret moves and erasures treat a surrogate pair as one character. A paste
// opens the clipboard with the control's window and reads CF_UNICODETEXT as GetClipboardData
// does: a delay-rendered text is asked of the clipboard owner (WM_RENDERFORMAT) first.
HWND createEditControl(HWND parent, const EditOptions& options = {});
void setCopyBehaviour(HWND edit, CopyBehaviour behaviour, std::uint64_t delayMs = 0);

// Makes `window` (or its top-level ancestor) the foreground window and `window` the focus of its
// thread.
void setForegroundWindow(HWND window);
void setFocus(HWND window);
// The window that receives keyboard input: the focus of the foreground thread.
HWND focusedWindow();
void destroyWindow(HWND window);

struct Selection
{
    std::size_t start = 0; // UTF-16 units
    std::size_t end = 0;
};
std::u16string controlText(HWND edit);
std::string controlTextUtf8(HWND edit);
std::size_t caretPosition(HWND edit);
Selection selection(HWND edit);
void setControlText(HWND edit, std::u16string_view text); // caret at the end
void setSelection(HWND edit, std::size_t anchor, std::size_t caret);

// ---- keyboard --------------------------------------------------------------------------------
// Physical key events: each passes the low-level hook chain and, unless swallowed, updates the
// key state and reaches the focused control. Each call returns once the event is fully handled;
// the result is true when a hook swallowed it. Scan codes and the extended flag come from the
// standard keyboard unless given.
struct KeyOptions
{
    std::optional<WORD> scanCode;
    std::optional<bool> extended;
};
bool keyDown(WORD virtualKey, const KeyOptions& options = {});
bool keyUp(WORD virtualKey, const KeyOptions& options = {});
struct PressResult
{
    bool downSwallowed = false;
    bool upSwallowed = false;
};
PressResult pressKey(WORD virtualKey);
// Presses the keys at the positions of the given characters on the US keyboard (letters, digits,
// space and punctuation; no Shift is added), e.g. "ghbdtn".
void pressKeys(std::string_view usKeys);
// Holds the modifiers (e.g. VK_LCONTROL), presses the key, releases the modifiers in reverse.
void pressCombination(std::initializer_list<WORD> modifiers, WORD virtualKey);
// Sets a toggle (Caps Lock, Num Lock) without any key event.
void setKeyToggled(WORD virtualKey, bool on);
bool isKeyDown(WORD virtualKey);
// Waits until every event queued so far (SendInput included) has been handled.
void waitForInputIdle();
// SendInput returns 0 (ERROR_ACCESS_DENIED) while blocked, as on a locked or secure desktop.
void setSendInputBlocked(bool blocked);
// A program running at a higher integrity level than this one (an elevated program). While its
// window is in the foreground, SendInput returns the number of events as if they were inserted
// and drops them: "neither GetLastError nor the return value will indicate the failure was caused
// by UIPI blocking".
void setHigherIntegrity(const Program& program, bool higher);

// One handled input event.
struct InputRecord
{
    bool keyboard = true;
    WORD virtualKey = 0; // as sent (VK_PACKET for Unicode packets)
    WORD scanCode = 0;   // as sent (the UTF-16 unit for Unicode packets)
    DWORD flags = 0;     // KEYEVENTF_* (keyboard) or the mouse message's MOUSEEVENTF_* bit
    ULONG_PTR extraInfo = 0;
    bool injected = false; // from SendInput
    bool swallowed = false;
    HWND target = nullptr; // the control that received it, if any
    UINT mouseMessage = 0; // WM_LBUTTONDOWN, WM_MOUSEWHEEL, ...
    DWORD mouseData = 0;
    std::uint64_t time = 0;
};
std::vector<InputRecord> inputLog();
void clearInputLog();

// ---- mouse -----------------------------------------------------------------------------------
// Raw low-level mouse event (any WM_* mouse message, including the double-click ones) through
// the WH_MOUSE_LL chain; true when swallowed.
bool mouseEvent(UINT message, DWORD mouseData = 0);
enum class MouseButton { Left, Right, Middle, X1, X2 };
void mouseClick(MouseButton button); // down and up
void mouseMove(int x, int y);
void mouseWheel(int delta, bool horizontal = false);

// ---- hooks -----------------------------------------------------------------------------------
struct HookInfo
{
    HHOOK handle = nullptr;
    int type = 0;
    DWORD threadId = 0;
};
// Installed hooks of a type, newest (first called) first.
std::vector<HookInfo> installedHooks(int type);
// Removes a hook without notice, as Windows does with one that overran LowLevelHooksTimeout.
void dropHook(HHOOK hook);

// ---- keyboard layouts --------------------------------------------------------------------------
inline constexpr std::uintptr_t layoutEnUs = 0x04090409;
inline constexpr std::uintptr_t layoutEnGb = 0x08090809;
inline constexpr std::uintptr_t layoutRuRu = 0x04190419;
inline constexpr std::uintptr_t layoutUkUa = 0x04220422;
inline HKL hkl(std::uintptr_t value)
{
    return reinterpret_cast<HKL>(value);
}

// The installed layouts in list order; threads whose layout is no longer installed move to the
// first one.
void setInstalledLayouts(const std::vector<HKL>& layouts);
HKL threadLayout(DWORD threadId);
void setThreadLayout(DWORD threadId, HKL layout);
// Delay with which a simulated program applies WM_INPUTLANGCHANGEREQUEST (default 30 ms).
void setLayoutSwitchDelay(std::uint64_t milliseconds);
struct LayoutRequest
{
    HWND target = nullptr; // as posted (HWND_BROADCAST included)
    HKL layout = nullptr;
};
std::vector<LayoutRequest> layoutRequests();
// True while a simulated program has a posted layout request still to apply.
bool layoutSwitchPending();

// ---- message boxes ---------------------------------------------------------------------------
// MessageBoxW records every box and answers at once, as if the user had pressed the button set
// by setMessageBoxAnswer (0, the default: IDOK for MB_OK boxes, IDNO for MB_YESNO ones).
struct MessageBoxRecord
{
    HWND owner = nullptr;
    std::u16string text;
    std::u16string caption;
    UINT type = 0;
};
std::vector<MessageBoxRecord> messageBoxes();
void setMessageBoxAnswer(int answer);

// ---- clipboard -------------------------------------------------------------------------------
struct ClipboardItem
{
    UINT format = 0;
    std::vector<std::uint8_t> bytes;
    // Delay-rendered: set with a null handle, rendered when a reader asks for it. A simulated
    // program renders `bytes` as soon as it answers (not while it is hung). In
    // clipboardContents: the format still waits for its rendering (and `bytes` is empty).
    bool delayed = false;
};
// The bytes of CF_UNICODETEXT for a text: its UTF-16 units as WCHARs with a terminating zero.
std::vector<std::uint8_t> unicodeTextBytes(std::u16string_view text);
UINT registerClipboardFormat(std::u16string_view name);
// Another program copies: the clipboard is emptied and the items set; the program's first
// top-level window (if it has one) becomes the clipboard owner. False while the clipboard is
// open by someone else. The previous owner is told (WM_DESTROYCLIPBOARD) without waiting for it.
bool setClipboard(const Program& program, const std::vector<ClipboardItem>& items);
bool setClipboardText(const Program& program, std::u16string_view text);
std::vector<ClipboardItem> clipboardContents();
// A program reads one format as GetClipboardData does, with the clipboard opened by its first
// top-level window (or none): a delay-rendered format is rendered by its owner first, the owner
// window's thread answering WM_RENDERFORMAT while the caller waits. Empty when the format is
// missing or not rendered, or the clipboard is open by someone else.
std::optional<std::vector<std::uint8_t>> readClipboard(const Program& program, UINT format);
std::optional<std::u16string> clipboardText();
// Another program opens the clipboard and keeps it open for `milliseconds` of the clock.
void holdClipboard(const Program& program, std::uint64_t milliseconds);
void releaseClipboard();
DWORD clipboardSequenceNumber();
// OpenClipboard calls of real threads since the last reset.
std::size_t clipboardOpenAttempts();

// ---- users and data protection ---------------------------------------------------------------
// The Windows user the process runs as; CryptProtectData seals with a key of this user (derived
// from a per-process machine secret), so a blob sealed for one user fails to open for another.
// "user" after start and after resetDesktop.
void setCurrentUser(std::u16string_view name);
std::u16string currentUser();

// ---- WMI -------------------------------------------------------------------------------------
// The UUID property of the one Win32_ComputerSystemProduct object; with none (the default, and
// after resetDesktop) the query finds no object.
void setComputerProductUuid(std::optional<std::u16string> uuid);

// ---- registry --------------------------------------------------------------------------------
struct RegistryValue
{
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> bytes;
};
void setRegistryValue(HKEY root, std::u16string_view path, std::u16string_view name, DWORD type,
                      const std::vector<std::uint8_t>& bytes);
void setRegistryString(HKEY root, std::u16string_view path, std::u16string_view name,
                       std::u16string_view value);
void setRegistryDword(HKEY root, std::u16string_view path, std::u16string_view name, DWORD value);
std::optional<RegistryValue> registryValue(HKEY root, std::u16string_view path,
                                           std::u16string_view name);
void deleteRegistryKey(HKEY root, std::u16string_view path);

// ---- session and window manager ---------------------------------------------------------------
// Post WM_WTSSESSION_CHANGE (WTS_SESSION_LOCK / WTS_SESSION_UNLOCK) to every window registered
// with WTSRegisterSessionNotification.
void lockSession();
void unlockSession();
// What DwmSetWindowAttribute stored for a window; older systems without the backdrop attribute
// (38) are simulated with setBackdropSupported(false).
std::optional<std::vector<std::uint8_t>> windowAttribute(HWND window, DWORD attribute);
void setBackdropSupported(bool supported);

// ---- focus events, window classes and accessibility ------------------------------------------
// setForegroundWindow raises EVENT_SYSTEM_FOREGROUND when the foreground window changes, and it
// and setFocus raise EVENT_OBJECT_FOCUS (OBJID_CLIENT, CHILDID_SELF) when the window receiving
// keyboard input changes. Both reach the WinEvent hooks (SetWinEventHook) of real threads.

// A child window of another class (a button, a framework's own edit class ...), owned by the
// parent's thread.
HWND createChildWindow(HWND parent, std::u16string_view className,
                       DWORD style = WS_CHILD | WS_VISIBLE);

// What UI Automation and MSAA report for a window. Until set, a window of an edit control
// reports an edit element with the Value, Text and Text2 patterns (IsPassword and MSAA's
// protected state follow ES_PASSWORD, read-only follows ES_READONLY; a password field has no
// Text pattern and refuses its value) and the MSAA role of text; every other window a pane
// without patterns and the MSAA role of a client area. Patterns on a window without an edit
// control show its title as text, with the caret at the end.
struct Accessibility
{
    bool valuePattern = false;
    bool textPattern = false;
    bool textPattern2 = false;
    int controlType = 50033; // UIA_PaneControlTypeId
    // UIA_IsPasswordPropertyId as VT_BOOL; empty: the property is not supported (VT_EMPTY).
    std::optional<bool> isPassword;
    // The MSAA role of the window's client object; empty: the window has no MSAA object.
    std::optional<LONG> msaaRole = 0x0A; // ROLE_SYSTEM_CLIENT
    LONG msaaState = 0;                  // STATE_SYSTEM_* bits
};
Accessibility accessibility(HWND window);
void setAccessibility(HWND window, const Accessibility& value);

// Raises any WinEvent, as if a program had caused it.
void raiseWinEvent(DWORD event, HWND window, LONG objectId, LONG childId);

// Process handles from OpenProcess not yet closed.
std::size_t openProcessHandles();
// Simulated COM objects and BSTRs not yet released or freed.
std::size_t liveComObjects();
std::size_t liveBstrs();

// ---- processes, program files and started tools ------------------------------------------------
// A process that appears in snapshots without windows (a service, a background program).
Program addProcess(std::u16string_view imagePath, DWORD sessionId = 1);
// The session a process runs in; programs run in session 1 unless set.
void setProcessSession(DWORD processId, DWORD sessionId);
// What GetModuleFileNameW answers for this process (its image path unless set) and what
// GetSystemDirectoryW answers ("C:\Windows\system32" unless set).
void setModuleFileName(std::u16string_view path);
void setSystemDirectory(std::u16string_view path);
// Whether this process runs with a package identity (GetCurrentPackageFullName).
void setPackaged(bool packaged);

// A file's version resource: its FileDescription strings by language and code page, and the
// pairs listed under "\VarFileInfo\Translation".
struct VersionString
{
    WORD language = 0;
    WORD codePage = 0;
    std::u16string fileDescription;
};
void setFileVersionInfo(std::u16string_view path, std::vector<VersionString> strings,
                        std::vector<std::pair<WORD, WORD>> translations = {});
// A file's large icon, 32-bit ARGB pixels row by row. ExtractIconExW finds it unless
// `shellOnly`, when only SHGetFileInfoW does.
struct IconImage
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
    // The AND mask row by row, true where the icon is transparent: an older icon without an
    // alpha channel keeps its shape only here. Empty: nothing is masked.
    std::vector<bool> mask;
};
void setFileIcon(std::u16string_view path, IconImage icon, bool shellOnly = false);
// Icons handed out and not destroyed, bitmaps not deleted.
std::size_t liveIcons();
std::size_t liveBitmaps();

// How a started program behaves, by its file name (compared without case).
struct ProcessScript
{
    bool failToStart = false; // CreateProcessW fails with ERROR_FILE_NOT_FOUND
    bool neverEnds = false;   // waits time out; the exit code reads STILL_ACTIVE
    DWORD exitCode = 0;
};
void scriptProcess(std::u16string_view fileName, ProcessScript script);
// ShellExecuteW's answer (above 32: started; the user declining the elevation prompt of
// "runas" gives SE_ERR_ACCESSDENIED, 5).
void setShellExecuteResult(INT_PTR result);
// How long "runas" holds the caller while the elevation prompt waits for the user (0: answered
// at once).
void setElevationPromptMs(int ms);
// The next `attempts` MoveFileExW calls on the file at `path` fail with ERROR_SHARING_VIOLATION.
void holdFileForScan(std::u16string_view path, int attempts);
// Every program started, in order.
struct StartedProcess
{
    bool viaShell = false;            // ShellExecuteW rather than CreateProcessW
    std::u16string application;       // CreateProcessW's application name, ShellExecuteW's file
    std::u16string commandLine;       // the command line as given (ShellExecuteW: parameters)
    std::vector<std::u16string> args; // the command line split by the Windows parsing rule
    std::u16string verb;              // ShellExecuteW only
    DWORD creationFlags = 0;
    bool hidden = false;              // started with SW_HIDE
    bool inheritHandles = false;
};
std::vector<StartedProcess> startedProcesses();
// The tasks simulated "schtasks.exe" holds: name -> the command given with /TR.
std::map<std::u16string, std::u16string> scheduledTasks();
void addScheduledTask(std::u16string_view name, std::u16string_view command);
// Splits a command line as the Windows runtime does (program name first).
std::vector<std::u16string> splitCommandLine(std::u16string_view commandLine);

// ---- calls and failures ---------------------------------------------------------------------
// How often a Windows function was called since the last reset. GetAsyncKeyState is also
// counted per key as "GetAsyncKeyState(0x10)".
std::size_t apiCallCount(std::string_view function);
// Makes a function fail until cleared: SetWindowsHookExW, RegisterClassExW, CreateWindowExW,
// GlobalAlloc, GlobalLock, EmptyClipboard, SetClipboardData, "SetClipboardData(NULL)" (delayed
// rendering refused, data still accepted), WTSRegisterSessionNotification,
// SetWinEventHook, OpenProcess, QueryFullProcessImageNameW, CoInitializeEx, CoCreateInstance,
// AccessibleObjectFromWindow, AccessibleObjectFromEvent, CryptProtectData, CryptUnprotectData,
// BCryptGenRandom, IWbemLocator::ConnectServer, IWbemServices::ExecQuery.
void setApiFailure(std::string_view function, bool fail);

// ---- text helpers ----------------------------------------------------------------------------
std::wstring toWide(std::u16string_view text);
std::u16string fromWide(std::wstring_view text);
std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view text);

} // namespace winsim
