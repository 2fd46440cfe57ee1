#pragma once

#include "input/KeyboardLayout.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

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

// The UTF-8 text of the characters in order (each code point already carries its case).
std::string typedCharsToUtf8(std::span<const TypedChar> chars);
// The last `count` characters (all of them when there are fewer).
std::vector<TypedChar> lastTypedChars(std::span<const TypedChar> chars, std::size_t count);

} // namespace tolvin
