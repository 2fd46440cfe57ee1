#pragma once

#include "speech/engine/AudioBuffer.h"
#include "platform/RawAudioRecording.h"

#include <cstdint>
#include <string>

namespace tolvin::speech {

// The outcome of normalising one recording: the samples, or no samples and the reason. Each call
// returns its own failure text, so one processor serves concurrent recognitions.
struct AudioProcessingResult
{
    AudioBuffer audio; // empty (rate 16000) on failure
    std::string error; // English; empty on success
};

class IAudioProcessor
{
public:
    virtual ~IAudioProcessor() = default;
    // Converts a recording to mono floats at the processor's target rate.
    virtual AudioProcessingResult process(const RawAudioRecording& recording) const = 0;
    // Whether recordings of this format code, rate and channel count can be processed at all.
    virtual bool supportsFormat(std::uint8_t format, std::uint32_t sampleRate,
                                std::uint16_t channels) const = 0;
};

// Normalises recordings for the recognizer: samples to floats in -1..1, channels mixed down to
// one, rate converted with libsamplerate's linear converter. Keeps no state between calls.
class AudioProcessor : public IAudioProcessor
{
public:
    // The longest recording accepted, in seconds of frames at the recording's own rate.
    static constexpr std::uint64_t kMaxDurationSeconds = 600;

    explicit AudioProcessor(int targetSampleRate);

    AudioProcessingResult process(const RawAudioRecording& recording) const override;
    bool supportsFormat(std::uint8_t format, std::uint32_t sampleRate,
                        std::uint16_t channels) const override;

    int targetSampleRate() const { return targetSampleRate_; }

private:
    int targetSampleRate_;
};

} // namespace tolvin::speech
