#include "speech/SpeechRecognitionService.h"

#include "ServiceOutcome.h"
#include "core/StdThreadTaskExecutor.h"
#include "speech/engine/BatchRecognizer.h"
#include "support/AudioSamples.h"
#include "support/SpeechModel.h"
#include "support/SpeechRecordings.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace tolvin::speech {
namespace {

using namespace std::chrono_literals;
using State = SpeechRecognitionService::State;
using test::kSyntheticText;

// Capitalises the transcript and ends it with a period, as the real post-processor would.
class SentenceCase final : public ITextProcessor
{
public:
    ProcessedText process(const std::string& transcript) override
    {
        std::string text = transcript;
        // rfind with position 0 can match only at the start, so this is a prefix test. In UTF-8
        // each Cyrillic letter takes two bytes, so replacing bytes 0 and 1 swaps exactly the first
        // letter; a count of 1 would leave half a character behind.
        if (text.rfind("привет", 0) == 0)
            text.replace(0, 2, "П");
        // The period is added whatever the input, so an empty transcript would come out as ".".
        // The silence case depends on this to tell processed text from text that never reached the
        // processor.
        return {text + ".", {}, true};
    }
    std::string name() const override { return "SentenceCase"; }
    void scheduleDictionaryUpdate(const std::vector<std::string>&) override {}
    void setDictionaryCachePath(std::string) override {}
};

// Holds one loaded recognizer that the services of a test share, so unloading it in a test affects
// all of them. Services are locals of the test bodies and are therefore gone before the fixture's
// members are destroyed.
class SpeechRecognitionServiceTest : public ::testing::Test
{
protected:
    // A fatal failure here stops googletest from running the test body, so the bodies may take a
    // loaded model for granted. A missing model or runtime counts as a failure, not as a skipped
    // test.
    void SetUp() override
    {
        if (!test::speechEngineAvailable())
            GTEST_FAIL() << "synthetic speech model or sherpa-onnx runtime not built";
        ASSERT_EQ(
            m_recognizer->initialize(ModelProfile::builtinDefault(), test::speechModelDir(), {})
                .code,
            ModelLoadCode::Ok);
    }

    // Makes new processors and a new executor on each call but hands out the fixture's one
    // recognizer. The two flags leave a pointer null, which is how tests run the service without a
    // detector or without text processing.
    ServiceDependencies deps(bool withVad = true, bool withTextProcessor = true) const
    {
        ServiceDependencies d;
        d.recognizer = m_recognizer;
        d.audioProcessor = std::make_shared<AudioProcessor>(16000);
        if (withVad)
            d.voiceActivityDetector = std::make_shared<VoiceActivityDetector>(0.5F, 30);
        if (withTextProcessor)
            d.textProcessor = std::make_shared<SentenceCase>();
        d.executor = std::make_shared<StdThreadTaskExecutor>();
        return d;
    }

    std::unique_ptr<SpeechRecognitionService> makeService(ServiceDependencies d)
    {
        auto service = std::make_unique<SpeechRecognitionService>();
        // Attached before initialize so that an error reported during initialization is collected
        // too.
        m_outcome.attach(*service);
        // EXPECT and not ASSERT, because the fatal macros return without a value and do not
        // compile in a function that returns a pointer.
        EXPECT_TRUE(service->initialize(std::move(d)));
        return service;
    }

    static RawAudioRecording recording(const std::vector<float>& interleaved, std::uint32_t rate,
                                       std::uint16_t channels)
    {
        return test::makeRecording(interleaved, AudioSampleFormat::Int16, rate, channels);
    }

    // Both calls are needed in this order: recognizeRecording is refused with InvalidState unless
    // the service is in Recording. The call does not wait for the result; the tests do that
    // through waitForOutcomes.
    void recognize(SpeechRecognitionService& service, const RawAudioRecording& r)
    {
        service.beginRecording();
        service.recognizeRecording(r);
    }

