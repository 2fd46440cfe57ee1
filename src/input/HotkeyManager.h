#pragma once

#include "platform/KeyEvent.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tolvin {

// Sees every key event first. It lends the event stream to a hotkey editor that is recording
// a new hotkey (the capture callback) and recognises lone-modifier taps (a modifier pressed
// and released with nothing in between), which it reports through the hotkey callback with
// the folded key: 16 Shift, 17 Ctrl, 18 Alt, 91 Win. Combinations with a main key are
// matched elsewhere.
//
// `handleKeyEvent` runs on the input thread; the callbacks may be replaced from any thread,
// and the tap-suppression flag is set and cleared from the threads of hotkey actions.
class HotkeyManager
{
public:
    using HotkeyCallback = std::function<void(std::uint16_t)>;
    // Answers true when the editor has taken the event. It runs under the manager's lock (so
    // once it is replaced it is no longer running) and must not call back into the manager.
    using CaptureCallback = std::function<bool(const KeyEvent&)>;

    // `releaseAltWithoutMenu` runs before a lone Alt tap is reported, so that the focused
    // window does not take the Alt release as a request to open its menu.
    explicit HotkeyManager(std::function<void()> releaseAltWithoutMenu = {});
    ~HotkeyManager();
    HotkeyManager(const HotkeyManager&) = delete;
    HotkeyManager& operator=(const HotkeyManager&) = delete;

    // True when a recording hotkey editor took the event: it is then no one else's, and the
    // hook keeps it from the focused program and from every hotkey.
    bool handleKeyEvent(const KeyEvent& event);

    // An empty callable removes the callback.
    void setHotkeyCallback(HotkeyCallback callback);
    void setCaptureCallback(CaptureCallback callback);

    // The keyboard hook is started by the input thread; there is nothing to start here.
    bool start() { return true; }
    void enable() { m_enabled.store(true); }
    void disable() { m_enabled.store(false); }

    // A combination handler calls this before its action so that the user's release of the
    // combination's modifier is not taken as a tap, and clears it when the action ends.
    void suppressNextTap() { m_tapSuppressed.store(true); }
    void clearTapSuppression() { m_tapSuppressed.store(false); }
    bool isTapSuppressed() const { return m_tapSuppressed.load(); }

    // Left and right variants of a modifier count as one key; 0 for a key that is not a
    // modifier (Caps Lock is not).
    static std::uint16_t foldModifierKey(std::uint16_t virtualKey);

private:
    std::mutex m_mutex;
    HotkeyCallback m_hotkeyCallback;
    CaptureCallback m_captureCallback;
    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_tapSuppressed{false};
    // Touched only by the input thread.
    std::uint16_t m_tapCandidate = 0;
    std::function<void()> m_releaseAltWithoutMenu;
};

} // namespace tolvin
