#pragma once

#include "input/KeyboardLayout.h"

#include <cstddef>
#include <string>

namespace tolvin {

// What an auto-replacement erases before the caret and types instead.
struct PlannedReplacement
{
    // The text being replaced, with the trailing space when the word was ended by one.
    std::string typedText;
    // Code points to erase: those of typedText (its space included).
    int eraseLength = 0;
    // The text to type, without its caret marker; it ends in a space when the typed text did
    // and the replacement has no caret marker.
    std::string replacement;
    // The layout the focused window is switched to.
    KeyboardLayout targetLayout = KeyboardLayout::English;
    // Left presses after typing, to put the caret where the marker was.
    std::size_t caretBack = 0;

    friend bool operator==(const PlannedReplacement&, const PlannedReplacement&) = default;
};

} // namespace tolvin
