// A dictation end to end below the coordinator: a microphone of winsim plays espeak-ng speech at
// 48 kHz stereo into WinAudioCapture, and the recording goes through the recognition service
// with the real normaliser, detector and recognizer (the synthetic model).
#include "app/StdThreadTaskExecutor.h"
#include "platform/windows/WinAudioCapture.h"
#include "speech/SpeechRecognitionService.h"
#include "speech/engine/BatchRecognizer.h"
#include "support/SpeechModel.h"
#include "support/SpeechRecordings.h"
#include "support/TestEnvironment.h"

#include <winsim/audio.h>
#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tolvin::speech {
namespace {

using namespace std::chrono_literals;

class DictationCaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::speechEngineAvailable())
            GTEST_SKIP() << "synthetic speech model or sherpa-onnx runtime not built";
        if (test::tenSecondsOfSpeechAt48kHzStereo().empty())
            GTEST_SKIP() << "espeak-ng is not available";
        winsim::resetDesktop();
        winsim::setClockMode(winsim::ClockMode::Manual);
        auto recognizer = std::make_shared<BatchRecognizer>(test::sherpaLibraryDir());
        ASSERT_EQ(
            recognizer->initialize(ModelProfile::builtinDefault(), test::speechModelDir(), {}).code,
            ModelLoadCode::Ok);
        ServiceDependencies deps;
        deps.recognizer = recognizer;
        deps.audioProcessor = std::make_shared<AudioProcessor>(16000);
        deps.voiceActivityDetector = std::make_shared<VoiceActivityDetector>(0.5F, 30);
        deps.executor = std::make_shared<StdThreadTaskExecutor>();
        ASSERT_TRUE(m_service.initialize(deps));
        m_service.setResultCallback([this](const RecognitionResult& r, const ProcessedText&) {
            std::lock_guard lock(m_mutex);
            m_results.push_back(r);
            m_changed.notify_all();
        });
        m_service.setErrorCallback([this](const ServiceError& e) {
            std::lock_guard lock(m_mutex);
            m_errors.push_back(e);
            m_changed.notify_all();
        });
        m_service.setProgressCallback([this](std::size_t done, std::size_t total) {
            {
                std::lock_guard lock(m_mutex);
                m_progress.emplace_back(done, total);
            }
            if (m_onProgress)
                m_onProgress(done);
        });
        ASSERT_TRUE(m_capture.initialize());
    }

    void TearDown() override
    {
        m_capture.shutdown();
        winsim::resetDesktop();
    }

    // Plays `interleaved` (48 kHz stereo) through a 16-bit microphone and records all of it.
    RawAudioRecording capture(const std::vector<float>& interleaved)
    {
        winsim::CaptureEndpoint mic;
        mic.id = u"mic";
        mic.name = u"Microphone";
        mic.defaultCommunications = true;
        mic.mixFormat = winsim::captureFormat(WAVE_FORMAT_PCM, 2, 48000, 16);
        mic.source = test::encodeSamples(interleaved, AudioSampleFormat::Int16);
        winsim::addCaptureEndpoint(std::move(mic));
        EXPECT_TRUE(m_capture.start());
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

    bool waitForOutcomes(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 120s,
                                  [&] { return m_results.size() + m_errors.size() >= count; });
    }

    WinAudioCapture m_capture;
    SpeechRecognitionService m_service;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<RecognitionResult> m_results;
    std::vector<ServiceError> m_errors;
    std::vector<std::pair<std::size_t, std::size_t>> m_progress;
    std::function<void(std::size_t)> m_onProgress;
};

TEST_F(DictationCaptureTest, TenSecondsFromTheMicrophoneAreOneChunk)
{
    const RawAudioRecording recording = capture(test::tenSecondsOfSpeechAt48kHzStereo());
    EXPECT_EQ(recording.sampleRate, 48000U);
    EXPECT_EQ(recording.channels, 2U);
    EXPECT_EQ(recording.format, AudioSampleFormat::Int16);
    EXPECT_NEAR(static_cast<double>(recording.data.size()) / (48000 * 2 * 2), 10.0, 0.01);
    recognize(recording);
    ASSERT_TRUE(waitForOutcomes(1));
    ASSERT_EQ(m_results.size(), 1U);
    EXPECT_TRUE(m_results[0].success) << m_results[0].error;
    EXPECT_EQ(m_results[0].text, test::kSyntheticText);
    EXPECT_EQ(m_results[0].words.size(), 4U);
    EXPECT_TRUE(m_progress.empty());
}

TEST_F(DictationCaptureTest, AFortyEightSecondDictationInChunksWithProgressAndACancel)
{
    const RawAudioRecording recording = capture(test::roundsOfSpeechAt48kHzStereo(4));

    // First run: cancelled at its first progress report; it delivers nothing more.
    std::atomic<bool> cancelled{false};
    m_onProgress = [this, &cancelled](std::size_t) {
        if (!cancelled.exchange(true))
            m_service.cancel();
    };
    recognize(recording);
    ASSERT_TRUE(test::waitUntil(
        [this] {
            std::lock_guard lock(m_mutex);
            return !m_progress.empty();
        },
        120000));
    ASSERT_TRUE(test::waitUntil(
        [this] { return m_service.state() == SpeechRecognitionService::State::Idle; }, 120000));
    {
        std::lock_guard lock(m_mutex);
        EXPECT_EQ(m_progress.size(), 1U);
        m_progress.clear();
    }

    // Second run of the same recording: every chunk reported, the transcripts merged.
    recognize(recording);
    ASSERT_TRUE(waitForOutcomes(1));
    ASSERT_EQ(m_results.size(), 1U);
    EXPECT_TRUE(m_errors.empty());
    const std::size_t chunks = m_progress.size();
    ASSERT_GE(chunks, 2U);
    for (std::size_t i = 0; i < chunks; ++i)
        EXPECT_EQ(m_progress[i], std::make_pair(i + 1, chunks));
    std::string expected = test::kSyntheticText;
    for (std::size_t i = 1; i < chunks; ++i)
        expected += std::string(" ") + test::kSyntheticText;
    EXPECT_TRUE(m_results[0].success) << m_results[0].error;
    EXPECT_TRUE(m_results[0].vadApplied);
    EXPECT_EQ(m_results[0].text, expected);
}

} // namespace
} // namespace tolvin::speech
