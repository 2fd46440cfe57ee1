#pragma once

#include <functional>
#include <memory>

class QObject;
class QThread;

namespace tolvin {
class IKeyboardHook;
class IMouseHook;
} // namespace tolvin

namespace tolvin::app {

// The input thread ("TolvinInputThread"): a Qt thread at the highest priority whose event loop
// carries the low-level keyboard and mouse hooks, which are installed and removed on it through
// blocking calls from the GUI thread. An object of the entry point's frame.
struct InputThreadRecord
{
    InputThreadRecord();
    // Quits and waits for the thread unless stopInputThread has already done so.
    ~InputThreadRecord();
    InputThreadRecord(const InputThreadRecord&) = delete;
    InputThreadRecord& operator=(const InputThreadRecord&) = delete;

    std::unique_ptr<QThread> thread;
    // Lives on the thread; the target of the calls to it.
    std::unique_ptr<QObject> context;
    bool stopped = false;
};

// Creates the thread and its context object and starts it at the highest priority.
void startInputThread(InputThreadRecord& record);

// Runs `fn` on the input thread and waits for it. Nothing happens when the thread is not
// running (or when called from the input thread itself, which would wait for itself); false
// then. Call from the GUI thread only.
bool runOnInputThread(InputThreadRecord& record, const std::function<void()>& fn);

// Installs the keyboard hook on the input thread and waits; the hook's own answer, false also
// when the thread is not running.
bool startKeyboardHook(InputThreadRecord& record, IKeyboardHook& hook);

// Stops the mouse hook and then the keyboard hook on the input thread (either may be null),
// then ends the thread and waits for it. A second call does nothing.
void stopInputThread(InputThreadRecord& record, IKeyboardHook* keyboardHook, IMouseHook* mouseHook);

} // namespace tolvin::app
