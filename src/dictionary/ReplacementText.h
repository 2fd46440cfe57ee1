#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Small text rules of the auto-replacement: the caret marker of replacement texts and the
// letters-only test of words. Pure functions, safe on any thread.
namespace tolvin {

// A replacement text with its caret marker taken out.
struct CaretMarkerText
{
    // The text without the marker, every "\|" turned into "|".
    std::string text;
    // Code points of `text` after the marker's place.
    std::size_t caretBack = 0;
    bool hasMarker = false;
};

// The caret marker is the last "|" not preceded by "\" ("\|" is a literal bar).
// "Здравствуйте, |!" gives "Здравствуйте, !" with caretBack 1.
CaretMarkerText parseCaretMarker(std::string_view text);

// True for a non-empty, well-formed UTF-8 text of the letters A-Z, a-z, А-я, Ё and ё only.
bool isLettersOnlyWord(std::string_view text);

} // namespace tolvin
