/*
 * Checks the conversion of recorded audio into mono float samples at the processor's output rate.
 * Recordings are built either from raw bytes, which allows malformed input and exact bit patterns,
 * or from float samples that a support helper encodes. Both kinds go through process(), whose
 * result carries an error text and the audio, and the tests look at both. The refusals and the
 * length limit come first, then sample scaling, mixing and resampling, and finally sharing between
 * threads and real speech. Tests with a 16 kHz mono input can compare exact values; the resampled
 * ones mostly allow a small tolerance.
 */
#include "speech/AudioProcessor.h"

#include "support/AudioSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace tolvin::speech {
namespace {

using test::makeRecording;

// Stores the bytes and header fields without checking them, so a test can build recordings whose
// size, rate, channel count or format is wrong.
RawAudioRecording bytesRecording(std::vector<std::uint8_t> data, AudioSampleFormat format,
                                 std::uint32_t rate = 16000, std::uint16_t channels = 1)
{
    RawAudioRecording r;
    r.data = std::move(data);
    r.format = format;
    r.sampleRate = rate;
    r.channels = channels;
    return r;
}

TEST(AudioProcessorTest, RefusesBadRecordingsWithTheirReason)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        RawAudioRecording recording;
        const char* error;
    };
    // The two alignment cases differ. Seven bytes are three and a half 16-bit samples, while nine
    // bytes are three whole 24-bit samples but only one and a half stereo frames of six bytes, so
    // checking the sample size alone would not refuse them.
    const Case cases[] = {
        {"zero rate", bytesRecording({0, 0}, AudioSampleFormat::Int16, 0), "Sample rate is zero"},
        {"zero channels", bytesRecording({0, 0}, AudioSampleFormat::Int16, 16000, 0),
         "Channel count is zero"},
        {"no data", bytesRecording({}, AudioSampleFormat::Int16), "Audio data is empty"},
        {"format 4", bytesRecording({0, 0, 0, 0}, static_cast<AudioSampleFormat>(4)),
         "Unknown audio format"},
        {"7 bytes int16", bytesRecording(std::vector<std::uint8_t>(7), AudioSampleFormat::Int16),
         "Audio data size is not frame-aligned"},
        {"half a stereo int24 frame",
         bytesRecording(std::vector<std::uint8_t>(9), AudioSampleFormat::Int24, 16000, 2),
         "Audio data size is not frame-aligned"},
        {"one NaN", makeRecording({0.1F, nan, 0.2F, 0.3F}, AudioSampleFormat::Float32, 48000, 2),
         "Float32 audio contains NaN or Inf"},
        {"one Inf", makeRecording({0.1F, -inf}, AudioSampleFormat::Float32, 16000, 1),
         "Float32 audio contains NaN or Inf"},
    };
    const AudioProcessor processor(16000);
    for (const Case& c : cases) {
        const AudioProcessingResult result = processor.process(c.recording);
        EXPECT_EQ(result.error, c.error) << c.what;
        // A refused recording must deliver no samples, not even those before the bad one, yet the
        // result still names the output rate.
        EXPECT_TRUE(result.audio.samples.empty()) << c.what;
        EXPECT_EQ(result.audio.sampleRate, 16000U) << c.what;
    }
}

TEST(AudioProcessorTest, LengthIsCappedByDurationAtTheRecordingsRate)
{
    struct Case
    {
        // The limit is a duration, so the permitted frame count scales with this rate: at 8 kHz
        // ten minutes are 8000 * 600 = 4,800,000 frames, and one more is refused.
        std::uint32_t rate;
        std::size_t frames;
        bool accepted;
    };
    // Ten minutes at 48 kHz is 28,800,000 frames; a 96 kHz microphone keeps its ten minutes too
    // instead of losing recordings longer than five.
    const Case cases[] = {{48000, 28'800'000, true},
                          {48000, 28'800'001, false},
                          {96000, 28'800'001, true},
                          {8000, 4'800'001, false}};
    const AudioProcessor processor(16000);
    for (const Case& c : cases) {
        // Mono 16-bit audio has two bytes per frame, hence the factor 2. The content is silence
        // because only the length matters here.
        const AudioProcessingResult result = processor.process(bytesRecording(
            std::vector<std::uint8_t>(c.frames * 2), AudioSampleFormat::Int16, c.rate));
        if (c.accepted) {
            EXPECT_TRUE(result.error.empty()) << c.rate << " " << c.frames << ": " << result.error;
            // 28,800,000 frames at 48 kHz become 9,600,000 at 16 kHz. The tolerance of two samples
            // leaves room for rounding at the ends of the resampled signal.
            EXPECT_NEAR(static_cast<double>(result.audio.samples.size()),
                        static_cast<double>(c.frames) * 16000 / c.rate, 2);
        } else {
            EXPECT_EQ(result.error, "Audio data exceeds maximum length (10 minutes at 48 kHz)");
            EXPECT_TRUE(result.audio.samples.empty());
        }
    }
}

