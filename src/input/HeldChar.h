#pragma once

#include "input/KeyboardLayout.h"

namespace tolvin {

// A key the user typed while an automatic replacement with a layout switch was on its way,
// held back by the typed-word tracker so that it goes out after the replacement: the key's
// character in the layout it was typed in, that layout, and the layout the replacement switches
// to, in which the character is to be typed (the same key's character there).
struct HeldChar
{
    char32_t codePoint = 0;
    KeyboardLayout typedIn = KeyboardLayout::English;
    KeyboardLayout target = KeyboardLayout::English;

    friend bool operator==(const HeldChar&, const HeldChar&) = default;
};

} // namespace tolvin
