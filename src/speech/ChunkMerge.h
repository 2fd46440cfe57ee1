#pragma once

#include "speech/engine/SpeechRecords.h"
#include "speech/text/WordTokens.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Joining the transcripts of consecutive recognised chunks: words that both sides share at the
// seam (by text and by their times on the recording's timeline) are kept once, and spacing,
// punctuation and capitals are repaired at the joint. Pure functions.
namespace tolvin::speech {

// What the pipeline knows about the seam; the times are seconds on the normalised recording.
struct ChunkMergeContext
{
    bool overlapsPrevious = false;
    bool hasPrevious = false; // the fields below are filled only then
    double previousSourceStart = 0.0;
    double previousSourceEnd = 0.0;
    double currentSourceStart = 0.0;
    double currentSourceEnd = 0.0;
    const std::vector<WordTimestamp>* previousWords = nullptr;
    const std::vector<WordTimestamp>* currentWords = nullptr;
};

// Joins `next` onto `merged`.
void mergeChunkTranscript(std::string& merged, std::string_view next,
                          const ChunkMergeContext& context);

// Word tokens (whole-Cyrillic or whole-Latin letter runs) of a text, as the merge sees them.
std::vector<WordToken> mergeWordTokens(std::string_view text);

// How many word tokens the end of `merged` and the start of `next` share (0 for none, at most 6).
std::size_t findTimedOverlap(const std::vector<WordToken>& mergedTokens,
                             const std::vector<WordToken>& nextTokens,
                             const ChunkMergeContext& context);

// 0 different, 1 same Russian stem, 2 same word (ignoring case).
int compareMergeTokens(const WordToken& a, const WordToken& b);

// The stem of a lower-cased Russian word without its ending, when the stem keeps at least five
// letters.
std::optional<std::string> stripRussianEnding(std::string_view word);

// Lower-cases the first ASCII or Cyrillic letter of `text`, if any.
void lowercaseFirstLetter(std::string& text);

} // namespace tolvin::speech
