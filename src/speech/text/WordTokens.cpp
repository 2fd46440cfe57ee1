/*
 * Cuts a UTF-8 text into runs of one character class and puts it together again with some runs
 * exchanged. tokenizeWords makes one pass in which each run starts where the last ended, so the
 * tokens joined give back the text. applyTokenReplacements relies on this: it takes the content
 * from the tokens and finds replacements by token index.
 */
#include "speech/text/WordTokens.h"

#include "core/Utf8.h"
#include "speech/text/CodePoints.h"

#include <algorithm>

namespace tolvin::speech {

namespace {

enum class CharClass : std::uint8_t { Cyrillic, Latin, Digit, Space, Punctuation, Other };

CharClass classify(char32_t cp)
{
    if (isCyrillicCodePoint(cp))
        return CharClass::Cyrillic;
    if (isAsciiLetter(cp))
        return CharClass::Latin;
    if (isAsciiDigit(cp))
        return CharClass::Digit;
    if (isAsciiWhitespace(cp))
        return CharClass::Space;
    if (isPunctuation(cp))
        return CharClass::Punctuation;
    return CharClass::Other;
}

constexpr bool isLetterClass(CharClass c)
{
    return c == CharClass::Cyrillic || c == CharClass::Latin;
}

WordTokenKind kindOf(CharClass c, bool sawCyrillic, bool sawLatin)
{
    switch (c) {
    case CharClass::Cyrillic:
    case CharClass::Latin:
        // Both flags come from the whole run, so "webом" is one Mixed token rather than two.
        if (sawCyrillic && sawLatin)
            return WordTokenKind::Mixed;
        return sawCyrillic ? WordTokenKind::Cyrillic : WordTokenKind::Latin;
    case CharClass::Digit: return WordTokenKind::Number;
    case CharClass::Space: return WordTokenKind::Space;
    case CharClass::Punctuation: return WordTokenKind::Punctuation;
    case CharClass::Other: break;
    }
    return WordTokenKind::Other;
}

} // namespace

std::vector<WordToken> tokenizeWords(std::string_view text)
{
    std::vector<WordToken> tokens;
    if (text.empty())
        return tokens;
    // Only a first guess at the capacity; the vector grows if needed.
    tokens.reserve(std::max<std::size_t>(16, text.size() / 6));

    const std::size_t n = text.size();
    auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t i = 0;
    while (i < n) {
        const std::size_t start = i;
        const CharClass runClass = classify(nextCodePoint(text, i));
        bool sawCyrillic = runClass == CharClass::Cyrillic;
        bool sawLatin = runClass == CharClass::Latin;
        if (isLetterClass(runClass)) {
            // Letters of both scripts join one run. Lead bytes 0xD0-0xD3 start exactly the
            // two-byte sequences of U+0400-U+04FF.
            while (i < n) {
                const unsigned char b = byteAt(i);
                if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) {
                    sawLatin = true;
                    ++i;
                } else if (b >= 0xD0 && b <= 0xD3 && i + 1 < n) {
                    sawCyrillic = true;
                    // The test above guarantees a second byte, so i cannot step past n.
                    i += 2;
                } else {
                    break;
                }
            }
        } else {
            while (i < n) {
                // Reads ahead on a copy, because a character of another class must stay for the
                // next run. "12,5" thus gives "12", "," and "5", while "!!" is one token.
                std::size_t after = i;
                if (classify(nextCodePoint(text, after)) != runClass)
                    break;
                i = after;
            }
        }
        tokens.push_back(WordToken{text.substr(start, i - start),
                                   kindOf(runClass, sawCyrillic, sawLatin), start, i});
    }
    return tokens;
}

std::string applyTokenReplacements(std::string_view text, const std::vector<WordToken>& tokens,
                                   const std::vector<TokenReplacement>& replacements)
{
    // A null slot keeps the token, and a pointer to an empty string removes it. The pointers refer
    // to the caller's list, which stays unchanged during the call. Replacements may come in any
    // order, as each goes to the slot of its token.
    std::vector<const std::string*> slots(tokens.size(), nullptr);
    for (const auto& r : replacements) {
        if (r.index < tokens.size())
            slots[r.index] = &r.text;
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        if (slots[t])
            out += *slots[t];
        else
            out += tokens[t].text;
    }
    return out;
}

} // namespace tolvin::speech
