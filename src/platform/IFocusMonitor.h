#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tolvin {

// Follows the program in the foreground and whether the focused control is a password or
// credential field. Every typing feature asks it before touching the user's text.
class IFocusMonitor
{
public:
    virtual ~IFocusMonitor() = default;
    // Replaces the callback raised when another program comes to the foreground and when the
    // focus enters a secure field. It may run on any thread and must not throw.
    virtual void setFocusChangedCallback(std::function<void()> callback) = 0;
    // A second notice some platforms raise (focus moves inside a window's accessibility tree);
    // discarded on Windows.
    virtual void setAuxCallback(std::function<void()> callback) = 0;
    // Starts following focus; called on the GUI thread, whose message loop delivers the events.
    // True when running (or already running).
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // The last verdict on the focused control; any thread, without waiting.
    virtual bool isSecureFieldFocused() const = 0;
    // UTF-8 path of the foreground window's executable; empty when it cannot be had.
    virtual std::string foregroundProcessPath() const = 0;
    // The focused window and its process as reported through the aux channel on platforms that
    // have one; 0 on Windows.
    virtual std::uint64_t focusedWindowId() const = 0;
    virtual std::uint32_t focusedProcessId() const = 0;
};

} // namespace tolvin
