/*
 * Finds words whose first two letters became capitals by accident and rewrites them with a single
 * leading capital. Both tests start from the recorded upper-case marks; one then checks the typed
 * code points, the other the first three letters of a separate UTF-8 text. The rewrite does not
 * test the pattern itself, so a caller has to do that first.
 */
#include "dictionary/StickyShift.h"

#include "core/Utf8.h"
#include "input/LayoutMaps.h"

namespace tolvin {

namespace {

bool isSmallLetter(char32_t cp)
{
    return isLayoutLetter(cp) && !isLayoutCapital(cp);
}

bool hasStickyMarks(std::span<const TypedChar> chars)
{
    return chars.size() == 3 && chars[0].upperCase && chars[1].upperCase && !chars[2].upperCase;
}

} // namespace

bool isStickyShiftToken(std::span<const TypedChar> chars)
{
    return hasStickyMarks(chars) && isLayoutCapital(chars[0].codePoint) &&
           isLayoutCapital(chars[1].codePoint) && isSmallLetter(chars[2].codePoint);
}

bool hasStickyShiftPattern(std::span<const TypedChar> chars, std::string_view text)
{
    if (!hasStickyMarks(chars))
        return false;
    char32_t first[3] = {};
    std::size_t index = 0;
    for (char32_t& cp : first) {
        const auto [decoded, length] = decodeUtf8CodePointChecked(text, index);
        if (length == 0)
            return false;
        cp = decoded;
        index += length;
    }
    return isLayoutCapital(first[0]) && isLayoutCapital(first[1]) && isSmallLetter(first[2]);
}

std::string fixStickyShiftWord(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t index = 0;
    bool first = true;
    while (index < text.size()) {
        const auto [cp, length] = decodeUtf8CodePointChecked(text, index);
        // A decoded 0 may be a real NUL in the text or a decoding failure, so the source byte
        // decides which it is.
        if ((cp == 0 && text[index] != '\0') || cp > 0x10FFFF)
            out.append(text.substr(index, length)); // malformed bytes pass unchanged
        else
            appendUtf8CodePoint(out, first ? layoutToUpper(cp) : layoutToLower(cp));
        index += length;
        first = false;
    }
    return out;
}

} // namespace tolvin
