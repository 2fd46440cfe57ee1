#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvin::speech {

// How the samples of a recording are encoded; the code is stored in the speech history.
enum class AudioSampleFormat : std::uint8_t {
    Int16 = 0,   // 2 bytes, signed little-endian
    Int24 = 1,   // 3 bytes packed, signed little-endian
    Int32 = 2,   // 4 bytes, signed little-endian
    Float32 = 3, // 4 bytes, IEEE single precision
};

// Bytes one sample of the format takes; 0 for a code that is not a format.
constexpr std::size_t bytesPerSample(AudioSampleFormat format)
{
    switch (format) {
    case AudioSampleFormat::Int16: return 2;
    case AudioSampleFormat::Int24: return 3;
    case AudioSampleFormat::Int32: return 4;
    case AudioSampleFormat::Float32: return 4;
    }
    return 0;
}

// The format's name in the speech history file ("int16", "int24", "int32", "float32"); empty
// for a code that is not a format.
constexpr std::string_view sampleFormatName(AudioSampleFormat format)
{
    switch (format) {
    case AudioSampleFormat::Int16: return "int16";
    case AudioSampleFormat::Int24: return "int24";
    case AudioSampleFormat::Int32: return "int32";
    case AudioSampleFormat::Float32: return "float32";
    }
    return {};
}

// The format a history-file name stands for.
constexpr std::optional<AudioSampleFormat> sampleFormatFromName(std::string_view name)
{
    for (AudioSampleFormat format : {AudioSampleFormat::Int16, AudioSampleFormat::Int24,
                                     AudioSampleFormat::Int32, AudioSampleFormat::Float32}) {
        if (sampleFormatName(format) == name)
            return format;
    }
    return std::nullopt;
}

// One finished microphone recording, exactly as the capture endpoint delivered it.
struct RawAudioRecording
{
    std::vector<std::uint8_t> data; // interleaved frames, `channels` samples each
    AudioSampleFormat format = AudioSampleFormat::Int16;
    std::uint32_t sampleRate = 0; // frames per second
    std::uint16_t channels = 0;   // samples per frame
    std::uint32_t durationMs = 0; // as measured by the capture

    bool operator==(const RawAudioRecording&) const = default;
};

} // namespace tolvin::speech
