#pragma once

#include "speech/engine/SpeechRecords.h"

#include <cstddef>
#include <vector>

namespace tolvin::speech {

// Builds words from the recognizer's token strings and token start times (seconds), `count`
// of each. A token beginning with the word-boundary mark U+2581 (or with the space the library
// puts in its place) starts a new word; whitespace tokens end one; a token with whitespace inside
// is split into words that share its time in proportion to their byte offsets. Null or empty token
// strings are skipped. A token ends where the next one starts; the last one lasts the typical step
// between tokens (0.04 s when there is none).
std::vector<WordTimestamp> buildWordTimestamps(const char* const* tokens, const float* starts,
                                               std::size_t count);

} // namespace tolvin::speech
