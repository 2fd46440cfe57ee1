#pragma once

#include "input/TypedChar.h"

#include <span>
#include <string>
#include <string_view>

// Sticky Shift: Shift held a moment too long at the start of a word, so that the first two
// letters came out as capitals ("HEllo", "ПРи"). Pure functions, safe on any thread.
namespace tolvin {

// Exactly three typed characters: two capitals (A-Z, А-Я, Ё) marked upper-case, then a small
// letter (a-z, а-я, ё) not marked.
bool isStickyShiftToken(std::span<const TypedChar> chars);

// The same three upper-case marks, and the text begins with capital, capital, small letter.
bool hasStickyShiftPattern(std::span<const TypedChar> chars, std::string_view text);

// The first letter upper-cased and every following one lower-cased; other characters kept.
std::string fixStickyShiftWord(std::string_view text);

} // namespace tolvin
