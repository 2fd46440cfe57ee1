#pragma once

#include <cstdint>

namespace tolvin {

// Where a key event comes from.
enum class KeyOrigin : std::uint8_t {
    // Typed by the user (or injected by another program).
    Typed = 0,
    // A key the program held back behind a deferred step and sends again as it was typed.
    Replayed = 1,
    // The program's signal that a deferred step has ended; never reaches another program.
    StepSignal = 2,
};

// One keyboard event from the low-level hook. Every key callback takes one by const
// reference and returns true when it consumed (swallowed) the key.
struct KeyEvent
{
    std::uint16_t virtualKey;
    std::uint16_t scanCode;
    bool keyDown;
    // Effective modifier states: held, and no synthetic release of that key pending.
    bool shift;
    bool ctrl;
    bool alt;
    bool win;
    bool capsLock;
    // Raw modifier states as the hook tracks them.
    bool shiftRaw;
    bool ctrlRaw;
    bool altRaw;
    bool winRaw;
    bool fromHook;
    // The extended-key flag (right Ctrl and Alt, the navigation block, the keypad's Enter).
    bool extended = false;
    KeyOrigin origin = KeyOrigin::Typed;
};

} // namespace tolvin
