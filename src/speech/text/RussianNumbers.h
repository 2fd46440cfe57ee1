#pragma once

#include "speech/text/EndingTrie.h"
#include "speech/text/StageResult.h"
#include "speech/text/WordTokens.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Russian number words written as digits: cardinals, ordinals with a short case ending
// ("21-й"), signed numbers, decimals and common fractions, amounts with a currency or percent
// sign, days and years of dates, and compound adjectives ("пятипроцентный" -> "5%-й"). Small
// numbers (one to ten) stay words unless something around them calls for digits.
namespace tolvin::speech {

struct NumberFormat
{
    bool groupThousands = true;
    std::string groupSeparator = " ";
    std::string decimalSeparator = ",";
};

struct NumberWordInfo
{
    std::string_view canonical;
    std::int64_t value = 0;
    bool isMultiplier = false;
    bool isOrdinal = false;
    bool found = false;
};

struct ParsedNumber
{
    std::int64_t value = 0;
    std::size_t next = 0;
    bool found = false;
    bool ordinal = false;
    std::string ordinalSuffix;
};

struct NumberPhrase
{
    std::int64_t value = 0;
    std::int64_t numerator = 0;
    std::int64_t denominator = 1;
    bool hasFraction = false;
    bool negative = false;
    bool ordinal = false;
    std::string ordinalSuffix;
    std::size_t first = 0;
    std::size_t next = 0;
    std::string symbol;
    bool symbolBefore = false;
    bool spaceBeforeSymbol = false;
    char spokenDecimalMark = 0; // '.', ',' or 0 for none
    bool found = false;
    // The number names a year: it is written without a group separator.
    bool year = false;
};

StageResult normalizeNumbersAndDates(const EndingTrie& endings, std::string_view text,
                                     const NumberFormat& format);

NumberWordInfo lookupNumberWord(const EndingTrie& endings, const WordToken& token);
ParsedNumber parseNumberWords(const EndingTrie& endings, const std::vector<WordToken>& tokens,
                              std::size_t start);
NumberPhrase parseNumberPhrase(const EndingTrie& endings, const std::vector<WordToken>& tokens,
                               std::size_t index);
void parseFractionPart(const EndingTrie& endings, const std::vector<WordToken>& tokens,
                       NumberPhrase& phrase);
void parseCurrencySuffix(const std::vector<WordToken>& tokens, NumberPhrase& phrase);
std::string formatNumberPhrase(const NumberPhrase& phrase, const NumberFormat& format);
std::string groupDigits(std::int64_t value, std::string_view separator);
std::string ordinalSuffix(std::string_view word);
std::optional<std::string> convertCompoundNumberWord(const EndingTrie& endings,
                                                     const WordToken& token,
                                                     const NumberFormat& format);
// The first index at or after `index` whose token is not Space; the token count when none.
std::size_t nextNonSpaceToken(const std::vector<WordToken>& tokens, std::size_t index);

} // namespace tolvin::speech
