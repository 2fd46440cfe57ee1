/*
 * Rewrites punctuation and line ends in one pass from left to right, copying everything else
 * through to a new string. Each step handles a run of marks, a block of line breaks or a single
 * code point, and the first two may ask for the next letter to be capitalised. When nothing was
 * altered the copy is dropped and an empty result is returned.
 */
#include "speech/text/PunctuationRuns.h"

#include "core/Utf8.h"
#include "speech/text/CodePoints.h"

#include <string>

namespace tolvin::speech {

namespace {

constexpr bool isRunMark(char c)
{
    return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?';
}

} // namespace

StageResult collapsePunctuationRuns(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool capitalizeNext = false;
    bool changed = false;

    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (isRunMark(c)) {
            std::size_t j = i + 1;
            while (j < text.size() && isRunMark(text[j]))
                ++j;
            const char last = text[j - 1];
            out.push_back(last);
            // A single mark is copied as it stands and leaves capitalizeNext alone. Only a real
            // run changes the text: "да,. нет" becomes "да. Нет", while "да.," ends in a comma and
            // asks for no capital.
            if (j - i >= 2) {
                changed = true;
                capitalizeNext = last == '.' || last == '!' || last == '?';
            }
            i = j;
            continue;
        }
        if (c == '\n') {
            std::size_t trimmed = out.size();
            // Blanks before the break go first, so that the check below sees the last real
            // character of the line.
            while (trimmed > 0 && (out[trimmed - 1] == ' ' || out[trimmed - 1] == '\t'))
                --trimmed;
            if (trimmed != out.size()) {
                out.resize(trimmed);
                changed = true;
            }
            std::size_t j = i + 1;
            while (j < text.size() && text[j] == '\n')
                ++j;
            if (!out.empty()) {
                const char32_t last = lastCodePoint(out);
                // 0x2026 is the ellipsis character. A carriage return also counts as closed, so no
                // full stop is put between "\r" and "\n".
                const bool closed = last == U'\n' || last == U'\r' || last == U'.' ||
                                    last == U'!' || last == U'?' || last == 0x2026;
                if (!closed) {
                    // A trailing comma, colon or semicolon gives way to the full stop: "раз,\nдва"
                    // becomes "раз.\nДва".
                    if (last == U',' || last == U':' || last == U';')
                        out.pop_back();
                    out.push_back('.');
                    changed = true;
                }
            }
            out.append(j - i, '\n');
            capitalizeNext = true;
            i = j;
            continue;
        }
        const std::size_t at = i;
        const char32_t cp = nextCodePoint(text, i);
        if (capitalizeNext && !isAsciiWhitespace(cp)) {
            // The first code point that is not whitespace uses up the request even when it is no
            // letter, so a digit at the start of a line leaves the word after it as it was.
            capitalizeNext = false;
            char32_t upper = cp;
            // In both the Latin and the Russian range the capital lies 32 below the small letter;
            // ё lies outside the range and has its own pair.
            if ((cp >= U'a' && cp <= U'z') || (cp >= 0x0430 && cp <= 0x044F))
                upper = cp - 32;
            else if (cp == 0x0451)
                upper = 0x0401;
            if (upper != cp) {
                appendUtf8CodePoint(out, upper);
                changed = true;
                continue;
            }
        }
        out.append(text.substr(at, i - at));
    }
    if (!changed)
        return {};
    return {std::move(out), true};
}

} // namespace tolvin::speech