TEST(AudioProcessorTest, IntegerSamplesMapOntoMinusOneToOne)
{
    const AudioProcessor processor(16000);
    // Samples are little-endian: 00 00 80 is -8388608 and gives -1.0, and FF FF FF is -1, which
    // comes out right only if the 24-bit sign is extended. Input and output are both 16 kHz mono,
    // so the values can be compared exactly.
    const AudioProcessingResult int24 = processor.process(
        bytesRecording({0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00},
                       AudioSampleFormat::Int24));
    ASSERT_TRUE(int24.error.empty());
    EXPECT_EQ(int24.audio.samples,
              (std::vector<float>{-1.0F, 8388607.0F / 8388608.0F, -1.0F / 8388608.0F, 0.0F}));

    // The divisor is 32768, so 00 40 (16384) gives 0.5 and the largest positive value, 32767,
    // stays just below 1.0.
    const AudioProcessingResult int16 = processor.process(
        bytesRecording({0x00, 0x80, 0xFF, 0x7F, 0x00, 0x40, 0x01, 0x00}, AudioSampleFormat::Int16));
    EXPECT_EQ(int16.audio.samples,
              (std::vector<float>{-1.0F, 32767.0F / 32768.0F, 0.5F, 1.0F / 32768.0F}));
    EXPECT_EQ(int16.audio.sampleRate, 16000U);

    const AudioProcessingResult int32 = processor.process(
        bytesRecording({0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40}, AudioSampleFormat::Int32));
    EXPECT_EQ(int32.audio.samples, (std::vector<float>{-1.0F, 0.5F}));
}

TEST(AudioProcessorTest, StereoIsTheMeanOfItsChannels)
{
    // Constant channels make the expected value the same everywhere: (0.5 + 0.25) / 2 = 0.375.
    // Since every output sample is compared, a fade or zero padding at either end of the resampled
    // signal would fail too.
    std::vector<float> frames;
    for (int i = 0; i < 48000; ++i) {
        frames.push_back(0.5F);
        frames.push_back(0.25F);
    }
    const AudioProcessingResult result =
        AudioProcessor(16000).process(makeRecording(frames, AudioSampleFormat::Float32, 48000, 2));
    ASSERT_TRUE(result.error.empty());
    EXPECT_EQ(result.audio.sampleRate, 16000U);
    EXPECT_NEAR(static_cast<double>(result.audio.samples.size()), 16000, 1);
    for (float v : result.audio.samples)
        ASSERT_FLOAT_EQ(v, 0.375F);
}

