/*
 * Finds where words end in UTF-8 text and works out how to turn a typed word into its correction.
 * The case of the typed word is carried over to the candidate first; the result is then compared
 * with what was typed, so that only the differing tail is erased and retyped. Positions are bytes,
 * while lengths and erase counts are code points.
 */
#include "dictionary/WordBoundary.h"

#include "core/Utf8.h"
#include "input/LayoutMaps.h"

namespace tolvin {

namespace {

bool isUpperLetter(char32_t cp) { return isLayoutCapital(cp); }
bool isLowerLetter(char32_t cp) { return isLayoutLetter(cp) && !isLayoutCapital(cp); }

// Rewrites each well-formed code point through `map(cp, index)`; malformed bytes are copied.
template <typename Map> std::string mapCodePoints(std::string_view text, Map map)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    std::size_t n = 0;
    while (i < text.size()) {
        const auto [cp, length] = decodeUtf8CodePointChecked(text, i);
        // The decoder's 0 is ambiguous: for a non-zero byte it means malformed input, while a real
        // NUL byte goes through the map.
        if (cp == 0 && text[i] != '\0')
            out.push_back(text[i]);
        else
            appendUtf8CodePoint(out, map(cp, n));
        i += length;
        ++n;
    }
    return out;
}

} // namespace

bool isWordBoundaryChar(char32_t cp)
{
    // The apostrophe (0x27) ends a word but the hyphen (0x2D) does not, so "rock-n-roll" stays
    // whole.
    switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0D:
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x27:
    case 0x28:
    case 0x29:
    case 0x2C:
    case 0x2E:
    case 0x2F:
    case 0x3A:
    case 0x3B:
    case 0x3F:
    case 0x5B:
    case 0x5D:
    case 0x7B:
    case 0x7D:
    case 0xAB:
    case 0xBB:
    case 0x2026: return true;
    default: return false;
    }
}

bool endsWithWordBoundary(std::string_view text)
{
    if (text.empty())
        return false;
    char32_t last = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto [cp, length] = decodeUtf8CodePointChecked(text, i);
        last = cp;
        i += length;
    }
    return last != 0 && isWordBoundaryChar(last);
}

WordAndBoundary splitTrailingBoundary(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = end - 1;
        // Steps back over continuation bytes to the start of the last code point. In "да…" (7
        // bytes) start goes from 6 to 4, the three bytes decode as the ellipsis and end becomes 4;
        // "а" then stops the loop, giving "да" and "…".
        while (start > 0 && end - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        const auto [cp, length] = decodeUtf8CodePointChecked(text, start);
        if (length == 0 || start + length != end || (cp == 0 && text[start] != '\0'))
            break; // malformed
        if (!isWordBoundaryChar(cp))
            break;
        end = start;
    }
    return {std::string(text.substr(0, end)), std::string(text.substr(end))};
}

std::size_t utf8Length(std::string_view text)
{
    std::size_t count = 0;
    for (char c : text) {
        // Counts the bytes that start a code point: "да" has 4 bytes and gives 2.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

std::string toUpperUtf8(std::string_view text)
{
    return mapCodePoints(text, [](char32_t cp, std::size_t) { return layoutToUpper(cp); });
}

std::string applyTypedWordCase(std::string_view typed, std::string_view candidate)
{
    if (typed.empty() || candidate.empty())
        return std::string(candidate);
    std::size_t upper = 0;
    std::size_t lower = 0;
    bool firstUpper = false;
    std::size_t i = 0;
    bool first = true;
    while (i < typed.size()) {
        const char32_t cp = decodeUtf8CodePoint(typed, i);
        if (isUpperLetter(cp)) {
            ++upper;
            if (first)
                firstUpper = true;
        } else if (isLowerLetter(cp)) {
            ++lower;
        }
        first = false;
    }
    if (upper > 0 && lower == 0)
        return toUpperUtf8(candidate);
    // For "Helo" and "hello" this gives "Hello". A word like "hELO" fits neither rule, and the
    // candidate keeps its own case.
    if (firstUpper && lower > 0) {
        return mapCodePoints(candidate, [](char32_t cp, std::size_t index) {
            return index == 0 ? layoutToUpper(cp) : layoutToLower(cp);
        });
    }
    return std::string(candidate);
}

CorrectionResult adjustCaseToTypedWord(std::string_view typed, std::string_view candidate,
                                       float confidence)
{
    CorrectionResult result;
    result.typedWord = std::string(typed);
    result.correctedWord = applyTypedWordCase(typed, candidate);
    result.confidence = confidence;

    const std::string_view corrected = result.correctedWord;
    std::size_t ti = 0;
    std::size_t ci = 0;
    std::size_t equal = 0;
    while (ti < typed.size() && ci < corrected.size()) {
        const auto [a, la] = decodeUtf8CodePointChecked(typed, ti);
        const auto [b, lb] = decodeUtf8CodePointChecked(corrected, ci);
        // Two different malformed bytes both decode to 0 and would compare as equal, so they end
        // the common start instead.
        const bool malformed = (a == 0 && typed[ti] != '\0') || (b == 0 && corrected[ci] != '\0');
        if (malformed || a != b)
            break;
        ti += la;
        ci += lb;
        ++equal;
    }
    // For "helo" and "hello" the common start is "hel": 4 - 3 = 1 character is erased and "lo" is
    // typed.
    result.eraseCount = static_cast<int>(utf8Length(typed) - equal);
    result.textToType = std::string(corrected.substr(ci));
    return result;
}

} // namespace tolvin
