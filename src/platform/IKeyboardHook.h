#pragma once

#include "platform/KeyEvent.h"

#include <functional>

namespace tolvin {

// The system-wide keyboard hook: the program's only source of keystrokes. One instance per
// process, started and stopped on the input thread.
class IKeyboardHook
{
public:
    using KeyCallback = std::function<bool(const KeyEvent&)>;

    virtual ~IKeyboardHook() = default;
    // Replaces the key callback; it returns true to swallow the key. Set before start.
    virtual void setCallback(KeyCallback callback) = 0;
    // Installs the hook on the calling thread, which must run a message loop. True when
    // installed or already running.
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // When true, injected input of other programs passes unprocessed even where it would
    // otherwise be accepted.
    virtual void setIgnoreInjectedInput(bool ignore) = 0;
    // Lets a platform whose hook needs it bring its view of the input devices up to date;
    // nothing on Windows.
    virtual void syncPlatformState() = 0;
    // Sends synthetic releases for every modifier the hook records as held, and for a Shift or
    // Ctrl the user let go whose key-up the program still holds back (down for the programs).
    virtual void releaseHeldModifiers() = 0;
    // Presses again every modifier released by releaseHeldModifiers that the user still holds,
    // so that the logical state is the physical one once more.
    virtual void restoreHeldModifiers() {}
    virtual void resetModifierTracking() = 0;
    // Sends the barrier key and waits at most 100 ms until the hook has seen it.
    virtual void waitForModifiersReleased() = 0;
    // Runs `completion` on the hook thread once the hook sees the barrier key sent after
    // everything the caller injected before.
    virtual void runAfterInjectedInput(std::function<void()> completion) = 0;
    // A second callback some platforms feed; discarded on Windows.
    virtual void setAuxCallback(KeyCallback callback) = 0;
    virtual void clearCallbacks() = 0;
};

} // namespace tolvin
