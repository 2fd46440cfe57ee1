#pragma once

#include "speech/engine/AudioBuffer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvin::speech {

// One stretch of consecutive kept frames inside a chunk and where it came from in the detector's
// input; sample indices, ends exclusive.
struct SourceSpan
{
    std::size_t localStart = 0;
    std::size_t localEnd = 0;
    std::size_t sourceStart = 0;
    std::size_t sourceEnd = 0;

    bool operator==(const SourceSpan&) const = default;
};

// Where the speech is: the audio to recognise, in time order, with the map of each chunk back to
// the input. Without detected speech the one chunk is the whole input.
struct VadResult
{
    bool hasSpeech = false;
    std::vector<AudioBuffer> chunks;
    std::vector<bool> chunkOverlapsPrevious; // always false: chunks never overlap
    std::vector<std::vector<SourceSpan>> chunkSpans;
};

class IVoiceActivityDetector
{
public:
    virtual ~IVoiceActivityDetector() = default;
    virtual VadResult detect(const AudioBuffer& input) = 0;
    // Stores the sensitivity clamped to 0..1.
    virtual void setThreshold(float threshold) = 0;
    virtual float threshold() const = 0;
};

// Finds speech by frame loudness with thresholds derived from the recording itself, keeps the
// padded speech spans and cuts them into chunks of at most about 25 seconds, preferably where
// silence was removed. Writes "[SpeechEngine][VAD]" diagnostic lines for every run.
class VoiceActivityDetector : public IVoiceActivityDetector
{
public:
    VoiceActivityDetector(float threshold, int frameMs);

    VadResult detect(const AudioBuffer& input) override;
    void setThreshold(float threshold) override;
    float threshold() const override;

private:
    std::atomic<float> threshold_;
    const int frameMs_;
};

// The steps of detection, for the detector and its tests.
namespace vad {

// Frame counts derived from the frame length.
struct FrameCounts
{
    std::uint32_t confirmedSilence = 0; // quiet frames that end a span
    std::uint32_t uncertainSpeech = 0;  // medium frames that start one
    std::uint32_t padBefore = 0;
    std::uint32_t padAfter = 0;
    std::uint32_t maxChunk = 0; // kept frames
    std::uint32_t minChunk = 0;
    std::uint32_t cutWindow = 0;
};
FrameCounts frameCounts(std::uint32_t frameMs);

struct VadThresholds
{
    float noiseFloor = 0.0F;
    float highEnergy = 0.0F;
    float rmsThreshold = 0.0F;
    float silenceThreshold = 0.0F;
    bool adaptive = false;
};
// The configured RMS threshold for a sensitivity: threshold x 0.05 + 0.001.
float configuredRmsThreshold(float threshold);
VadThresholds estimateThresholds(const std::vector<float>& frameRms, float configuredRms);

// A half-open range of frames.
struct FrameSpan
{
    std::size_t start = 0;
    std::size_t end = 0;

    bool operator==(const FrameSpan&) const = default;
};
std::vector<FrameSpan> selectSpeechFrames(const std::vector<float>& frameRms,
                                          const VadThresholds& thresholds,
                                          const FrameCounts& counts);
std::vector<FrameSpan> mergeSpans(std::vector<FrameSpan> spans);
// Positions in the kept-frame list where chunks start, followed by the list's length.
std::vector<std::size_t> splitIntoChunks(const std::vector<std::size_t>& keptFrames,
                                         const std::vector<float>& frameRms,
                                         const FrameCounts& counts);

} // namespace vad
} // namespace tolvin::speech
