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

// The cost of typing `a` for `b` (case-folded code points): an optimal-string-alignment
// distance whose edits that typing makes easily cost less than one: a neighbouring key of the
// Latin or Cyrillic layout (0.6), a letter written for another by ear (0.6: а/о, е/и, з/с,
// б/п ...), a doubled
// letter too many or too few (0.5), two neighbours swapped (0.7).
float typingDistance(std::u32string_view a, std::u32string_view b);
// Whether two letters lie next to each other on the US or the Russian keyboard.
bool areNeighbourKeys(char32_t a, char32_t b);

// The correction to type for a misspelt word, chosen from Hunspell's whole list (and the engine's
// own candidates after it). Each candidate within maxDistance edits (on case-folded text) gets a
// cost: its typing distance, plus 1 when its first letter is another one (unless it stands for a
// neighbouring key or one written by ear in a word of the same length), 0.5 when it only adds or
// drops letters at the end, 0.3 for each place it stands lower in the list, less 0.3 * ln(1 +
// count) of its word count in running text. A candidate that splits the word with a space or a
// hyphen is never taken (it competes at 1 more, and when it is the cheapest or close to it the word
// is left as typed), nor a name or an abbreviation for a word typed small unless it is that word
// with its first capital; nor that either for a compound or a word the counted text also writes in
// small letters (at least twice and in 1 of 20 times). A word the list holds in other capitals
// gets nothing but other capitals; a word in capitals only nothing but its first capital alone.
// The cheapest one is taken only when it is clearly ahead of the next: its lead must reach the
// gate of the sensitivity (maxDistance 1: 1.2, 2: 0.8, 3 or more: 0.4 for an English word; 0.2
// more for a Russian one, whose forms lie closer together), raised by 0.2 for each letter a word
// has below seven and by 0.5 for a word typed with a capital (a name is more often right than the
// dictionary), and its typing cost (with the first-letter and ending surcharges) must stay within
// 1.2 (1.6 for a word of nine letters or more whose best is 2 or more ahead). The score is
// 1 - distance / length; none otherwise.
SpellSuggestion rankSuggestions(const WordCounts& wordCounts, std::string_view word,
                                const std::vector<std::string>& candidates, int maxDistance);

} // namespace tolvin