    std::shared_ptr<BatchRecognizer> m_recognizer =
        std::make_shared<BatchRecognizer>(test::sherpaLibraryDir());
    // Counts add up over a test, so after a second recording the test waits for 2 outcomes, not
    // for 1 again. An outcome may be a result or an error.
    Outcome m_outcome;
};

// Walks through the refusals in a fixed order, since the expected errors are compared as one
// sequence. Nothing is waited for: each refusal has to be reported before the refused call
// returns.
TEST_F(SpeechRecognitionServiceTest, RefusalsReportTheirTextAndKeepTheStateRules)
{
    SpeechRecognitionService service;
    m_outcome.attach(service);
    ServiceDependencies incomplete = deps();
    incomplete.recognizer = nullptr;
    EXPECT_FALSE(service.initialize(incomplete));
    EXPECT_EQ(service.state(), State::Uninitialized);
    EXPECT_TRUE(service.initialize(deps()));
    // A second initialize is refused even though a missing detector is allowed, so the error can
    // only come from the state. The service stays Idle and usable.
    EXPECT_FALSE(service.initialize(deps(false)));
    EXPECT_EQ(service.state(), State::Idle);

    service.recognizeRecording(recording(std::vector<float>(1600, 0.1F), 16000, 1));
    EXPECT_EQ(service.state(), State::Idle);
    service.cancel();
    // The first call succeeds and adds no error; the second is refused and leaves the recording
    // that is under way as it was.
    service.beginRecording();
    service.beginRecording();
    EXPECT_EQ(service.state(), State::Recording);
    // Rate and channels are set to valid values so that the empty data alone causes the refusal.
    // Unlike the earlier refusals this one changes the state, from Recording back to Idle, so a
    // bad recording does not block the next.
    RawAudioRecording empty;
    empty.sampleRate = 16000;
    empty.channels = 2;
    service.recognizeRecording(empty);
    EXPECT_EQ(service.state(), State::Idle);

    const std::vector<ServiceError> expected{
        {ServiceErrorCode::MissingDependencies,
         "Recognizer and executor are required dependencies"},
        {ServiceErrorCode::InvalidState,
         "Cannot initialize: service not in Uninitialized or Error state"},
        {ServiceErrorCode::InvalidState, "Cannot recognize: service not in Recording state"},
        {ServiceErrorCode::InvalidState, "Cannot cancel: not recording or processing"},
        {ServiceErrorCode::InvalidState, "Cannot begin recording: service not idle"},
        {ServiceErrorCode::InvalidRecording,
         "Invalid recording: empty data, zero sample rate, or zero channels"}};
    EXPECT_EQ(m_outcome.errors, expected);
    EXPECT_TRUE(m_outcome.results.empty());

    // Without an error callback the same refusals are silent.
    service.setErrorCallback(nullptr);
    service.cancel();
    EXPECT_EQ(m_outcome.errors.size(), expected.size());
}

TEST_F(SpeechRecognitionServiceTest, ConfigurationReachesTheDetector)
{
    ServiceDependencies d = deps();
    // Keeps a second owner of the detector, because d is moved into the service on the next line
    // and its pointer could not be read afterwards.
    auto detector = d.voiceActivityDetector;
    auto service = makeService(std::move(d));
    // The detector was built with 0.5, so reading back 0.8 shows that the value passed through the
    // service.
    service->updateProcessingConfig({true, 0.8F});
    EXPECT_FLOAT_EQ(detector->threshold(), 0.8F);
    EXPECT_TRUE(service->isRecognizerReady());
    m_recognizer->unload();
    EXPECT_FALSE(service->isRecognizerReady());
}

// The dictation controller's settings reach the real post-processor through the service; a
// text processor of another type takes none of them.
TEST_F(SpeechRecognitionServiceTest, TextProcessorSettingsReachThePostProcessor)
{
    ServiceDependencies d = deps(false, false);
    d.textProcessor = std::make_shared<TextPostProcessor>();
    auto service = makeService(std::move(d));
    service->updateProcessingConfig({false, 0.5F});
    VoiceCommand question;
    question.phrases = {"как дела"};
    question.output = "?";
    service->setVoiceCommands({question});
    TextPostProcessorOptions noCommands;
    noCommands.enableVoiceCommands = false;

    // The expected texts come from a separate processor given the same settings, so the test does
    // not have to repeat the formatting rules of TextPostProcessor.
    TextPostProcessor reference;
    reference.setVoiceCommands({question});
    const std::string withCommand = reference.process(kSyntheticText).text;
    reference.setOptions(noCommands);
    const std::string withoutCommands = reference.process(kSyntheticText).text;
    // If both texts were equal, the two comparisons below would pass even when the settings never
    // arrived.
    ASSERT_NE(withCommand, withoutCommands);

    const std::vector<float> samples = test::sine(220.0, 0.3, 2.0, 16000);
    recognize(*service, recording(samples, 16000, 1));
    ASSERT_TRUE(m_outcome.waitForOutcomes(1));
    // Changed only after the first outcome is in, so that the first run cannot pick up the new
    // options. The commands stay registered; the option alone has to switch them off.
    service->setTextProcessorOptions(noCommands);
    service->setSpellChecker(nullptr);
    recognize(*service, recording(samples, 16000, 1));
    ASSERT_TRUE(m_outcome.waitForOutcomes(2));
    ASSERT_EQ(m_outcome.results.size(), 2U);
    EXPECT_EQ(m_outcome.results[0].second.text, withCommand);
    EXPECT_EQ(m_outcome.results[1].second.text, withoutCommands);

    auto other = makeService(deps(false, true));
    other->setTextProcessorOptions(noCommands);
    other->setVoiceCommands({question});
    other->setSpellChecker(nullptr);
    EXPECT_EQ(other->state(), State::Idle);
}

TEST_F(SpeechRecognitionServiceTest, WithoutDetectionTheRecognizersResultPassesUnchanged)
{
    auto service = makeService(deps(true, false));
    // A detector is present, so it is this setting, not a missing dependency, that keeps detection
    // out of the run.
    service->updateProcessingConfig({false, 0.5F});
    const std::vector<float> samples = test::sine(220.0, 0.3, 2.0, 16000);
    recognize(*service, recording(samples, 16000, 1));
    ASSERT_TRUE(m_outcome.waitForOutcomes(1));
    ASSERT_EQ(m_outcome.results.size(), 1U);
    const auto& [result, processed] = m_outcome.results.front();
    // Repeats the service's steps by hand, normalizing to 16 kHz and then recognizing, to get the
    // result that should come through unchanged.
    const RecognitionResult direct =
        m_recognizer->recognize(AudioProcessor(16000).process(recording(samples, 16000, 1)).audio);
    RecognitionResult expected = direct;
    // The engine's running time differs between two runs, so it is copied over before the results
    // are compared as a whole.
    expected.engineMs = result.engineMs;
    EXPECT_EQ(result, expected);
    EXPECT_TRUE(result.success);
    EXPECT_FALSE(result.vadApplied);
    EXPECT_EQ(processed.text, kSyntheticText);
    EXPECT_FALSE(processed.modified);
    // A run without chunks reports no progress, and with no text processor the transcript is
    // delivered as it is, marked as not modified.
    EXPECT_TRUE(m_outcome.progress.empty());
    EXPECT_EQ(service->state(), State::Idle);
}

TEST_F(SpeechRecognitionServiceTest, TenSecondsOfSpeechAt48kHzStereo)
{
    const auto& speech = test::tenSecondsOfSpeechAt48kHzStereo();
    if (speech.empty())
        GTEST_FAIL() << "espeak-ng is not available";
    auto service = makeService(deps());
    recognize(*service, recording(speech, 48000, 2));
    ASSERT_TRUE(m_outcome.waitForOutcomes(1));
    // If an error came instead of a result, the wait above still succeeds, so its message is
    // printed here to show why the result is missing.
    ASSERT_EQ(m_outcome.results.size(), 1U)
        << (m_outcome.errors.empty() ? "" : m_outcome.errors[0].message);
    const auto& [result, processed] = m_outcome.results.front();
    // Ten seconds of speech fit in one chunk: the recognizer's result, with chunk times.
    EXPECT_TRUE(result.success) << result.error;
    EXPECT_EQ(result.text, kSyntheticText);
    EXPECT_EQ(result.words.size(), 4U);
    EXPECT_FALSE(result.vadApplied);
    EXPECT_EQ(processed.text, "Привет мир как дела.");
    EXPECT_TRUE(processed.modified);
    EXPECT_TRUE(m_outcome.progress.empty());
    EXPECT_EQ(service->state(), State::Idle);
}

// Four rounds of the ten seconds: more kept speech than one chunk holds.
RawAudioRecording longRecording()
{
    // Uses Float32 samples where the fixture's helper uses Int16, so the chunked runs also cover
    // the other sample format.
    return test::makeRecording(test::roundsOfSpeechAt48kHzStereo(4), AudioSampleFormat::Float32,
                               48000, 2);
}

TEST_F(SpeechRecognitionServiceTest, ALongRecordingIsRecognisedInChunksWithProgress)
{
    const auto& speech = test::tenSecondsOfSpeechAt48kHzStereo();
    if (speech.empty())
        GTEST_FAIL() << "espeak-ng is not available";
    auto service = makeService(deps());
    recognize(*service, longRecording());
    ASSERT_TRUE(m_outcome.waitForOutcomes(1));
    ASSERT_EQ(m_outcome.results.size(), 1U);
    const auto& [result, processed] = m_outcome.results.front();
    // At least two reports are required, since otherwise the loop and the joined text below would
    // not show any chunking. The exact number is left open and read from the reports: with 3
    // chunks they must be (1, 3), (2, 3), (3, 3).
    ASSERT_GE(m_outcome.progress.size(), 2U);
    const std::size_t chunks = m_outcome.progress.size();
    for (std::size_t i = 0; i < chunks; ++i)
        EXPECT_EQ(m_outcome.progress[i], std::make_pair(i + 1, chunks));
    // Each chunk says the model's phrase; adjacent chunks share no words in time, so the
    // transcripts are joined plainly.
    std::string expected = kSyntheticText;
    for (std::size_t i = 1; i < chunks; ++i)
        expected += std::string(" ") + kSyntheticText;
    EXPECT_TRUE(result.success) << result.error;
    EXPECT_EQ(result.text, expected);
    EXPECT_TRUE(result.vadApplied);
    EXPECT_TRUE(result.hasWordTimestamps);
    // The merged result says that timestamps were available but does not carry the words
    // themselves, unlike the single-chunk result, which keeps its 4 words.
    EXPECT_TRUE(result.words.empty());
    EXPECT_EQ(result.modelId, "tv-neural-asr-int8");
    // substr(2) drops the two bytes of the first Cyrillic letter, matching the replacement done in
    // SentenceCase.
    EXPECT_EQ(processed.text, "П" + expected.substr(2) + ".");
}

// Cuts the recording where a test says: each cut is a [start, end) sample range of the input.
class ScriptedDetector final : public IVoiceActivityDetector
{
public:
    // Cuts are used without a check, so a test must give start <= end and stay within the length
    // of the normalized audio.
    explicit ScriptedDetector(std::vector<std::pair<std::size_t, std::size_t>> cuts)
        : m_cuts(std::move(cuts))
    {}
    VadResult detect(const AudioBuffer& input) override
    {
        VadResult result;
        result.hasSpeech = true;
        for (auto [start, end] : m_cuts) {
            AudioBuffer chunk{
                {input.samples.begin() + long(start), input.samples.begin() + long(end)},
                input.sampleRate};
            // The three vectors are parallel: entry i of each describes chunk i, so they must grow
            // together. The cut {16000, 48000} gives one span that maps local samples 0..32000 to
            // source samples 16000..48000.
            result.chunkSpans.push_back({{0, end - start, start, end}});
            result.chunkOverlapsPrevious.push_back(false);
            result.chunks.push_back(std::move(chunk));
        }
        return result;
    }
    void setThreshold(float) override {}
    float threshold() const override { return 0.5F; }

private:
    std::vector<std::pair<std::size_t, std::size_t>> m_cuts;
};

TEST_F(SpeechRecognitionServiceTest, AChunkWithoutTextIsSkippedInTheMerge)
{
    // 0.05 s is too short for the model's first word; the second chunk says the phrase.
    ServiceDependencies d = deps(true, false);
    // The recording is 3 s of mono at 16 kHz, 48000 samples, so the second cut ends exactly at its
    // end. The first cut holds 800 samples, which is 800 / 16000 = 0.05 s.
    d.voiceActivityDetector = std::make_shared<ScriptedDetector>(
        std::vector<std::pair<std::size_t, std::size_t>>{{0, 800}, {16000, 48000}});
    auto service = makeService(std::move(d));
    recognize(*service, recording(test::sine(220.0, 0.3, 3.0, 16000), 16000, 1));
    ASSERT_TRUE(m_outcome.waitForOutcomes(1));
    ASSERT_EQ(m_outcome.results.size(), 1U);
    const RecognitionResult& result = m_outcome.results.front().first;
    EXPECT_TRUE(result.success) << result.error;
    EXPECT_EQ(result.text, kSyntheticText);
    EXPECT_TRUE(result.vadApplied);
    // The chunk without text still counts as done, so progress reaches the total although only one
    // chunk adds to the transcript.
    EXPECT_EQ(m_outcome.progress,
              (std::vector<std::pair<std::size_t, std::size_t>>{{1, 2}, {2, 2}}));
}

TEST_F(SpeechRecognitionServiceTest, CancelMidWayDeliversNothingAndTheNextRecordingRuns)
{
    const auto& speech = test::tenSecondsOfSpeechAt48kHzStereo();
    if (speech.empty())
        GTEST_FAIL() << "espeak-ng is not available";
    auto service = makeService(deps());
    // The first recording is cancelled from inside its first progress report, between chunks,
    // and held there until a second recording has gone all the way through.
    std::mutex gate;
    std::condition_variable gateChanged;
    bool cancelled = false;
    // Runs on the thread of the first recording and blocks it between chunks. The second recording
    // has to complete meanwhile, so the executor must be able to run two tasks at once.
    m_outcome.onProgress = [&](std::size_t done) {
        if (done != 1)
            return;
        {
            std::lock_guard lock(gate);
            // Guards against cancelling twice: a later report with done equal to 1 would otherwise
            // stop the second recording.
            if (cancelled)
                return;
            service->cancel();
            cancelled = true;
        }
        // Signalled after the lock is released, and the long wait that follows is also outside it;
        // holding the gate there would keep the test thread from ever seeing the flag.
        gateChanged.notify_all();
        m_outcome.waitForOutcomes(1);
    };
    recognize(*service, longRecording());
    {
        std::unique_lock lock(gate);
        // The predicate covers a cancellation that happened before this wait began, and the time
        // limit turns a missing progress report into a failure instead of a hang.
        ASSERT_TRUE(gateChanged.wait_for(lock, 120s, [&] { return cancelled; }));
    }
    // Cancelling frees the service at once, while the first run is still held in its callback.
    // That is what lets the next recording begin here.
    EXPECT_EQ(service->state(), State::Idle);
    recognize(*service, recording(test::sine(220.0, 0.3, 2.0, 16000), 16000, 1));
    ASSERT_TRUE(m_outcome.waitForOutcomes(1));
    // Let the cancelled run end before looking: its chunks complete but reach no callback.
    service.reset();
    ASSERT_EQ(m_outcome.results.size(), 1U);
    EXPECT_EQ(m_outcome.results.front().first.text, kSyntheticText);
    EXPECT_TRUE(m_outcome.errors.empty());
    // Only the report that cancelled: the rest of the first run is silent, and the second
    // recording is a single chunk without progress.
    EXPECT_EQ(m_outcome.progress.size(), 1U);
}

// Each block has its own Outcome and service, so one case's errors do not appear in the next. The
// Outcome is declared first and so is destroyed after the service that reports to it.
TEST_F(SpeechRecognitionServiceTest, PipelineFailuresAndSilence)
{
    const RawAudioRecording twoSeconds = recording(test::sine(220.0, 0.3, 2.0, 16000), 16000, 1);
    {
        SCOPED_TRACE("no audio processor");
        ServiceDependencies d = deps();
        // Initialization accepts a missing audio processor, as only the recognizer and the
        // executor are required; the error appears when a recording is run.
        d.audioProcessor = nullptr;
        Outcome outcome;
        SpeechRecognitionService service;
        outcome.attach(service);
        ASSERT_TRUE(service.initialize(d));
        recognize(service, twoSeconds);
        ASSERT_TRUE(outcome.waitForOutcomes(1));
        EXPECT_EQ(outcome.errors,
                  (std::vector<ServiceError>{
                      {ServiceErrorCode::AudioProcessingFailed, "No audio processor available"}}));
    }
    {
        SCOPED_TRACE("recording the processor refuses");
        Outcome outcome;
        SpeechRecognitionService service;
        outcome.attach(service);
        ASSERT_TRUE(service.initialize(deps()));
        RawAudioRecording misaligned = twoSeconds;
        // The data is not empty, so recognizeRecording accepts it and the failure comes later,
        // when the processor returns an empty buffer.
        misaligned.data.pop_back();
        recognize(service, misaligned);
        ASSERT_TRUE(outcome.waitForOutcomes(1));
        EXPECT_EQ(outcome.errors,
                  (std::vector<ServiceError>{{ServiceErrorCode::AudioProcessingFailed,
                                              "Audio normalization produced empty buffer"}}));
    }
    {
        SCOPED_TRACE("digital silence");
        Outcome outcome;
        SpeechRecognitionService service;
        outcome.attach(service);
        ASSERT_TRUE(service.initialize(deps()));
        // Two seconds of zeros, 32000 samples at 16 kHz. Silence counts as a success with
        // detection applied and no text, not as an error.
        recognize(service, recording(std::vector<float>(32000, 0.0F), 16000, 1));
        ASSERT_TRUE(outcome.waitForOutcomes(1));
        ASSERT_EQ(outcome.results.size(), 1U);
        RecognitionResult none;
        none.success = true;
        none.vadApplied = true;
        EXPECT_EQ(outcome.results.front().first, none);
        // SentenceCase would have turned an empty transcript into ".", so the empty text shows
        // that it was not run.
        EXPECT_EQ(outcome.results.front().second.text, "");
        EXPECT_EQ(service.state(), State::Idle);
    }
    {
        SCOPED_TRACE("model unloaded");
        Outcome outcome;
        SpeechRecognitionService service;
        outcome.attach(service);
        ASSERT_TRUE(service.initialize(deps()));
        // Kept in the last block because the recognizer is shared: unloading it earlier would make
        // the cases after it fail. It is done after initialize so that the readiness check at
        // recognition time is the one tested.
        m_recognizer->unload();
        recognize(service, twoSeconds);
        ASSERT_TRUE(outcome.waitForOutcomes(1));
        EXPECT_EQ(outcome.errors,
                  (std::vector<ServiceError>{{ServiceErrorCode::RecognizerUnavailable,
                                              "Recognizer not ready at recognition time"}}));
        EXPECT_EQ(service.state(), State::Idle);
    }
}

class ThrowingTextProcessor final : public ITextProcessor
{
public:
    // Throws after recognition has succeeded, so the exception starts inside the run on the
    // executor and not in the caller of recognizeRecording.
    ProcessedText process(const std::string&) override { throw std::runtime_error("broken"); }
    std::string name() const override { return "Throwing"; }
    void scheduleDictionaryUpdate(const std::vector<std::string>&) override {}
    void setDictionaryCachePath(std::string) override {}
};

TEST_F(SpeechRecognitionServiceTest, ARunThatThrowsLeavesTheServiceIdleForTheNextRecording)
{
    ServiceDependencies d = deps(false, false);
    d.textProcessor = std::make_shared<ThrowingTextProcessor>();
    auto service = makeService(std::move(d));
    recognize(*service, recording(test::sine(220.0, 0.3, 2.0, 16000), 16000, 1));
    // Polls the state instead of waiting for an outcome, as what is tested is the return to Idle
    // with no result delivered.
    ASSERT_TRUE(test::waitUntil([&] { return service->state() == State::Idle; }, 120000));
    EXPECT_TRUE(m_outcome.results.empty());
    service->beginRecording();
    EXPECT_EQ(service->state(), State::Recording);
}

// Times are turned into sample positions, moved by the span that holds them, and turned back. The
// second word starts at 0.07 s, local sample 1120, which is 120 into the second stretch and so
// 9120 in the recording.
TEST(RecognitionPipelineTest, WordTimesFollowTheChunkSpansBackToTheRecording)
{
    // A chunk of two stretches: local 0..1000 from 5000..6000, local 1000..2000 from 9000..10000.
    const std::vector<SourceSpan> spans{{0, 1000, 5000, 6000}, {1000, 2000, 9000, 10000}};
    const std::vector<WordTimestamp> words{
        {"первое", 0.0F, 0.05F},    // inside the first stretch
        {"второе", 0.07F, 0.1F},    // inside the second
        {"точка", 0.0625F, 0.0625F} // zero length after mapping: ends one sample later
    };
    const auto mapped = mapWordsToSource(words, spans, 16000);
    ASSERT_EQ(mapped.size(), 3U);
    EXPECT_NEAR(mapped[0].start, 5000 / 16000.0, 1e-6);
    EXPECT_NEAR(mapped[0].end, 5800 / 16000.0, 1e-6);
    EXPECT_NEAR(mapped[1].start, 9120 / 16000.0, 1e-6);
    EXPECT_NEAR(mapped[1].end, 9600 / 16000.0, 1e-6);
    // 0.0625 s is local sample 1000, the border of both stretches. The expected value is 6000, the
    // end of the first, and not 9000, the start of the second. Both ends of the word land there,
    // so its end is moved to 6001.
    EXPECT_NEAR(mapped[2].start, 5000 / 16000.0 + 1000 / 16000.0, 1e-6);
    EXPECT_NEAR(mapped[2].end, mapped[2].start + 1 / 16000.0, 1e-6);
    // Past the last stretch a position maps to its end; without spans nothing changes.
    EXPECT_NEAR(mapWordsToSource({{"x", 0.2F, 0.3F}}, spans, 16000)[0].start, 10000 / 16000.0,
                1e-6);
    EXPECT_EQ(mapWordsToSource(words, {}, 16000), words);
}

} // namespace
} // namespace tolvin::speech
