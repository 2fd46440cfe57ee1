#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvin::test {

// WAV images made in tests: RIFF chunks written as given (pad bytes added for odd sizes), so
// that damaged and unusual files can be built as easily as plain ones.
struct WavChunk
{
    std::string id; // four characters
    std::vector<std::uint8_t> bytes;
    // The size written in the chunk header; the real size when negative.
    long long declaredSize = -1;
};

inline void putLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline std::vector<std::uint8_t> riffWave(const std::vector<WavChunk>& chunks)
{
    std::vector<std::uint8_t> body{'W', 'A', 'V', 'E'};
    for (const WavChunk& chunk : chunks) {
        body.insert(body.end(), chunk.id.begin(), chunk.id.end());
        putLe(body,
              chunk.declaredSize < 0 ? chunk.bytes.size()
                                     : static_cast<std::uint64_t>(chunk.declaredSize),
              4);
        body.insert(body.end(), chunk.bytes.begin(), chunk.bytes.end());
        if (chunk.bytes.size() % 2 && chunk.declaredSize < 0)
            body.push_back(0);
    }
    std::vector<std::uint8_t> out{'R', 'I', 'F', 'F'};
    putLe(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A format chunk's contents; the average rate and block alignment follow from the others.
inline WavChunk fmtChunk(int tag, int channels, int rate, int bits)
{
    WavChunk chunk{"fmt ", {}};
    const int align = channels * bits / 8;
    putLe(chunk.bytes, static_cast<std::uint64_t>(tag), 2);
    putLe(chunk.bytes, static_cast<std::uint64_t>(channels), 2);
    putLe(chunk.bytes, static_cast<std::uint64_t>(rate), 4);
    putLe(chunk.bytes, static_cast<std::uint64_t>(rate) * static_cast<std::uint64_t>(align), 4);
    putLe(chunk.bytes, static_cast<std::uint64_t>(align), 2);
    putLe(chunk.bytes, static_cast<std::uint64_t>(bits), 2);
    return chunk;
}

inline std::vector<std::uint8_t> pcm16(const std::vector<std::int16_t>& samples)
{
    std::vector<std::uint8_t> out;
    for (std::int16_t s : samples)
        putLe(out, static_cast<std::uint16_t>(s), 2);
    return out;
}

inline std::vector<std::int16_t> samples16(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return out;
}

// A plain 16-bit PCM file.
inline std::vector<std::uint8_t> wav16(const std::vector<std::int16_t>& samples, int rate = 8000,
                                       int channels = 1)
{
    return riffWave({fmtChunk(1, channels, rate, 16), {"data", pcm16(samples)}});
}

// A plain 8-bit PCM file.
inline std::vector<std::uint8_t> wav8(const std::vector<std::uint8_t>& samples, int rate = 8000)
{
    return riffWave({fmtChunk(1, 1, rate, 8), {"data", samples}});
}

// `count` 16-bit samples that all hold `value`: a sound of count / rate seconds.
inline std::vector<std::uint8_t> wavOfLength(std::size_t count, std::int16_t value, int rate = 8000)
{
    return wav16(std::vector<std::int16_t>(count, value), rate);
}

} // namespace tolvin::test
