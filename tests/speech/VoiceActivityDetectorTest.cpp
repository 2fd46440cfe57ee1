/*
 * Exercises speech detection step by step and then as a whole: levels per frame give thresholds,
 * thresholds select speech frames, the selection is padded and merged, and the retained frames are
 * split into chunks. The early tests use synthetic audio or hand-written levels, so expected
 * positions can be worked out exactly in frames. The last two run synthesised Russian speech
 * through `AudioProcessor` and the detector, and check that chunks map back to the recording.
 * Spans are half-open and carry a position inside the chunk next to the matching position in the
 * source.
 */
#include "speech/VoiceActivityDetector.h"

#include "speech/AudioProcessor.h"
#include "support/AudioSamples.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tolvin::speech {
namespace {

// The detectors below are built with 30 ms frames to match, so frame f begins at sample f * 480.
// Changing one without the other shifts every expected position.
constexpr std::size_t kFrame = 480; // 30 ms at 16 kHz

// `frames` frames of 16 kHz audio, silent except the frames listed as loud.
AudioBuffer framesAudio(std::size_t frames, const std::vector<std::size_t>& loud,
                        float level = 0.5F, std::size_t extraSamples = 0)
{
    // The sample rate stays at the buffer's default, which the padding test expects to come out as
    // 16000.
    AudioBuffer audio;
    // `extraSamples` adds a silent tail after the last frame, to test lengths that are not a
    // multiple of 480.
    audio.samples.assign(frames * kFrame + extraSamples, 0.0F);
    // Alternating signs give each loud frame an RMS of exactly `level` and a mean of zero. The
    // listed indices must be below `frames`, since they are used for writing without a bounds
    // check.
    for (std::size_t f : loud) {
        for (std::size_t i = 0; i < kFrame; ++i)
            audio.samples[f * kFrame + i] = (i % 2 ? level : -level);
    }
    return audio;
}

// Without detected speech the detector still hands over audio: one chunk equal to the input,
// marked `hasSpeech == false`. Callers that look at the chunks alone would not notice the
// difference.
void expectWholeInput(const VadResult& result, const AudioBuffer& input)
{
    EXPECT_FALSE(result.hasSpeech);
    ASSERT_EQ(result.chunks.size(), 1U);
    EXPECT_EQ(result.chunks[0], input);
    ASSERT_EQ(result.chunkSpans.size(), 1U);
    const std::size_t n = input.samples.size();
    // Both halves of the span are the same range because nothing was removed: for 479 samples it
    // is {0, 479, 0, 479}.
    EXPECT_EQ(result.chunkSpans[0], (std::vector<SourceSpan>{{0, n, 0, n}}));
    EXPECT_EQ(result.chunkOverlapsPrevious, std::vector<bool>{false});
}

TEST(VoiceActivityDetectorTest, NothingOrTooLittleToMeasure)
{
    VoiceActivityDetector detector(0.1F, 30);
    // An empty buffer gives no chunks at all, unlike a short or silent one, which comes back
    // whole.
    const VadResult empty = detector.detect(AudioBuffer{});
    EXPECT_FALSE(empty.hasSpeech);
    EXPECT_TRUE(empty.chunks.empty());
    EXPECT_TRUE(empty.chunkSpans.empty());

    AudioBuffer noRate;
    noRate.samples.assign(1000, 0.5F);
    // With a rate of zero a frame has no length in samples, so even 1000 loud samples give no
    // chunk.
    noRate.sampleRate = 0;
    EXPECT_TRUE(detector.detect(noRate).chunks.empty());

    AudioBuffer short_;
    // 479 samples are one short of a frame. They are loud, yet no frame can be measured, so the
    // input is passed through whole.
    short_.samples.assign(kFrame - 1, 0.5F);
    expectWholeInput(detector.detect(short_), short_);
}

TEST(VoiceActivityDetectorTest, DigitalSilenceUsesTheConfiguredThresholds)
{
    // A hundred equal levels have no spread to adapt to, so the configured value is used: 0.006
    // for speech and half of it, 0.003, for silence.
    const vad::VadThresholds t =
        vad::estimateThresholds(std::vector<float>(100, 0.0F), vad::configuredRmsThreshold(0.1F));
    EXPECT_FALSE(t.adaptive);
    EXPECT_FLOAT_EQ(t.rmsThreshold, 0.006F);
    EXPECT_FLOAT_EQ(t.silenceThreshold, 0.003F);

    // 100 frames and 17 samples make 48,017 samples; the returned chunk must include the
    // incomplete last frame too.
    const AudioBuffer silence = framesAudio(100, {}, 0.0F, 17);
    expectWholeInput(VoiceActivityDetector(0.1F, 30).detect(silence), silence);
}

TEST(VoiceActivityDetectorTest, ThresholdsAdaptToTheRecordingsSpread)
{
    // A noise floor of 0.01 and speech at 0.1: the speech threshold lies 35% of the way up.
    std::vector<float> rms(100, 0.01F);
    // Sixty quiet and forty loud frames leave enough of each for the low and high estimates to
    // land exactly on 0.01 and 0.1.
    for (int i = 60; i < 100; ++i)
        rms[static_cast<std::size_t>(i)] = 0.1F;
    const vad::VadThresholds t = vad::estimateThresholds(rms, vad::configuredRmsThreshold(0.5F));
    EXPECT_TRUE(t.adaptive);
    EXPECT_FLOAT_EQ(t.noiseFloor, 0.01F);
    EXPECT_FLOAT_EQ(t.highEnergy, 0.1F);
    // 0.01 + 0.35 * 0.09 = 0.0415, and the silence threshold is half of that, 0.02075.
    EXPECT_FLOAT_EQ(t.rmsThreshold, 0.01F + 0.35F * 0.09F);
    EXPECT_FLOAT_EQ(t.silenceThreshold, t.rmsThreshold * 0.5F);

    // Too little spread (0.01 to 0.012) falls back to the configured threshold.
    std::fill(rms.begin() + 60, rms.end(), 0.012F);
    // The configured threshold is passed in directly here; the check is only that the estimate
    // does not call itself adaptive.
    EXPECT_FALSE(vad::estimateThresholds(rms, 0.026F).adaptive);
}

TEST(VoiceActivityDetectorTest, SpeechStartsOnALoudFrameOrAMediumRunAndEndsOnConfirmedSilence)
{
    // At 30 ms a frame, 6 frames of silence last 180 ms, 3 uncertain frames 90 ms, and the padding
    // 120 ms before and 210 ms after. A chunk holds at most 24.99 s and at least 3 s, and the cut
    // window spans 4.98 s.
    const vad::FrameCounts counts = vad::frameCounts(30);
    EXPECT_EQ(counts.confirmedSilence, 6U);
    EXPECT_EQ(counts.uncertainSpeech, 3U);
    EXPECT_EQ(counts.padBefore, 4U);
    EXPECT_EQ(counts.padAfter, 7U);
    EXPECT_EQ(counts.maxChunk, 833U);
    EXPECT_EQ(counts.minChunk, 100U);
    EXPECT_EQ(counts.cutWindow, 166U);

    // Thresholds are set by hand so that the cases depend on the frame selection alone, not on the
    // estimate. Medium, 0.07, lies between the two.
    vad::VadThresholds t;
    t.rmsThreshold = 0.1F;
    t.silenceThreshold = 0.05F;
    const float L = 0.2F;  // loud
    const float M = 0.07F; // medium
    const float Q = 0.0F;  // quiet
    struct Case
    {
        const char* what;
        std::vector<float> rms;
        std::vector<vad::FrameSpan> spans;
    };
    // A medium run counts from its first frame once it reaches three frames or runs into a loud
    // one, so M, M, L at 1 to 3 gives [1, 4). Speech ends at the first quiet frame, but only after
    // six in a row: the five-frame pause stays inside [0, 8), while six split the two words. If
    // the recording stops before silence is confirmed, the span runs to its end, which is why [2,
    // 5) and [7, 9) include a quiet last frame.
    const Case cases[] = {
        {"loud frame", {Q, L, Q, Q, Q, Q, Q, Q, Q}, {{1, 2}}},
        {"three medium frames", {Q, M, M, M, Q, Q, Q, Q, Q, Q}, {{1, 4}}},
        {"two medium frames", {Q, M, M, Q, Q, Q, Q, Q, Q}, {}},
        {"medium run then loud", {Q, M, M, L, Q, Q, Q, Q, Q, Q, Q}, {{1, 4}}},
        {"short pause inside speech", {L, Q, Q, Q, Q, Q, M, L, Q, Q, Q, Q, Q, Q}, {{0, 8}}},
        {"speech to the end", {Q, Q, L, M, Q}, {{2, 5}}},
        {"two words", {L, Q, Q, Q, Q, Q, Q, L, Q}, {{0, 1}, {7, 9}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vad::selectSpeechFrames(c.rms, t, counts), c.spans) << c.what;
}

TEST(VoiceActivityDetectorTest, OneLoudFrameIsKeptWithItsPadding)
{
    // Detected [i, i + 1), retained [i - 4, i + 8), clipped to the recording.
    struct Case
    {
        std::size_t loud;
        std::size_t retainedStart;
        std::size_t retainedEnd;
    };
    const std::size_t frames = 100;
    // Frame 50 keeps its full padding, 46 to 58. Frame 2 would start at -2 and is clipped to 0;
    // frame 97 would end at 105 and is clipped to 100.
    const Case cases[] = {{50, 46, 58}, {2, 0, 10}, {97, 93, 100}};
    VoiceActivityDetector detector(0.1F, 30);
    for (const Case& c : cases) {
        // The 100 extra samples lie after the last whole frame. The case for frame 97 ends at 100
        // * 480, so that tail is not part of the chunk.
        const AudioBuffer input = framesAudio(frames, {c.loud}, 0.5F, 100);
        const VadResult result = detector.detect(input);
        EXPECT_TRUE(result.hasSpeech);
        ASSERT_EQ(result.chunks.size(), 1U) << c.loud;
        const std::size_t start = c.retainedStart * kFrame;
        const std::size_t end = c.retainedEnd * kFrame;
        // For frame 50 this is {0, 5760, 22080, 27840}: twelve frames, placed at the start of the
        // chunk.
        EXPECT_EQ(result.chunkSpans[0], (std::vector<SourceSpan>{{0, end - start, start, end}}))
            << c.loud;
        // The chunk must be an exact copy of the source range, with no gain or fade applied.
        EXPECT_EQ(result.chunks[0].samples,
                  std::vector<float>(input.samples.begin() + static_cast<long>(start),
                                     input.samples.begin() + static_cast<long>(end)));
        EXPECT_EQ(result.chunks[0].sampleRate, 16000U);
    }
}

TEST(VoiceActivityDetectorTest, NearbySpansMergeAndDistantOnesShareAChunk)
{
    VoiceActivityDetector detector(0.1F, 30);
    // Padded ranges [36, 48) and [48, 60) touch: one retained span, one source span.
    const VadResult touching = detector.detect(framesAudio(200, {40, 52}));
    ASSERT_EQ(touching.chunks.size(), 1U);
    EXPECT_EQ(touching.chunkSpans[0],
              (std::vector<SourceSpan>{{0, 24 * kFrame, 36 * kFrame, 60 * kFrame}}));

    // Far apart: two spans in one chunk, contiguous inside it.
    const VadResult apart = detector.detect(framesAudio(400, {40, 300}));
    // Distance in the recording does not start a new chunk. The 24 retained frames are far below
    // the limit of 833, so both spans fit into one.
    ASSERT_EQ(apart.chunks.size(), 1U);
    EXPECT_EQ(apart.chunkSpans[0],
              (std::vector<SourceSpan>{{0, 12 * kFrame, 36 * kFrame, 48 * kFrame},
                                       {12 * kFrame, 24 * kFrame, 296 * kFrame, 308 * kFrame}}));
    EXPECT_EQ(apart.chunks[0].samples.size(), 24 * kFrame);
}

TEST(VoiceActivityDetectorTest, LongSpeechIsCutIntoChunksOfAtMost833Frames)
{
    // Every frame is loud, so the retained audio is one unbroken run with no pause to cut at.
    std::vector<std::size_t> loud(2000);
    for (std::size_t i = 0; i < loud.size(); ++i)
        loud[i] = i;
    const VadResult result = VoiceActivityDetector(0.5F, 30).detect(framesAudio(2000, loud));
    ASSERT_EQ(result.chunks.size(), 3U);
    // Equally loud frames: the latest allowed cut wins.
    const std::size_t expected[] = {833, 833, 334};
    // Counts the source samples used so far. Each chunk must start where the previous one ended,
    // at frames 0, 833 and 1666, so no sample is lost or repeated; the rest, 334 frames, exceeds
    // the minimum of 100.
    std::size_t source = 0;
    for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_EQ(result.chunks[j].samples.size(), expected[j] * kFrame);
        ASSERT_EQ(result.chunkSpans[j].size(), 1U);
        EXPECT_EQ(result.chunkSpans[j][0].sourceStart, source);
        source += expected[j] * kFrame;
        EXPECT_EQ(result.chunkSpans[j][0].sourceEnd, source);
    }
    // The cuts share no audio, so no chunk is marked as overlapping the one before it.
    EXPECT_EQ(result.chunkOverlapsPrevious, (std::vector<bool>{false, false, false}));
}

TEST(VoiceActivityDetectorTest, CutsPreferAGapThenTheQuietestFrame)
{
    const vad::FrameCounts counts = vad::frameCounts(30);
    // Levels are indexed by frame of the recording, not by position in the kept list. With the gap
    // the kept frames run up to 2049, so the table must be longer than the 2000 kept entries.
    std::vector<float> rms(3000, 0.5F);
    std::vector<std::size_t> contiguous(2000);
    for (std::size_t i = 0; i < contiguous.size(); ++i)
        contiguous[i] = i;
    struct Case
    {
        const char* what;
        std::vector<std::size_t> kept;
        std::vector<std::size_t> quietFrames;
        std::size_t firstCut;
    };
    std::vector<std::size_t> withGap = contiguous;
    for (std::size_t i = 700; i < withGap.size(); ++i)
        withGap[i] += 50; // frames 700..749 were removed
    // A cut is a position in the kept list and falls just after the quiet frame, so 750 gives 751;
    // of two equal frames the later wins. The window covers the last 166 positions before 833,
    // from about 667, so a quiet frame at 600 is ignored. At position 700 the kept frames jump
    // from 699 to 750. That gap wins although frame 820, at position 770, is quieter.
    const Case cases[] = {
        {"flat", contiguous, {}, 833},
        {"quiet frame", contiguous, {750}, 751},
        {"two equally quiet frames", contiguous, {700, 760}, 761},
        {"quiet frame before the window", contiguous, {600}, 833},
        {"gap before a quieter frame", withGap, {820}, 700},
    };
    for (const Case& c : cases) {
        std::vector<float> levels = rms;
        for (std::size_t f : c.quietFrames)
            levels[f] = 0.1F;
        const auto bounds = vad::splitIntoChunks(c.kept, levels, counts);
        // Guards `bounds[1]`: a list of 2000 frames must be cut at least once.
        ASSERT_GE(bounds.size(), 3U) << c.what;
        EXPECT_EQ(bounds.front(), 0U);
        EXPECT_EQ(bounds[1], c.firstCut) << c.what;
        EXPECT_EQ(bounds.back(), c.kept.size());
        // Bounds must rise. If one fell, the unsigned difference would wrap to a huge number and
        // fail the upper limit.
        for (std::size_t j = 0; j + 1 < bounds.size(); ++j) {
            EXPECT_GE(bounds[j + 1] - bounds[j], counts.minChunk) << c.what;
            EXPECT_LE(bounds[j + 1] - bounds[j], counts.maxChunk) << c.what;
        }
    }
    // Within the limit nothing is cut.
    EXPECT_EQ(
        vad::splitIntoChunks(std::vector<std::size_t>(contiguous.begin(), contiguous.begin() + 833),
                             rms, counts),
        (std::vector<std::size_t>{0, 833}));
}

TEST(VoiceActivityDetectorTest, ThresholdIsClampedWhenSet)
{
    // The constructor keeps its argument as given, 1.7 here; the setter limits later values to 0
    // through 1.
    VoiceActivityDetector detector(1.7F, 30);
    EXPECT_FLOAT_EQ(detector.threshold(), 1.7F);
    detector.setThreshold(1.5F);
    EXPECT_FLOAT_EQ(detector.threshold(), 1.0F);
    detector.setThreshold(-0.2F);
    EXPECT_FLOAT_EQ(detector.threshold(), 0.0F);
    detector.setThreshold(0.3F);
    EXPECT_FLOAT_EQ(detector.threshold(), 0.3F);
}

} // namespace
} // namespace tolvin::speech

