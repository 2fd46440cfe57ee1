#pragma once

#include "input/HotkeyCallbacks.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace tolvin {

class IKeyboardHook;

// What the hotkey actions, the automatic replacements and the hook callback share: whether the
// program is typing on the user's behalf, whether an automatic replacement or a hotkey action
// is running, and which main key of a layout-switch combination is still held. Created by the
// entry point and shared by address; it outlives the input thread.
//
// Every field is a single atomic read and written from several threads without a lock; they
// are hints re-read on every key, so relaxed ordering is enough.
struct ReplacementLifecycle
{
    // The program is typing, erasing or pasting on the user's behalf.
    std::atomic<bool> busy{false};
    // An automatic wrong-layout replacement has started and not yet ended.
    std::atomic<bool> autoReplacementInProgress{false};
    // A hotkey action was started by executeHotkeyAsync and has not finished.
    std::atomic<bool> hotkeyInProgress{false};
    // Not owned; null when there is none. Set once the platform bundle exists and cleared at
    // shut-down after the input callbacks are detached.
    std::atomic<IKeyboardHook*> keyboardHook{nullptr};
    // The main key of the layout-switch combination that started the running action, until
    // that key's key-up; 0 for none.
    std::atomic<std::uint16_t> heldComboKey{0};

    // Marks a hotkey action as running and runs `action` exactly once, off the input thread:
    // on the clipboard worker (the application's thread when the worker is not running), after
    // the modifiers the user still holds have been released and that release has passed the
    // keyboard hook, or at the latest about 100 ms later. Returns at once. The action must end
    // with finishHotkeyAction, directly or through its completion.
    void executeHotkeyAsync(std::function<void()> action);
    // Also tells the keyboard hook to ignore injected input of other programs while busy.
    void setBusy(bool value);
    // Ends a hotkey action: the modifiers the user still holds pressed again, modifier tracking
    // reset, not busy, hotkeyInProgress lowered.
    void finishHotkeyAction();
    bool isHotkeyInProgress() const { return hotkeyInProgress.load(std::memory_order_relaxed); }

    // How long an action waits at most for the hook to see the release of the held modifiers.
    static constexpr int barrierFallbackMs = 100;
};

// The completion callables of a hotkey action that reports through a callback record: onStarted
// does nothing, onFinished lowers `busy` (and the hook's ignoring of injected input), onResult
// ignores the result and ends the action. They refer to the lifecycle by address.
template <typename Callbacks, typename Result>
Callbacks makeHotkeyCallbacks(ReplacementLifecycle& lifecycle)
{
    Callbacks callbacks;
    callbacks.onStarted = [] {};
    callbacks.onFinished = [&lifecycle] { lifecycle.setBusy(false); };
    callbacks.onResult = [&lifecycle](const Result&) { lifecycle.finishHotkeyAction(); };
    return callbacks;
}

} // namespace tolvin
