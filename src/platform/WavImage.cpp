/*
 * Walks the chunks of a RIFF/WAVE image in memory, either to locate its PCM format and samples or
 * to attenuate the samples in place. Every walk starts at offset 12, behind the RIFF header, and
 * steps from one 8-byte chunk header to the next. parseWav only reads and returns offsets into the
 * caller's buffer. scaleWavVolume does its own search, in separate passes for format and data, and
 * finishes all checks before it writes the first sample.
 */
#include "platform/WavImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tolvin {

namespace {

constexpr float fullVolume = 0.999999f;

std::uint16_t read16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t read32(const std::uint8_t* p)
{
    // Each byte is widened before its shift, because p[3] << 24 as a plain int could reach the
    // sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool isRiffWave(const std::uint8_t* data, std::size_t size)
{
    return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0;
}

bool isChunk(const std::uint8_t* header, const char* id)
{
    return std::memcmp(header, id, 4) == 0;
}

// Offset of the chunk after the one at `offset` with `chunkSize` bytes (pad byte included).
std::uint64_t nextChunk(std::size_t offset, std::uint32_t chunkSize)
{
    // Chunks start on even offsets: at offset 12 with 17 bytes, the next is at 12 + 8 + 17 + 1 =
    // 38. The 64-bit sum cannot wrap, whatever size is declared.
    return std::uint64_t{offset} + 8 + chunkSize + (chunkSize & 1u);
}

WavFormat readFormat(const std::uint8_t* body)
{
    WavFormat f;
    f.formatTag = read16(body);
    f.channels = read16(body + 2);
    f.samplesPerSecond = read32(body + 4);
    f.averageBytesPerSecond = read32(body + 8);
    f.blockAlign = read16(body + 12);
    f.bitsPerSample = read16(body + 14);
    return f;
}

} // namespace

std::optional<WavImage> parseWav(const std::uint8_t* data, std::size_t size)
{
    if (!data || size < 20 || !isRiffWave(data, size))
        return std::nullopt;
    WavImage image;
    bool formatUsable = false;
    bool haveData = false;
    std::size_t offset = 12;
    // offset stays below size, since the loop ends when the next chunk would start at or past the
    // end; otherwise this unsigned subtraction would wrap.
    while (size - offset >= 8) {
        const std::uint8_t* header = data + offset;
        const std::uint32_t chunkSize = read32(header + 4);
        if (std::uint64_t{offset} + 8 + chunkSize > size)
            break; // declared beyond the image
        if (isChunk(header, "fmt ") && chunkSize >= 16) {
            const WavFormat format = readFormat(header + 8);
            if (format.formatTag != 1)
                return std::nullopt;
            // A later PCM format chunk replaces the earlier one together with this flag, so an
            // unusable last one makes the whole parse fail.
            formatUsable = format.channels != 0 && format.samplesPerSecond != 0 &&
                           format.averageBytesPerSecond != 0 && format.blockAlign != 0 &&
                           (format.bitsPerSample == 8 || format.bitsPerSample == 16);
            image.format = format;
        } else if (isChunk(header, "data") && chunkSize != 0) {
            image.dataOffset = offset + 8;
            image.dataSize = chunkSize;
            haveData = true;
        }
        const std::uint64_t next = nextChunk(offset, chunkSize);
        if (next >= size)
            break;
        offset = static_cast<std::size_t>(next);
    }
    if (!formatUsable || !haveData)
        return std::nullopt;
    return image;
}

void scaleWavVolume(std::vector<std::uint8_t>& image, float volume)
{
    // NaN needs its own test: it compares false with fullVolume and would reach the conversion to
    // int, which is undefined for it.
    if (std::isnan(volume) || volume >= fullVolume || !isRiffWave(image.data(), image.size()))
        return;
    const std::size_t size = image.size();
    std::uint8_t* data = image.data();

    std::optional<WavFormat> format;
    for (std::size_t offset = 12; size - offset >= 8;) {
        const std::uint32_t chunkSize = read32(data + offset + 4);
        if (std::uint64_t{offset} + 8 + chunkSize > size)
            break;
        if (isChunk(data + offset, "fmt ") && chunkSize >= 16) {
            format = readFormat(data + offset + 8);
            break;
        }
        const std::uint64_t next = nextChunk(offset, chunkSize);
        if (next >= size)
            break;
        offset = static_cast<std::size_t>(next);
    }
    if (!format || format->formatTag != 1 ||
        (format->bitsPerSample != 8 && format->bitsPerSample != 16))
        return;

    std::size_t samplesAt = 0;
    std::size_t samplesSize = 0;
    bool found = false;
    // Starts again from the first chunk, so a data chunk ahead of the format chunk is found too. A
    // declared size beyond the image is cut to the bytes present.
    for (std::size_t offset = 12; size - offset >= 8;) {
        const std::uint32_t chunkSize = read32(data + offset + 4);
        if (isChunk(data + offset, "data")) {
            samplesAt = offset + 8;
            samplesSize = std::min<std::size_t>(chunkSize, size - samplesAt);
            found = true;
            break;
        }
        const std::uint64_t next = nextChunk(offset, chunkSize);
        if (next >= size)
            break;
        offset = static_cast<std::size_t>(next);
    }
    if (!found)
        return;

    std::uint8_t* samples = data + samplesAt;
    if (format->bitsPerSample == 16) {
        // i + 1 keeps both bytes of a sample in range; an odd last byte stays unchanged, and a
        // size of 0 does not wrap.
        for (std::size_t i = 0; i + 1 < samplesSize; i += 2) {
            const auto sample = static_cast<std::int16_t>(read16(samples + i));
            // Clamped before the truncation toward zero, which gives the same value.
            const float scaled =
                std::clamp(static_cast<float>(sample) * volume, -32768.0f, 32767.0f);
            const auto bits =
                static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<int>(scaled)));
            samples[i] = static_cast<std::uint8_t>(bits & 0xFF);
            samples[i + 1] = static_cast<std::uint8_t>(bits >> 8);
        }
    } else {
        for (std::size_t i = 0; i < samplesSize; ++i) {
            // 8-bit samples are unsigned with silence at 128, so they are scaled around it: 228 at
            // volume 0.5 gives 100 * 0.5 + 128 = 178.
            const float centred = std::clamp(
                static_cast<float>(static_cast<int>(samples[i]) - 128) * volume, -128.0f, 127.0f);
            samples[i] = static_cast<std::uint8_t>(static_cast<int>(centred) + 128);
        }
    }
}

} // namespace tolvin
