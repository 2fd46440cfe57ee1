#include "speech/text/WordTokens.h"

#include "app/Utf8.h"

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
    tokens.reserve(std::max<std::size_t>(16, text.size() / 6));

    std::size_t runStart = 0;
    CharClass runClass = CharClass::Other;
    bool sawCyrillic = false;
    bool sawLatin = false;
    bool open = false;

    auto closeRun = [&](std::size_t end) {
        tokens.push_back(WordToken{text.substr(runStart, end - runStart),
                                   kindOf(runClass, sawCyrillic, sawLatin), runStart, end});
    };

    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        char32_t cp;
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            cp = lead;
            ++i;
        } else {
            cp = decodeUtf8CodePoint(text, i);
        }
        const CharClass c = classify(cp);
        if (open) {
            const bool joins = (isLetterClass(runClass) && isLetterClass(c)) ||
                               (c == runClass && !isLetterClass(c));
            if (joins) {
                sawCyrillic |= c == CharClass::Cyrillic;
                sawLatin |= c == CharClass::Latin;
                continue;
            }
            closeRun(at);
        }
        open = true;
        runStart = at;
        runClass = c;
        sawCyrillic = c == CharClass::Cyrillic;
        sawLatin = c == CharClass::Latin;
    }
    if (open)
        closeRun(text.size());
    return tokens;
}

std::string applyTokenReplacements(std::string_view text, const std::vector<WordToken>& tokens,
                                   const std::vector<TokenReplacement>& replacements)
{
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