namespace tolvin::speech {
namespace {

// The part of `speech` between its first and last sample above 1% of full scale.
std::vector<float> trimmed(const std::vector<float>& speech)
{
    std::size_t first = 0;
    std::size_t last = speech.size();
    while (first < speech.size() && std::fabs(speech[first]) < 0.01F)
        ++first;
    // The `last > first` test keeps the index valid when every sample is quiet: `first` has then
    // reached the end and the result is empty.
    while (last > first && std::fabs(speech[last - 1]) < 0.01F)
        --last;
    return {speech.begin() + static_cast<long>(first), speech.begin() + static_cast<long>(last)};
}

TEST(VoiceActivityDetectorTest, FindsEspeakSentencesBetweenSecondsOfSilence)
{
    // Sentences that begin and end on vowels, so where the speech lies is plain to measure.
    const auto first = test::renderRussian("Анна открыла окно.");
    const auto second = test::renderRussian("Оля купила молоко.");
    // A missing synthesiser fails the test instead of skipping it.
    if (!first || !second)
        GTEST_FAIL() << "espeak-ng is not available";
    ASSERT_EQ(first->rate, second->rate);
    const std::uint32_t rate = first->rate;
    // `rate` zeros are one second of silence at the rate of the rendered speech.
    const std::vector<float> silence(rate, 0.0F);
    // Silence inside the rendered audio is cut off first; otherwise the true start and end could
    // not be computed from sample counts.
    const std::vector<float> a = trimmed(first->samples);
    const std::vector<float> b = trimmed(second->samples);
    std::vector<float> mono = silence;
    mono.insert(mono.end(), a.begin(), a.end());
    mono.insert(mono.end(), silence.begin(), silence.end());
    mono.insert(mono.end(), b.begin(), b.end());
    mono.insert(mono.end(), silence.begin(), silence.end());
    // Where the two sentences lie, in seconds.
    const double aStart = 1.0;
    const double aEnd = aStart + static_cast<double>(a.size()) / rate;
    const double bStart = aEnd + 1.0;
    const double bEnd = bStart + static_cast<double>(b.size()) / rate;

    // As a 48 kHz stereo microphone would deliver it, normalised as the recogniser gets it.
    const AudioProcessingResult normalised = AudioProcessor(16000).process(test::makeRecording(
        test::spread(mono, rate, 48000, 2), AudioSampleFormat::Int16, 48000, 2));
    ASSERT_TRUE(normalised.error.empty());
    const VadResult result = VoiceActivityDetector(0.5F, 30).detect(normalised.audio);
    ASSERT_TRUE(result.hasSpeech);
    // Both sentences fit into one chunk, so their two spans are found together in `chunkSpans[0]`.
    ASSERT_EQ(result.chunks.size(), 1U);
    ASSERT_EQ(result.chunkSpans[0].size(), 2U);

    // Each retained span is its detected speech widened by 4 frames before and 7 after.
    const double frame = 0.030;
    const auto& spans = result.chunkSpans[0];
    // Undoing the padding adds 0.12 s to each start and takes 0.21 s from each end. This holds
    // only while the padding is neither clipped nor merged, which the full second of silence
    // around each sentence ensures.
    const double detected[2][2] = {
        {spans[0].sourceStart / 16000.0 + 4 * frame, spans[0].sourceEnd / 16000.0 - 7 * frame},
        {spans[1].sourceStart / 16000.0 + 4 * frame, spans[1].sourceEnd / 16000.0 - 7 * frame}};
    // Detection works on a 30 ms grid, so a boundary may be off by up to a frame.
    EXPECT_NEAR(detected[0][0], aStart, frame);
    EXPECT_NEAR(detected[0][1], aEnd, frame);
    EXPECT_NEAR(detected[1][0], bStart, frame);
    EXPECT_NEAR(detected[1][1], bEnd, frame);
}

} // namespace
} // namespace tolvin::speech

