// Reading and attenuating WAV images in memory.
#include "platform/WavImage.h"

#include "support/WavBuilder.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

using test::fmtChunk;
using test::pcm16;
using test::riffWave;
using test::samples16;
using test::WavChunk;

struct ParseCase
{
    // Shown by SCOPED_TRACE, so a failing check names its row of the table.
    const char* name;
    std::vector<std::uint8_t> image;
    bool accepted;
    // Compared after decoding the bytes at dataOffset, so a wrong offset or size shows up as wrong
    // samples.
    std::vector<std::int16_t> samples; // the data chunk found, when accepted
};

TEST(WavImageTest, ParseAcceptsOnlyUsablePcmWithSamples)
{
    const auto ok = fmtChunk(1, 1, 8000, 16);
    const std::vector<ParseCase> cases = {
        {"plain", riffWave({ok, {"data", pcm16({1, -2, 3})}}), true, {1, -2, 3}},
        {"odd chunk padded before the data",
         riffWave({ok, {"LIST", {'a', 'b', 'c'}}, {"data", pcm16({7})}}),
         true,
         {7}},
        {"data before the format", riffWave({{"data", pcm16({5})}, ok}), true, {5}},
        {"the last data chunk counts",
         riffWave({ok, {"data", pcm16({1})}, {"data", {}}, {"data", pcm16({2})}}),
         true,
         {2}},
        {"float samples", riffWave({fmtChunk(3, 1, 8000, 32), {"data", pcm16({1})}}), false, {}},
        {"float after a usable format",
         riffWave({ok, fmtChunk(3, 1, 8000, 32), {"data", pcm16({1})}}),
         false,
         {}},
        {"24-bit samples", riffWave({fmtChunk(1, 1, 8000, 24), {"data", pcm16({1})}}), false, {}},
        {"a later usable format wins",
         riffWave({fmtChunk(1, 1, 8000, 24), ok, {"data", pcm16({4})}}),
         true,
         {4}},
        {"a later unusable format wins",
         riffWave({ok, fmtChunk(1, 1, 8000, 24), {"data", pcm16({4})}}),
         false,
         {}},
        {"zero channels", riffWave({fmtChunk(1, 0, 8000, 16), {"data", pcm16({1})}}), false, {}},
        {"short format chunk skipped",
         riffWave({{"fmt ", {1, 0, 1, 0}}, {"data", pcm16({1})}}),
         false,
         {}},
        {"no data chunk", riffWave({ok}), false, {}},
        {"only an empty data chunk", riffWave({ok, {"data", {}}}), false, {}},
        {"data declared beyond the image", riffWave({ok, {"data", pcm16({1, 2}), 400}}), false, {}},
        {"an earlier data chunk survives a truncated one",
         riffWave({ok, {"data", pcm16({9})}, {"data", pcm16({1}), 400}}),
         true,
         {9}},
        {"not RIFF",
         {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0, 0, 0, 0, 0, 0, 0},
         false,
         {}},
        {"too short", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, false, {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseWav(c.image.data(), c.image.size());
        // For a rejected image there is nothing further to check, so the loop goes on to the next
        // case.
        ASSERT_EQ(parsed.has_value(), c.accepted);
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->format.formatTag, 1);
        // The accepted cases share one format: 8000 frames a second of one 2-byte sample give
        // 16000 bytes. Where a 24-bit format comes first, keeping it would give 24000 and a block
        // of 3 instead.
        EXPECT_EQ(parsed->format.averageBytesPerSecond, 16000u);
        EXPECT_EQ(parsed->format.blockAlign, 2);
        // dataOffset counts from the start of the image, not from a chunk, so the range can be cut
        // straight out of it.
        const std::vector<std::uint8_t> data(
            c.image.begin() + static_cast<std::ptrdiff_t>(parsed->dataOffset),
            c.image.begin() + static_cast<std::ptrdiff_t>(parsed->dataOffset + parsed->dataSize));
        EXPECT_EQ(samples16(data), c.samples);
    }
    EXPECT_FALSE(parseWav(nullptr, 0));
}

TEST(WavImageTest, SixteenBitSamplesScaleInSinglePrecisionTruncatedTowardZero)
{
    // The odd values show the direction of rounding: -3 becomes -1.5 and then -1, not -2, and
    // 32767 becomes 16383.5 and then 16383.
    auto image = test::wav16({-3, 3, 1000, -1001, -32768, 32767, 0});
    scaleWavVolume(image, 0.5f);
    // The seven samples of two bytes are the last 14 bytes of the image.
    const std::vector<std::uint8_t> data(image.end() - 14, image.end());
    EXPECT_EQ(samples16(data), (std::vector<std::int16_t>{-1, 1, 500, -500, -16384, 16383, 0}));

    // The cue gain 0.15^0.2 ≈ 0.6843.
    auto cue = test::wav16({10000, -10000});
    // 10000 * 0.684255 is 6842.55, so rounding to nearest would give 6843 and truncation gives
    // 6842.
    scaleWavVolume(cue, 0.684255f);
    EXPECT_EQ(samples16({cue.end() - 4, cue.end()}), (std::vector<std::int16_t>{6842, -6842}));
}

TEST(WavImageTest, EightBitSamplesScaleAroundTheirCentre)
{
    // Eight-bit WAV samples are unsigned with silence at 128, so the distance from 128 is scaled:
    // 0 is -128, halved to -64, stored as 64. 255 is 127, halved to 63.5, cut to 63, stored as
    // 191. Both 127 and 129 collapse to 128.
    auto image = test::wav8({0, 128, 255, 127, 129, 64});
    scaleWavVolume(image, 0.5f);
    EXPECT_EQ(std::vector<std::uint8_t>(image.end() - 6, image.end()),
              (std::vector<std::uint8_t>{64, 128, 191, 128, 128, 96}));
}

TEST(WavImageTest, ScalingLeavesOtherImagesAndFullVolumeAlone)
{
    // In order: float samples, 24-bit samples, no data chunk, no format chunk, and an image too
    // short for a header. Scaling has no result to report, so unchanged bytes are the sign that it
    // declined.
    const std::vector<std::vector<std::uint8_t>> untouched = {
        riffWave({fmtChunk(3, 1, 8000, 32), {"data", pcm16({1000, 1000})}}),
        riffWave({fmtChunk(1, 1, 8000, 24), {"data", {1, 2, 3, 4, 5, 6}}}),
        riffWave({fmtChunk(1, 1, 8000, 16)}),
        riffWave({{"data", pcm16({1000})}}),
        {'R', 'I', 'F', 'F'},
    };
    for (const auto& original : untouched) {
        auto image = original;
        scaleWavVolume(image, 0.5f);
        EXPECT_EQ(image, original);
    }
    // A gain just below 1 counts as full volume: 1000 * 0.999999 truncated would already be 999. A
    // gain above 1 does not amplify.
    for (float volume : {1.0f, 0.999999f, 3.0f}) {
        auto image = test::wav16({1000, -1000});
        const auto original = image;
        scaleWavVolume(image, volume);
        EXPECT_EQ(image, original) << volume;
    }
}

TEST(WavImageTest, ScalingStopsAtTheEndOfATruncatedDataChunk)
{
    // The data chunk claims 100 bytes but only three follow: one sample and a stray byte.
    auto image = riffWave({fmtChunk(1, 1, 8000, 16), {"data", {0xE8, 0x03, 0x7F}, 100}});
    // Unlike parseWav, which rejects a data chunk reaching past the image, scaling works on the
    // bytes present. 0x03E8 is 1000 and becomes 500, 0x01F4; the stray 0x7F is half a sample and
    // stays.
    scaleWavVolume(image, 0.5f);
    EXPECT_EQ(std::vector<std::uint8_t>(image.end() - 3, image.end()),
              (std::vector<std::uint8_t>{0xF4, 0x01, 0x7F}));
}

} // namespace
} // namespace tolvin
