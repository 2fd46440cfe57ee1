// A dictation end to end below the coordinator: a microphone of winsim plays espeak-ng speech at
// 48 kHz stereo into WinAudioCapture, and the recording goes through the recognition service
// with the real normaliser, detector and recognizer (the synthetic model).
#include "ServiceOutcome.h"
#include "core/StdThreadTaskExecutor.h"
#include "platform/windows/WinAudioCapture.h"
#include "speech/SpeechRecognitionService.h"
#include "speech/engine/BatchRecognizer.h"
#include "support/SpeechModel.h"
#include "support/SpeechRecordings.h"
#include "support/TestEnvironment.h"
#include "support/WinsimMicrophone.h"

#include <winsim/audio.h>
#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace tolvin::speech {
namespace {

using namespace std::chrono_literals;

// Carries the whole path from the simulated microphone through the capture object to the service,
// whose callbacks fill m_outcome. Tests submit a recording with recognize() and then wait on
// m_outcome.
class DictationCaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A missing model, runtime or synthesizer is a failure and not a skip. A fatal failure in
        // SetUp also keeps the test body from running.
        if (!test::speechEngineAvailable())
            GTEST_FAIL() << "synthetic speech model or sherpa-onnx runtime not built";
        if (test::tenSecondsOfSpeechAt48kHzStereo().empty())
            GTEST_FAIL() << "espeak-ng is not available";
        winsim::resetDesktop();
        winsim::setClockMode(winsim::ClockMode::Manual);
        auto recognizer = std::make_shared<BatchRecognizer>(test::sherpaLibraryDir());
        // The model is loaded before the recognizer is handed to the service, so a loading problem
        // shows here and not as a failed recognition later.
        ASSERT_EQ(
            recognizer->initialize(ModelProfile::builtinDefault(), test::speechModelDir(), {}).code,
            ModelLoadCode::Ok);
        ServiceDependencies deps;
        deps.recognizer = recognizer;
        deps.audioProcessor = std::make_shared<AudioProcessor>(16000);
        deps.voiceActivityDetector = std::make_shared<VoiceActivityDetector>(0.5F, 30);
        deps.executor = std::make_shared<StdThreadTaskExecutor>();
        ASSERT_TRUE(m_service.initialize(deps));
        m_outcome.attach(m_service);
        ASSERT_TRUE(m_capture.initialize());
    }

    void TearDown() override
    {
        // Capture is shut down while the simulated desktop with its audio device still exists.
        m_capture.shutdown();
        winsim::resetDesktop();
    }

    // Plays `interleaved` (48 kHz stereo) through a 16-bit microphone and records all of it.
    RawAudioRecording capture(const std::vector<float>& interleaved)
    {
        // The microphone must exist before start(), which opens it.
        test::addStereoMicrophone(interleaved);
        EXPECT_TRUE(m_capture.start());
        // Stopping before the source has finished would cut off the end of the recording. The
        // checks are EXPECT because ASSERT can be used only in functions returning void.
        EXPECT_TRUE(
            test::waitUntil([] { return winsim::captureStats(u"mic").sourceFinished; }, 120000));
        auto recording = m_capture.stop();
        EXPECT_TRUE(recording.has_value());
        return recording.value_or(RawAudioRecording{});
    }

    void recognize(const RawAudioRecording& recording)
    {
        m_service.beginRecording();
        m_service.recognizeRecording(recording);
    }

    WinAudioCapture m_capture;
    SpeechRecognitionService m_service;
    Outcome m_outcome;
};

TEST_F(DictationCaptureTest, TenSecondsFromTheMicrophoneAreOneChunk)
{
    const RawAudioRecording recording = capture(test::tenSecondsOfSpeechAt48kHzStereo());
    EXPECT_EQ(recording.sampleRate, 48000U);
    EXPECT_EQ(recording.channels, 2U);
    EXPECT_EQ(recording.format, AudioSampleFormat::Int16);
    // One second is 48000 frames * 2 channels * 2 bytes = 192,000 bytes, so ten seconds are
    // 1,920,000 bytes, and the tolerance is 1,920 bytes.
    EXPECT_NEAR(static_cast<double>(recording.data.size()) / (48000 * 2 * 2), 10.0, 0.01);
    recognize(recording);
    ASSERT_TRUE(m_outcome.waitForOutcomes(1));
    ASSERT_EQ(m_outcome.results.size(), 1U);
    EXPECT_TRUE(m_outcome.results[0].first.success) << m_outcome.results[0].first.error;
    EXPECT_EQ(m_outcome.results[0].first.text, test::kSyntheticText);
    EXPECT_EQ(m_outcome.results[0].first.words.size(), 4U);
    // A recording that fits into one chunk reports no progress at all.
    EXPECT_TRUE(m_outcome.progress.empty());
}

TEST_F(DictationCaptureTest, AFortyEightSecondDictationInChunksWithProgressAndACancel)
{
    const RawAudioRecording recording = capture(test::roundsOfSpeechAt48kHzStereo(4));

    // First run: cancelled at its first progress report; it delivers nothing more.
    std::atomic<bool> cancelled{false};
    m_outcome.onProgress = [this, &cancelled](std::size_t) {
        // exchange() returns the old value, so only the first report cancels and the second run
        // passes through untouched. Outcome calls this handler after releasing its mutex, so
        // cancel() does not run under that lock.
        if (!cancelled.exchange(true))
            m_service.cancel();
    };
    recognize(recording);
    ASSERT_TRUE(test::waitUntil(
        [this] {
            std::lock_guard lock(m_outcome.mutex);
            return !m_outcome.progress.empty();
        },
        120000));
    // The recorded progress shows that the first run had reached its chunks, and Idle shows that
    // the cancel has finished. Only then may the same service take the second run.
    ASSERT_TRUE(test::waitUntil(
        [this] { return m_service.state() == SpeechRecognitionService::State::Idle; }, 120000));
    {
        std::lock_guard lock(m_outcome.mutex);
        EXPECT_EQ(m_outcome.progress.size(), 1U);
        // Cleared so that the entries counted below belong to the second run alone.
        m_outcome.progress.clear();
    }

    // Second run of the same recording: every chunk reported, the transcripts merged.
    recognize(recording);
    ASSERT_TRUE(m_outcome.waitForOutcomes(1));
    // Results and errors were not cleared between the runs, so one result and no errors also prove
    // that the cancelled run delivered neither.
    ASSERT_EQ(m_outcome.results.size(), 1U);
    EXPECT_TRUE(m_outcome.errors.empty());
    const std::size_t chunks = m_outcome.progress.size();
    ASSERT_GE(chunks, 2U);
    for (std::size_t i = 0; i < chunks; ++i)
        EXPECT_EQ(m_outcome.progress[i], std::make_pair(i + 1, chunks));
    // The synthetic model yields the same text for every chunk, so three chunks, for example, give
    // it three times with single spaces between.
    std::string expected = test::kSyntheticText;
    for (std::size_t i = 1; i < chunks; ++i)
        expected += std::string(" ") + test::kSyntheticText;
    EXPECT_TRUE(m_outcome.results[0].first.success) << m_outcome.results[0].first.error;
    EXPECT_TRUE(m_outcome.results[0].first.vadApplied);
    EXPECT_EQ(m_outcome.results[0].first.text, expected);
}

} // namespace
} // namespace tolvin::speech
