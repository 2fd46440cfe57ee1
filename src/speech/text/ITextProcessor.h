#pragma once

#include "speech/text/ProcessedText.h"

#include <string>
#include <vector>

namespace tolvin::speech {

// Turns a raw transcript into written text (the dictation post-processor).
class ITextProcessor
{
public:
    virtual ~ITextProcessor() = default;
    virtual ProcessedText process(const std::string& transcript) = 0;
    virtual std::string name() const = 0;
    // Words whose spoken Cyrillic forms are to be written in Latin script.
    virtual void scheduleDictionaryUpdate(const std::vector<std::string>& words) = 0;
    // Where that word list is kept between runs; empty: nowhere.
    virtual void setDictionaryCachePath(std::string path) = 0;
};

} // namespace tolvin::speech
