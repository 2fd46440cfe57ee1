/*
 * Turns the raw interleaved bytes of a recording into mono float samples at the target rate. The
 * checks in `process` come first, because the conversion divides by the frame size and trusts the
 * data to hold whole frames. The sample format then selects a reader type, and one templated loop
 * decodes and mixes with it. The result is moved out as it is when the rates agree, and otherwise
 * goes through libsamplerate into a second buffer.
 */
#include "speech/AudioProcessor.h"

#include <samplerate.h>

#include <cmath>
#include <cstring>

namespace tolvin::speech {
namespace {

// Powers of two, so the lowest integer of each width maps to exactly -1: -32768 / 32768 = -1,
// while 32767 gives about 0.99997.
constexpr float kInt16Scale = 1.0F / 32768.0F;
constexpr float kInt24Scale = 1.0F / 8388608.0F;
constexpr float kInt32Scale = 1.0F / 2147483648.0F;

std::uint32_t readLe32(const std::uint8_t* p)
{
    // Built byte by byte, so `p` needs no alignment and the host's byte order does not matter.
    // Widening to unsigned first keeps `p[3] << 24` from shifting into a sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The readers share one shape: `kBytes` is the step to the next sample, and `read` returns false
// to reject the whole recording.
struct Int16Reader
{
    static constexpr std::size_t kBytes = 2;
    static bool read(const std::uint8_t* p, float& out)
    {
        // The cast restores the sign: bytes 00 80 give 0x8000 = 32768, which becomes -32768 and
        // then -1.0.
        const auto value = static_cast<std::int16_t>(p[0] | (p[1] << 8));
        out = static_cast<float>(value) * kInt16Scale;
        return true;
    }
};

struct Int24Reader
{
    static constexpr std::size_t kBytes = 3;
    static bool read(const std::uint8_t* p, float& out)
    {
        std::int32_t value = p[0] | (p[1] << 8) | (p[2] << 16);
        // Sign extension from 24 bits: FF FF FF reads as 16777215, and subtracting 16777216 leaves
        // -1.
        if ((p[2] & 0x80) != 0)
            value -= 1 << 24;
        out = static_cast<float>(value) * kInt24Scale;
        return true;
    }
};

struct Int32Reader
{
    static constexpr std::size_t kBytes = 4;
    static bool read(const std::uint8_t* p, float& out)
    {
        const std::uint32_t bits = readLe32(p);
        // A float holds 24 significant bits, so large values are rounded; 2147483647 becomes
        // exactly 1.0.
        out = static_cast<float>(static_cast<std::int32_t>(bits)) * kInt32Scale;
        return true;
    }
};

// The only reader that can refuse a sample: one NaN or infinity would otherwise spread through the
// mixing and the resampling.
struct Float32Reader
{
    static constexpr std::size_t kBytes = 4;
    static bool read(const std::uint8_t* p, float& out)
    {
        const std::uint32_t bits = readLe32(p);
        std::memcpy(&out, &bits, sizeof out);
        return std::isfinite(out);
    }
};

// Converts every sample and mixes each frame down to one sample in the same pass: the frame's
// channel values are added in channel order and the sum multiplied by 1/channels, all in single
// precision, so the result equals converting first and mixing afterwards without holding the
// converted interleaved samples. False when a sample is not a finite number.
template <typename Reader>
bool convertToMono(const std::vector<std::uint8_t>& data, std::uint16_t channels,
                   std::vector<float>& mono)
{
    // `channels` must not be zero here, which `process` ensures. Stereo Int24 has 6-byte frames,
    // so 12 bytes make 2 frames.
    const std::size_t frameBytes = Reader::kBytes * channels;
    const std::size_t frames = data.size() / frameBytes;
    mono.resize(frames);
    const std::uint8_t* p = data.data();
    if (channels == 1) {
        for (std::size_t i = 0; i < frames; ++i, p += Reader::kBytes) {
            if (!Reader::read(p, mono[i]))
                return false;
        }
        return true;
    }
    const float reciprocal = 1.0F / static_cast<float>(channels);
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0.0F;
        for (std::uint16_t c = 0; c < channels; ++c, p += Reader::kBytes) {
            float value = 0.0F;
            if (!Reader::read(p, value))
                return false;
            sum += value;
        }
        mono[i] = sum * reciprocal;
    }
    return true;
}

// Chooses the reader once per recording, so the loop over the samples has no branch on the format.
bool convertToMono(const RawAudioRecording& recording, std::vector<float>& mono)
{
    switch (recording.format) {
    case AudioSampleFormat::Int16:
        return convertToMono<Int16Reader>(recording.data, recording.channels, mono);
    case AudioSampleFormat::Int24:
        return convertToMono<Int24Reader>(recording.data, recording.channels, mono);
    case AudioSampleFormat::Int32:
        return convertToMono<Int32Reader>(recording.data, recording.channels, mono);
    case AudioSampleFormat::Float32:
        return convertToMono<Float32Reader>(recording.data, recording.channels, mono);
    }
    return false;
}

AudioProcessingResult failure(std::string error)
{
    return {AudioBuffer{}, std::move(error)};
}

} // namespace

AudioProcessor::AudioProcessor(int targetSampleRate) : targetSampleRate_(targetSampleRate) {}

bool AudioProcessor::supportsFormat(std::uint8_t format, std::uint32_t sampleRate,
                                    std::uint16_t channels) const
{
    // Looks only at the parameters; `process` can still refuse such a recording for its length,
    // alignment or sample values.
    return format < 4 && sampleRate != 0 && channels != 0;
}

AudioProcessingResult AudioProcessor::process(const RawAudioRecording& recording) const
{
    if (recording.sampleRate == 0)
        return failure("Sample rate is zero");
    if (recording.channels == 0)
        return failure("Channel count is zero");
    if (recording.data.empty())
        return failure("Audio data is empty");
    const std::size_t sampleBytes = bytesPerSample(recording.format);
    if (sampleBytes == 0)
        return failure("Unknown audio format");
    const std::size_t frameBytes = sampleBytes * recording.channels;
    // A partial frame at the end is refused rather than dropped. The zero checks above keep this
    // remainder from dividing by zero.
    if (recording.data.size() % frameBytes != 0)
        return failure("Audio data size is not frame-aligned");
    // Limited by duration at the recording's own rate (28,800,000 frames at 48 kHz), so a
    // microphone with a higher rate keeps the same ten minutes.
    const std::uint64_t frames = recording.data.size() / frameBytes;
    // Counts frames, not samples, so the number of channels does not shorten the limit. At 44.1
    // kHz up to 26,460,000 frames pass, that number included.
    if (frames > static_cast<std::uint64_t>(recording.sampleRate) * kMaxDurationSeconds)
        return failure("Audio data exceeds maximum length (10 minutes at 48 kHz)");

    std::vector<float> mono;
    if (!convertToMono(recording, mono))
        return failure("Float32 audio contains NaN or Inf");

    AudioProcessingResult result;
    result.audio.sampleRate = static_cast<std::uint32_t>(targetSampleRate_);
    if (recording.sampleRate == static_cast<std::uint32_t>(targetSampleRate_)) {
        result.audio.samples = std::move(mono);
        return result;
    }

    const double ratio = static_cast<double>(targetSampleRate_) / recording.sampleRate;
    const auto inputCount = static_cast<std::int32_t>(mono.size());
    // The cast drops the fraction and the extra frame makes up for it: 100 frames from 44100 to
    // 16000 Hz give 36.28, so there is room for 37.
    const auto capacity = static_cast<long>(static_cast<double>(inputCount) * ratio) + 1;
    std::vector<float> output(static_cast<std::size_t>(capacity), 0.0F);
    SRC_DATA data{};
    data.data_in = mono.data();
    data.input_frames = inputCount;
    data.data_out = output.data();
    data.output_frames = capacity;
    data.src_ratio = ratio;
    const int code = src_simple(&data, SRC_LINEAR, 1);
    if (code != 0)
        return failure(std::string("Resampling failed: ") + src_strerror(code));
    // The converter reports how many frames it really wrote; the unused zeros at the end must not
    // reach the caller as audio.
    output.resize(static_cast<std::size_t>(data.output_frames_gen), 0.0F);
    result.audio.samples = std::move(output);
    return result;
}

} // namespace tolvin::speech
