#pragma once

#include "speech/engine/AudioBuffer.h"
#include "speech/engine/SpeechRecords.h"

#include <optional>

namespace tolvin::speech {

// Recognises one chunk of 16 kHz mono audio; may be called from several threads at once.
class ISpeechRecognizer
{
public:
    virtual ~ISpeechRecognizer() = default;
    // Never throws; a failure travels in the result.
    virtual RecognitionResult recognize(const AudioBuffer& chunk) = 0;
    virtual bool isReady() const = 0;
    // The profile of the loaded model; empty while no model is loaded.
    virtual std::optional<ModelProfile> currentProfile() const = 0;
};

} // namespace tolvin::speech