namespace tolvin::speech {
namespace {

TEST(VoiceActivityDetectorTest, LongSpeechIsCutInItsPausesAndMapsBackToTheRecording)
{
    // About forty seconds of dictation: sentences with 0.6 s pauses between them.
    const char* sentences[] = {
        "Сегодня утром я проснулся рано и пошёл гулять в парк.",
        "На улице было холодно, но солнце светило ярко.",
        "В парке я встретил старого друга, которого не видел много лет.",
        "Мы долго разговаривали о работе, о семье и о планах на будущее.",
        "Потом мы зашли в кафе и выпили горячего чая с пирогами.",
        "Вечером я вернулся домой и записал всё, что случилось за день.",
        "Завтра я снова пойду в парк, если погода будет хорошей.",
    };
    std::vector<float> mono;
    std::uint32_t rate = 0;
    for (int round = 0; round < 2; ++round) {
        for (const char* sentence : sentences) {
            const auto speech = test::renderRussian(sentence);
            if (!speech)
                GTEST_FAIL() << "espeak-ng is not available";
            rate = speech->rate;
            mono.insert(mono.end(), speech->samples.begin(), speech->samples.end());
            // 0.6 s is 20 frames. That is enough to confirm silence after 6, and more than the 11
            // frames of padding kept around it, so part of each pause is really removed.
            mono.insert(mono.end(), rate * 6 / 10, 0.0F);
        }
    }
    const AudioBuffer input =
        AudioProcessor(16000)
            .process(test::makeRecording(test::spread(mono, rate, 16000, 1),
                                         AudioSampleFormat::Float32, 16000, 1))
            .audio;
    // Ensures the recording is well beyond the 24.99 s that one chunk can hold, so the test cannot
    // pass without a cut.
    ASSERT_GT(input.samples.size(), 16000U * 30);
    const VadResult result = VoiceActivityDetector(0.5F, 30).detect(input);
    ASSERT_TRUE(result.hasSpeech);
    ASSERT_GE(result.chunks.size(), 2U);
    ASSERT_EQ(result.chunkSpans.size(), result.chunks.size());
    std::size_t lastSourceEnd = 0;
    for (std::size_t j = 0; j < result.chunks.size(); ++j) {
        const auto& chunk = result.chunks[j];
        const auto& spans = result.chunkSpans[j];
        EXPECT_LE(chunk.samples.size(), 833U * kFrame) << j;
        ASSERT_FALSE(spans.empty());
        // Together with the check between neighbours, this makes the spans cover the chunk from
        // its first sample to its last without holes.
        EXPECT_EQ(spans.front().localStart, 0U);
        EXPECT_EQ(spans.back().localEnd, chunk.samples.size());
        for (std::size_t k = 0; k < spans.size(); ++k) {
            const SourceSpan& s = spans[k];
            if (k > 0) {
                EXPECT_EQ(s.localStart, spans[k - 1].localEnd);
            }
            // Spans rise through the recording without touching, across chunks too.
            EXPECT_TRUE(s.sourceStart > lastSourceEnd || (j == 0 && k == 0)) << j << "/" << k;
            // Declared outside the chunk loop, so the first span of a chunk is compared with the
            // last span of the chunk before it.
            lastSourceEnd = s.sourceEnd;
            // Equal lengths are asserted first because `std::equal` takes only the start of the
            // source range and would otherwise read a different stretch.
            ASSERT_EQ(s.localEnd - s.localStart, s.sourceEnd - s.sourceStart);
            EXPECT_TRUE(std::equal(chunk.samples.begin() + static_cast<long>(s.localStart),
                                   chunk.samples.begin() + static_cast<long>(s.localEnd),
                                   input.samples.begin() + static_cast<long>(s.sourceStart)));
        }
        // Every chunk after the first begins where silence was removed: in a pause.
        if (j > 0) {
            // Measures the single frame just before the chunk. A cut inside a word would leave
            // speech there and exceed the limit.
            EXPECT_LT(test::rms(input.samples, spans.front().sourceStart - kFrame,
                                spans.front().sourceStart),
                      0.001)
                << j;
        }
    }
}

} // namespace
} // namespace tolvin::speech
