#pragma once

#include <string>

namespace tolvin {

// A spelling correction ready to be applied to the typed text: erasing the last `eraseCount`
// code points of `typedWord` and typing `textToType` turns it into `correctedWord`.
struct CorrectionResult
{
    std::string typedWord;
    // The correction with the typed word's capitalisation applied.
    std::string correctedWord;
    // Code points of typedWord after its longest common prefix with correctedWord.
    int eraseCount = 0;
    // The bytes of correctedWord after that common prefix.
    std::string textToType;
    // The engine's score, or 1.0 for a word form taken from the user dictionary.
    float confidence = 0.0f;
};

} // namespace tolvin
