#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tolvin {

// The format chunk of a WAV file, as the file declares it.
struct WavFormat
{
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSecond = 0;
    std::uint32_t averageBytesPerSecond = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
};

// A playable WAV file in memory: PCM of 8 or 16 bits and where its samples lie.
struct WavImage
{
    WavFormat format;
    std::size_t dataOffset = 0; // first byte of the data chunk's contents
    std::size_t dataSize = 0;   // non-zero, within the image
};

// Reads a RIFF/WAVE image: the last usable PCM format chunk and the last non-empty data chunk
// that lies within the image. A non-PCM format chunk rejects the image at once.
std::optional<WavImage> parseWav(const std::uint8_t* data, std::size_t size);

// Attenuates the samples of an 8- or 16-bit PCM WAV image in place; any other image, and a
// volume of 0.999999 or more, is left as it is.
void scaleWavVolume(std::vector<std::uint8_t>& image, float volume);

} // namespace tolvin
