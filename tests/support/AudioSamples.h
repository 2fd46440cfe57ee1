/*
 * Mono float signals come from sine() or renderRussian(), spread() brings them to a device's rate
 * and channel count, and makeRecording() packs the result into raw bytes through encodeSamples().
 * rms() measures the level of a range of samples. The helpers share no state, and renderRussian()
 * works in a temporary folder of its own.
 */
#pragma once

// Recordings made in tests: generated signals encoded in any sample format, and real Russian
// speech rendered by espeak-ng (Debian) at test time.

#include "platform/WavImage.h"
#include "platform/RawAudioRecording.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace tolvin::test {

// Encodes interleaved float samples (-1..1, clipped) in `format`, little-endian. With
// `int24In32`, Int32 samples keep only 24 significant bits, as a 24-bit microphone delivers them
// in 4-byte containers.
inline std::vector<std::uint8_t> encodeSamples(const std::vector<float>& interleaved,
                                               speech::AudioSampleFormat format,
                                               bool int24In32 = false)
{
    std::vector<std::uint8_t> out;
    out.reserve(interleaved.size() * speech::bytesPerSample(format));
    // Writes the low `bytes` bytes, lowest first, so one helper serves each sample width: 0x123456
    // with 3 bytes gives 56 34 12.
    auto put = [&out](std::uint32_t bits, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    };
    // The upper limit is one step below full scale because two's complement has no positive full
    // scale: with 32768, 1.0 becomes 32767 while -1.0 stays -32768. The sum is done in double, as
    // a float cannot hold 2147483647 exactly.
    auto quantise = [](float v, double full) {
        const double scaled = std::round(static_cast<double>(v) * full);
        return static_cast<std::int64_t>(std::fmin(std::fmax(scaled, -full), full - 1));
    };
    for (float v : interleaved) {
        switch (format) {
        case speech::AudioSampleFormat::Int16:
            put(static_cast<std::uint32_t>(quantise(v, 32768.0)), 2);
            break;
        case speech::AudioSampleFormat::Int24:
            put(static_cast<std::uint32_t>(quantise(v, 8388608.0)), 3);
            break;
        case speech::AudioSampleFormat::Int32:
            // Quantising to 24 bits and shifting by 8 leaves the lowest byte zero: 0.5 gives
            // 0x400000, stored as 0x40000000. The cast to unsigned comes before the shift, so the
            // sign bits of negative values simply fall out at the top.
            if (int24In32)
                put(static_cast<std::uint32_t>(quantise(v, 8388608.0)) << 8, 4);
            else
                put(static_cast<std::uint32_t>(quantise(v, 2147483648.0)), 4);
            break;
        case speech::AudioSampleFormat::Float32: {
            // The bit pattern is copied as it is, so values beyond -1..1 are kept here, unlike in
            // the integer formats.
            std::uint32_t bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            put(bits, 4);
            break;
        }
        }
    }
    return out;
}

inline speech::RawAudioRecording makeRecording(const std::vector<float>& interleaved,
                                               speech::AudioSampleFormat format, std::uint32_t rate,
                                               std::uint16_t channels, bool int24In32 = false)
{
    speech::RawAudioRecording r;
    r.data = encodeSamples(interleaved, format, int24In32);
    r.format = format;
    r.sampleRate = rate;
    r.channels = channels;
    // Integer division, frames first: 96000 samples in 2 channels at 48000 Hz are 48000 frames, so
    // 1000 ms. Neither `channels` nor `rate` may be zero.
    r.durationMs = static_cast<std::uint32_t>(interleaved.size() / channels * 1000 / rate);
    return r;
}

// `seconds` of a sine at `hz` with `amplitude`, sampled at `rate`.
inline std::vector<float> sine(double hz, double amplitude, double seconds, std::uint32_t rate)
{
    // A fraction of a sample is cut off: 0.5 s at 11025 Hz gives 5512 samples.
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * i / rate));
    return out;
}

// Mono samples at `fromRate` resampled (linearly) to `toRate` and copied into `channels`
// interleaved channels, each channel scaled by its gain (1 when there are fewer gains).
inline std::vector<float> spread(const std::vector<float>& mono, std::uint32_t fromRate,
                                 std::uint32_t toRate, std::uint16_t channels,
                                 const std::vector<float>& gains = {})
{
    // Ends the output at or before the last input sample: 3 samples from 16000 to 48000 Hz give 2
    // * 3 + 1 = 7. Empty input is handled first because size() - 1 would wrap around.
    const std::size_t n = mono.empty() ? 0 : (mono.size() - 1) * toRate / fromRate + 1;
    std::vector<float> out;
    out.reserve(n * channels);
    for (std::size_t i = 0; i < n; ++i) {
        const double pos = static_cast<double>(i) * fromRate / toRate;
        const auto k = static_cast<std::size_t>(pos);
        const double frac = pos - static_cast<double>(k);
        // The last input sample has no right neighbour, so it stands in for one instead of a read
        // past the end.
        const double next = k + 1 < mono.size() ? mono[k + 1] : mono[k];
        const auto v = static_cast<float>(mono[k] + (next - mono[k]) * frac);
        for (std::uint16_t c = 0; c < channels; ++c)
            out.push_back(v * (c < gains.size() ? gains[c] : 1.0F));
    }
    return out;
}

inline double rms(const std::vector<float>& samples, std::size_t from = 0,
                  std::size_t to = static_cast<std::size_t>(-1))
{
    // Turns the default `to`, the largest size_t, into the end of the samples. A range that is
    // empty or starts past the end gives 0 and no division by zero.
    to = std::min(to, samples.size());
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// Mono speech as float samples with its rate.
struct Speech
{
    std::vector<float> samples;
    std::uint32_t rate = 0;
};

inline bool haveEspeak()
{
    return !QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty();
}

// `text` (UTF-8) spoken by espeak-ng's Russian voice; nothing when espeak-ng is missing or fails.
inline std::optional<Speech> renderRussian(const std::string& text)
{
    // The folder goes when the function returns, so the WAV file is read into memory before that.
    QTemporaryDir dir;
    if (!dir.isValid() || !haveEspeak())
        return std::nullopt;
    const QString path = dir.filePath(QStringLiteral("speech.wav"));
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"),
                 {QStringLiteral("-v"), QStringLiteral("ru"), QStringLiteral("-w"), path,
                  QString::fromStdString(text)});
    // waitForFinished() also returns false when the program could not be started.
    if (!espeak.waitForFinished(60000) || espeak.exitCode() != 0)
        return std::nullopt;
    std::ifstream in(path.toStdString(), std::ios::binary);
    const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    const auto wav = parseWav(image.data(), image.size());
    // The loop below takes two bytes as one sample of a single channel, so another layout would be
    // misread.
    if (!wav || wav->format.bitsPerSample != 16 || wav->format.channels != 1)
        return std::nullopt;
    Speech speech;
    speech.rate = wav->format.samplesPerSecond;
    const std::uint8_t* p = image.data() + wav->dataOffset;
    // The bound `i + 1` leaves out an odd last byte. The bytes 00 C0 form 0xC000, which is -16384
    // as a signed value and gives -0.5.
    for (std::size_t i = 0; i + 1 < wav->dataSize; i += 2)
        speech.samples.push_back(
            static_cast<float>(static_cast<std::int16_t>(p[i] | (p[i + 1] << 8))) / 32768.0F);
    return speech;
}

} // namespace tolvin::test
