#pragma once

#include <cstdint>

namespace tolvin {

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
};

} // namespace tolvin