TEST(AudioProcessorTest, EveryMixFormatComesOutAsMono16kHzAtTheRightLevel)
{
    // A 440 Hz tone of amplitude 0.5 in the left channel and 0.3 in the right: the mono mix has
    // amplitude 0.4, so its RMS is 0.4 / sqrt(2).
    struct Case
    {
        AudioSampleFormat format;
        bool int24In32;
        std::uint32_t rate;
        std::uint16_t channels;
        std::vector<float> gains;
        double amplitude;
    };
    // The gains are per channel and the amplitude is their mean. In the six-channel case two
    // channels are silent but still count: 4 * 0.6 / 6 = 0.4.
    const Case cases[] = {
        {AudioSampleFormat::Float32, false, 44100, 2, {0.5F, 0.3F}, 0.4},
        {AudioSampleFormat::Int24, false, 44100, 2, {0.5F, 0.3F}, 0.4},
        {AudioSampleFormat::Int32, false, 44100, 2, {0.5F, 0.3F}, 0.4},
        {AudioSampleFormat::Int32, true, 48000, 2, {0.5F, 0.3F}, 0.4},
        {AudioSampleFormat::Int16, false, 96000, 1, {0.5F}, 0.5},
        {AudioSampleFormat::Float32, false, 8000, 6, {0.6F, 0.6F, 0.0F, 0.0F, 0.6F, 0.6F}, 0.4},
    };
    // Two seconds of tone at a rate at least twice that of the cases, which spread() then brings
    // to the case's rate and channel count. Two seconds at 16 kHz are the 32000 samples expected
    // below.
    const std::vector<float> tone = test::sine(440, 1.0, 2.0, 192000);
    const AudioProcessor processor(16000);
    for (const Case& c : cases) {
        const auto interleaved = test::spread(tone, 192000, c.rate, c.channels, c.gains);
        const AudioProcessingResult result = processor.process(
            makeRecording(interleaved, c.format, c.rate, c.channels, c.int24In32));
        const std::string what = std::string(sampleFormatName(c.format)) + " at " +
                                 std::to_string(c.rate) + " x" + std::to_string(c.channels);
        ASSERT_TRUE(result.error.empty()) << what << ": " << result.error;
        EXPECT_EQ(result.audio.sampleRate, 16000U) << what;
        EXPECT_NEAR(static_cast<double>(result.audio.samples.size()), 32000, 2) << what;
        // The first and last 100 samples are left out because the resampler's edges may differ in
        // level. An amplitude of 0.4 should give about 0.283, and 0.5 about 0.354.
        EXPECT_NEAR(test::rms(result.audio.samples, 100, 31900), c.amplitude / std::sqrt(2.0), 0.01)
            << what;
    }
}

TEST(AudioProcessorTest, ConcurrentCallsEachGetTheirOwnOutcome)
{
    // One processor serves both threads. If it kept the error or a buffer as shared state, the
    // failing calls could spoil the successful ones or the other way round.
    const AudioProcessor processor(16000);
    const RawAudioRecording good =
        makeRecording(test::sine(300, 0.5, 0.5, 48000), AudioSampleFormat::Float32, 48000, 1);
    const RawAudioRecording bad =
        bytesRecording(std::vector<std::uint8_t>(7), AudioSampleFormat::Int16);
    // Each counter is written by one thread only, and both are read after the join, so they need
    // no lock.
    int goodFailures = 0;
    int badSuccesses = 0;
    std::thread other([&] {
        for (int i = 0; i < 200; ++i) {
            if (!processor.process(bad).error.empty())
                continue;
            ++badSuccesses;
        }
    });
    for (int i = 0; i < 200; ++i) {
        if (!processor.process(good).error.empty())
            ++goodFailures;
    }
    other.join();
    EXPECT_EQ(goodFailures, 0);
    EXPECT_EQ(badSuccesses, 0);
}

TEST(AudioProcessorTest, SupportsEveryKnownFormatWithARateAndChannels)
{
    // Formats are passed here as plain numbers. The value 4 lies just past the known ones, as in
    // the refusal test above.
    const AudioProcessor processor(16000);
    EXPECT_TRUE(processor.supportsFormat(3, 44100, 2));
    EXPECT_TRUE(processor.supportsFormat(0, 8000, 1));
    EXPECT_FALSE(processor.supportsFormat(4, 44100, 2));
    EXPECT_FALSE(processor.supportsFormat(0, 0, 1));
    EXPECT_FALSE(processor.supportsFormat(1, 16000, 0));
}

TEST(AudioProcessorTest, RealSpeechKeepsItsLengthAndLevel)
{
    const auto speech = test::renderRussian("Съешь же ещё этих мягких французских булок.");
    if (!speech)
        GTEST_FAIL() << "espeak-ng is not available";
    // With gains of 1.0 and 0.5 the mono mean has 0.75 of the source level, which is the factor in
    // the RMS check below.
    const auto stereo = test::spread(speech->samples, speech->rate, 48000, 2, {1.0F, 0.5F});
    const AudioProcessingResult result =
        AudioProcessor(16000).process(makeRecording(stereo, AudioSampleFormat::Int16, 48000, 2));
    ASSERT_TRUE(result.error.empty());
    // Length is compared in seconds because the synthesizer's rate need not equal the output rate.
    const double seconds = static_cast<double>(speech->samples.size()) / speech->rate;
    EXPECT_NEAR(static_cast<double>(result.audio.samples.size()) / 16000, seconds, 0.01);
    EXPECT_NEAR(test::rms(result.audio.samples), 0.75 * test::rms(speech->samples),
                0.05 * test::rms(speech->samples));
}

} // namespace
} // namespace tolvin::speech
