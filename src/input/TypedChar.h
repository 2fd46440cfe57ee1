#pragma once

#include "input/KeyboardLayout.h"

namespace tolvin {

// One character of the word being typed, with the layout it was typed in.
struct TypedChar
{
    // The character as it appeared on screen, already in its case.
    char32_t codePoint = 0;
    KeyboardLayout layout = KeyboardLayout::English;
    // Typed as a capital (Shift differed from Caps Lock, or a capital letter from a text).
    bool upperCase = false;

    friend bool operator==(const TypedChar&, const TypedChar&) = default;
};

} // namespace tolvin
