#pragma once

#include "speech/text/StageResult.h"
#include "speech/text/WordTokens.h"

#include <string_view>
#include <vector>

// Joins Russian words that are written with a hyphen but come out of recognition apart
// ("кто то" -> "кто-то", "из за" -> "из-за"), and keeps apart the pairs that are two words
// ("как то, так и это", "я знаю что то").
namespace tolvin::speech {

StageResult hyphenateParticles(std::string_view text, const std::vector<WordToken>& tokens);

// Whether two lower-case words are written as one hyphenated word.
bool joinsWithHyphen(std::string_view w1, std::string_view w2);

// Whether "как" at `kakIndex` followed by the word at `nextIndex` (lower-cased `w2`) stays two
// words.
bool keepsKakToApart(const std::vector<WordToken>& tokens, std::size_t kakIndex,
                     std::size_t nextIndex, std::string_view w2);

// Whether "что" at `chtoIndex` followed by the lower-cased word `w2` stays two words.
bool keepsChtoToApart(const std::vector<WordToken>& tokens, std::size_t chtoIndex,
                      std::string_view w2);

} // namespace tolvin::speech
