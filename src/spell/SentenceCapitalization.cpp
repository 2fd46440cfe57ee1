/*
 * Decides how text reads after a sentence end and rewrites it as whole strings.
 * capitalizeAfterSentenceEnd finds the last end mark in the boundary, puts what follows that mark
 * in front of the new text, lets capitalizeSentenceStart do the change and takes the lead off
 * again. tailAfterCapitalization then works out which part of the rewritten text is the unfinished
 * tail. The letter rules cover basic Latin and Russian letters only.
 */
#include "spell/SentenceCapitalization.h"

#include "core/Utf8.h"
#include "dictionary/WordBoundary.h"
#include "spell/CodePoints.h"

#include <algorithm>

namespace tolvin {

namespace {

bool isLetter(char32_t c)
{
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == 0x0401 || c == 0x0451 ||
           (c >= 0x0410 && c <= 0x044F);
}

bool isOpeningMark(char32_t c)
{
    switch (c) {
    case U'"':
    case U'\'':
    case U'(':
    case U'<':
    case U'[':
    case U'{':
    case 0x00AB:
    case 0x00BB:
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x201C:
    case 0x201D:
    case 0x201E: return true;
    default: return false;
    }
}

bool isWhite(char32_t c)
{
    return c == U'\t' || c == U'\n' || c == U'\r' || c == U' ' || c == 0x00A0;
}

char32_t upper(char32_t c)
{
    // In both ranges the small letter lies 32 above its capital. 0x0451 and 0x0401 lie outside
    // them and are paired by hand.
    if ((c >= U'a' && c <= U'z') || (c >= 0x0430 && c <= 0x044F))
        return c - 32;
    return c == 0x0451 ? char32_t(0x0401) : c;
}

char32_t lower(char32_t c)
{
    if ((c >= U'A' && c <= U'Z') || (c >= 0x0410 && c <= 0x042F))
        return c + 32;
    return c == 0x0401 ? char32_t(0x0451) : c;
}

} // namespace

std::optional<std::string> capitalizeSentenceStart(std::string_view text, bool startsSentence)
{
    if (text.empty())
        return std::nullopt;
    const std::vector<CodePointBytes> cps = splitUtf8CodePoints(text);
    const auto letter = std::find_if(cps.begin(), cps.end(),
                                     [](const CodePointBytes& c) { return isLetter(c.codePoint); });
    if (letter == cps.end())
        return std::nullopt;
    bool openingMark = false;
    bool whiteBefore = false;
    for (auto it = cps.begin(); it != letter; ++it) {
        if (it->codePoint == U'\n' || it->codePoint == U'\r')
            return std::nullopt;
        if (isOpeningMark(it->codePoint)) {
            openingMark = true;
            break;
        }
    }
    for (auto it = cps.begin(); it != letter; ++it)
        whiteBefore = whiteBefore || isWhite(it->codePoint);
    const bool makeUpper = startsSentence && !openingMark;
    std::string out;
    // With an opening mark the space goes before the whole text and not before the letter, so the
    // mark stays attached to its word.
    if (openingMark && !isWhite(cps.front().codePoint) && startsSentence)
        out += ' ';
    for (auto it = cps.begin(); it != letter; ++it)
        out += it->bytes;
    if (!openingMark && !whiteBefore && startsSentence)
        out += ' ';
    out += encodeUtf8CodePoint(makeUpper ? upper(letter->codePoint) : lower(letter->codePoint));
    for (auto it = letter + 1; it != cps.end(); ++it)
        out += it->bytes;
    // An unchanged text is reported as none, so the caller has nothing to retype.
    if (out == text)
        return std::nullopt;
    return out;
}

std::optional<std::size_t> findLastSentenceEnd(std::string_view text)
{
    std::optional<std::size_t> end;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto [cp, length] = decodeUtf8CodePointChecked(text, i);
        // Moves on by at least one byte even when decoding reports length 0. Otherwise a malformed
        // byte would keep the loop in place.
        i += std::max<std::size_t>(length, 1);
        if (length != 0 && (cp == U'!' || cp == U'.' || cp == U'?' || cp == 0x2026))
            end = i;
    }
    return end;
}

std::string capitalizeAfterSentenceEnd(std::string_view after, std::string_view boundary)
{
    if (after.empty())
        return std::string(after);
    const std::optional<std::size_t> end = findLastSentenceEnd(boundary);
    if (!end)
        return std::string(after);
    // For boundary ". " and after "hello" the lead is " ". " hello" becomes " Hello", and cutting
    // the lead off gives "Hello". With the white space in view no second space is added.
    const std::string lead(boundary.substr(*end));
    const std::optional<std::string> c = capitalizeSentenceStart(lead + std::string(after), true);
    if (c && c->starts_with(lead))
        return c->substr(lead.size());
    return std::string(after);
}

std::string tailAfterCapitalization(std::string_view oldAfter, std::string_view newAfter,
                                    std::string_view oldTail)
{
    if (oldTail.empty())
        return {};
    const std::size_t afterLength = utf8Length(oldAfter);
    const std::size_t tailLength = utf8Length(oldTail);
    // k is how many characters of oldAfter come before the tail. "foo bar" with tail "bar" gives 7
    // - 3 = 4, so "Foo bar" without its first 4 characters leaves "bar".
    const std::size_t k = afterLength > tailLength ? afterLength - tailLength : 0;
    if (k == 0)
        return std::string(newAfter);
    const std::vector<CodePointBytes> cps = splitUtf8CodePoints(newAfter);
    if (cps.size() < k)
        return std::string(oldTail);
    std::string out;
    for (std::size_t i = k; i < cps.size(); ++i)
        out += cps[i].bytes;
    return out;
}

} // namespace tolvin
