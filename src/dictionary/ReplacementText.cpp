/*
 * Splits a replacement text into what is typed and how far the caret moves back, and tests words
 * for layout letters. The text is scanned byte by byte, which is sound because "|" and "\" never
 * occur inside a multi-byte UTF-8 character.
 */
#include "dictionary/ReplacementText.h"

#include "core/Utf8.h"
#include "dictionary/WordBoundary.h"
#include "input/LayoutMaps.h"

#include <optional>

namespace tolvin {

CaretMarkerText parseCaretMarker(std::string_view text)
{
    // Find the marker scanning back from the end; a "\|" pair is passed over as a whole.
    std::optional<std::size_t> marker;
    for (std::size_t i = text.size(); i-- > 0;) {
        if (text[i] != '|')
            continue;
        if (i > 0 && text[i - 1] == '\\') {
            --i;
            continue;
        }
        marker = i;
        break;
    }

    // "a|b\|c" gives "ab|c": the marker stood at byte 1 of the result, so caretBack counts "b|c"
    // and is 3.
    CaretMarkerText result;
    result.hasMarker = marker.has_value();
    std::size_t markerPlace = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (marker && i == *marker) {
            markerPlace = result.text.size();
            continue;
        }
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '|') {
            result.text.push_back('|');
            ++i;
            continue;
        }
        result.text.push_back(text[i]);
    }
    if (marker)
        result.caretBack = utf8Length(std::string_view(result.text).substr(markerPlace));
    return result;
}

bool isLettersOnlyWord(std::string_view text)
{
    if (text.empty())
        return false;
    std::size_t index = 0;
    while (index < text.size()) {
        const auto [cp, length] = decodeUtf8CodePointChecked(text, index);
        // A length of 0 marks malformed input; going on with it would leave index where it is and
        // never end the loop.
        if (length == 0 || !isLayoutLetter(cp))
            return false;
        index += length;
    }
    return true;
}

} // namespace tolvin
