#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Gap-free word tokens of a UTF-8 text. Every word-level stage of dictation post-processing
// reads these tokens, records replacements by token index and rebuilds the text once, so that
// whatever a stage does not touch comes out byte for byte.
namespace tolvin::speech {

enum class WordTokenKind : std::uint8_t {
    Cyrillic = 0,    // letters U+0400..U+04FF only
    Latin = 1,       // ASCII letters only
    Number = 2,      // ASCII digits
    Space = 3,       // tab, line feed, carriage return, space
    Punctuation = 4, // characters of tolvin::isPunctuation
    Mixed = 5,       // letters of both scripts in one run
    Other = 6,       // anything else
};

// One token: a view of its bytes in the tokenized text. Valid only while that text lives
// unchanged.
struct WordToken
{
    std::string_view text;
    WordTokenKind kind = WordTokenKind::Other;
    std::size_t start = 0;
    std::size_t end = 0;
};

// Replaces token `index` by `text` when the text is rebuilt; an empty text removes the token.
struct TokenReplacement
{
    std::size_t index = 0;
    std::string text;
};

// Cuts the whole text into tokens; an empty text gives no tokens. Never fails.
std::vector<WordToken> tokenizeWords(std::string_view text);

// Rebuilds `text` from its tokens (made by tokenizeWords from this very text), with the
// replacements applied; a later replacement of the same token wins, indices past the end are
// ignored.
std::string applyTokenReplacements(std::string_view text, const std::vector<WordToken>& tokens,
                                   const std::vector<TokenReplacement>& replacements);

// True for the kinds that carry a word (Cyrillic, Latin, Number, Mixed).
constexpr bool isWordKind(WordTokenKind kind)
{
    return kind == WordTokenKind::Cyrillic || kind == WordTokenKind::Latin ||
           kind == WordTokenKind::Number || kind == WordTokenKind::Mixed;
}

} // namespace tolvin::speech
