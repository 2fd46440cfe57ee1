#pragma once

#include <optional>
#include <string>
#include <string_view>

// Commas of written Russian in a dictated text: drops hesitation sounds ("э", "хм"), glues a
// sentence of one or two words to the one before, puts commas before the conjunctions and
// relative words that open a clause and before a repeated "и", removes commas where none
// belong, re-joins sentences broken before a conjunction or after a function word, and tells
// whether the text is a fragment (at most one content word).
namespace tolvin::speech {

struct CommaPlacementResult
{
    std::optional<std::string> text; // present when anything was changed
    bool isFragment = false;
};

// `sentenceStart`: the text begins a new sentence (the previous dictation ended one).
// `spokenMarks`: the user dictated the text's sentence marks; they all stay where they are.
CommaPlacementResult placeCommas(std::string_view text, bool sentenceStart,
                                 bool spokenMarks = false);

} // namespace tolvin::speech
