#pragma once

#include "spell/WordIndex.h"

#include <string>
#include <string_view>
#include <vector>

// Candidate generation and the choice of one correction for a misspelt word.
namespace tolvin {

// The engine's pick for a word; none is an empty text, score 0 and distance 9999.
struct SpellSuggestion
{
    std::string text;
    float score = 0.0f;
    std::int32_t distance = 9999;
    friend bool operator==(const SpellSuggestion&, const SpellSuggestion&) = default;
};

// Single-edit variants (deletions, insertions, substitutions, swaps of neighbours) that the
// index's filter may hold, in generation order. Cyrillic alphabet when the word has any
// Cyrillic code point, else a-z.
std::vector<std::string> editCandidates(const WordIndex& index, std::string_view word,
                                        int maxEdits);
// The word with one occurrence of a REP pair's text replaced, for every pair and occurrence,
// kept when the filter may hold it.
std::vector<std::string> repCandidates(const WordIndex& index, std::string_view word);

// Optimal-string-alignment distance on code points, unit costs.
int osaDistance(std::u32string_view a, std::u32string_view b);
// Equal length and exactly one swap of neighbouring code points apart.
bool isAdjacentTransposition(std::u32string_view a, std::u32string_view b);

// The closest candidate on case-folded text; ties go to the one without a hyphen, then to a
// swap of neighbours, then to ln(rank) + 1.5 * list position. None beyond maxDistance.
SpellSuggestion rankSuggestions(const WordRanks& wordRanks, std::string_view word,
                                const std::vector<std::string>& candidates, int maxDistance);

} // namespace tolvin
