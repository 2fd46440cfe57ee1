#pragma once

#include "speech/text/ProcessedText.h"

#include <string>

namespace tolvin::speech {

// Turns a raw transcript into written text (the dictation post-processor).
class ITextProcessor
{
public:
    virtual ~ITextProcessor() = default;
    virtual ProcessedText process(const std::string& transcript) = 0;
};

} // namespace tolvin::speech
