// Dictation end to end on winsim: a scripted microphone plays espeak-ng speech into
// WinAudioCapture, the real recognizer (synthetic model) recognises it, the replacement executor
// pastes the text into a simulated edit control on the clipboard worker, and the history keeps
// the entry with its audio. Timers run on a hand-driven clock.
#include "speech/dictation/SpeechCoordinator.h"

#include "core/ClipboardWorker.h"
#include "core/ExclusionService.h"
#include "core/SoundPlayer.h"
#include "core/StdThreadTaskExecutor.h"
#include "cloud/CloudFixture.h"
#include "cloud/OpenAIService.h"
#include "cloud/PromptProcessor.h"
#include "dictionary/ReplacementExecutor.h"
#include "platform/windows/ClipboardProcessor.h"
#include "platform/windows/WinAudioCapture.h"
#include "platform/windows/WinContextValidator.h"
#include "platform/windows/WinTextInjector.h"
#include "speech/SpeechRecognitionService.h"
#include "speech/engine/BatchRecognizer.h"
#include "speech/post/TextPostProcessor.h"
#include "support/AudioSamples.h"
#include "support/FakeSoundBackend.h"
#include "support/ManualSpeechClock.h"
#include "support/SpeechModel.h"
#include "support/SpeechRecordings.h"
#include "support/TestEnvironment.h"
#include "support/WavBuilder.h"
#include "support/WinsimMicrophone.h"

#include <winsim/audio.h>
#include <winsim/desktop.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tolvin::speech {
namespace {

using namespace std::chrono_literals;
using Phase = SpeechCoordinatorPhase;

// What the synthetic model says, as the post-processor writes it.
const std::u16string kWritten = u"Привет мир, как дела.";

std::wstring wide(const QString& text)
{
    return text.toStdWString();
}

// The capture of the bundle, with a stop that can be made to throw.
class ThrowingStopCapture final : public IAudioCapture
{
public:
    explicit ThrowingStopCapture(IAudioCapture& real) : m_real(real) {}
    bool initialize() override { return m_real.initialize(); }
    bool start() override { return m_real.start(); }
    std::optional<RawAudioRecording> stop() override
    {
        if (throwOnStop)
            throw std::runtime_error("device gone");
        return m_real.stop();
    }
    void shutdown() override { m_real.shutdown(); }
    std::vector<AudioDeviceInfo> enumerateDevices() override { return m_real.enumerateDevices(); }
    std::optional<AudioDeviceInfo> selectedDevice() override { return m_real.selectedDevice(); }
    bool selectDevice(const std::string& id) override { return m_real.selectDevice(id); }
    bool isCapturing() const override { return m_real.isCapturing(); }
    void setRecordingCallback(RecordingCallback c) override { m_real.setRecordingCallback(c); }
    void setLevelCallback(LevelCallback c) override { m_real.setLevelCallback(c); }
    void setErrorCallback(ErrorCallback c) override { m_real.setErrorCallback(c); }
    void setAuxCallback(AuxCallback c) override { m_real.setAuxCallback(c); }

    std::atomic<bool> throwOnStop{false};

private:
    IAudioCapture& m_real;
};

class SpeechCoordinatorTest : public test::CloudFixture
{
protected:
    void SetUp() override
    {
        CloudFixture::SetUp();
        if (!test::speechEngineAvailable())
            GTEST_FAIL() << "synthetic speech model or sherpa-onnx runtime not built";
        if (test::tenSecondsOfSpeechAt48kHzStereo().empty())
            GTEST_FAIL() << "espeak-ng is not available";
        QSettings().clear();
        winsim::resetDesktop();
        winsim::setClockMode(winsim::ClockMode::Manual);
        program = winsim::startProgram(u"C:\\Windows\\notepad.exe");
        other = winsim::startProgram(u"C:\\Program Files\\Other\\other.exe");
        edit = winsim::createEditControl(winsim::createWindow(program, u"Notepad", u"Notepad"),
                                         winsim::EditOptions{});
        winsim::setForegroundWindow(edit);
        ASSERT_TRUE(winsim::setClipboardText(other, u"мой текст"));
        exclusions.setActiveProgram("C:\\Windows\\notepad.exe");

        // Cue n is a WAV of n + 1 samples, so the played images tell the cues apart.
        const QString sounds = test::testFolders().root + QStringLiteral("/Sounds");
        QDir().mkpath(sounds);
        SoundPlayer names;
        for (int id = 0; id < 10; ++id) {
            const QString path = QString::fromStdWString(names.soundFilePath(id));
            QFile cue(sounds + "/" + QFileInfo(path).fileName());
            ASSERT_TRUE(cue.open(QIODevice::WriteOnly));
            const auto wav = test::wav16(std::vector<std::int16_t>(std::size_t(id) + 1, 1000));
            cue.write(reinterpret_cast<const char*>(wav.data()), qint64(wav.size()));
        }
        player = std::make_unique<SoundPlayer>(wide(sounds),
                                               [this] { return clockNs += 1'000'000'000; });
        player->setBackend(&sound);

        executor->setTextInjector(std::make_shared<WinTextInjector>());
        executor->setClipboard(std::make_shared<ClipboardProcessor>());
        executor->setClipboardRestoreDelay(20ms);
        app::startClipboardWorkerThread();

        recognizer = std::make_shared<BatchRecognizer>(test::sherpaLibraryDir());
        ASSERT_EQ(
            recognizer->initialize(ModelProfile::builtinDefault(), test::speechModelDir(), {}).code,
            ModelLoadCode::Ok);
        ServiceDependencies deps;
        deps.recognizer = recognizer;
        deps.audioProcessor = std::make_shared<AudioProcessor>(16000);
        deps.voiceActivityDetector = std::make_shared<VoiceActivityDetector>(0.5F, 30);
        deps.textProcessor = std::make_shared<TextPostProcessor>();
        deps.executor = std::make_shared<StdThreadTaskExecutor>();
        ASSERT_TRUE(recognition.initialize(deps));

        history = SpeechHistoryStore(std::filesystem::path(
            QString(test::appDataDir() + "/Tolvin/speech_history.json").toStdString()));
        history.clearAll();
        chat =
            std::make_unique<OpenAIService>(&authed, &connectivity, nullptr, service.baseUrlUtf8());
        prompts = std::make_shared<PromptProcessor>(std::make_shared<ClipboardProcessor>(),
                                                    &validator, *chat, nullptr);
        clock = std::make_shared<test::ManualSpeechClock>();
        coordinator = std::make_unique<SpeechCoordinator>(
            capture, recognition, SpeechCoordinator::EngineVersionSource{}, exclusions, executor,
            player.get(), history, nullptr, clock);
        QObject::connect(coordinator.get(), &SpeechCoordinator::diagnostic,
                         [this](const QString& m) { diagnostics << m; });
        QObject::connect(coordinator.get(), &SpeechCoordinator::phaseChanged,
                         [this](Phase p) { phases.push_back(p); });
        QObject::connect(coordinator.get(), &SpeechCoordinator::historyItemAdded,
                         [this](const SpeechHistoryItem& i) { added.push_back(i); });
    }

    void TearDown() override
    {
        coordinator.reset();
        CloudFixture::TearDown();
        app::stopClipboardWorkerThread();
        capture.shutdown();
        winsim::resetDesktop();
    }

    static void addMicrophone(const std::vector<float>& interleaved)
    {
        test::addStereoMicrophone(interleaved);
    }
    void addSilentMicrophone() { addMicrophone(std::vector<float>(48000 * 2, 0.0F)); }

    std::vector<int> cues() const
    {
        std::vector<int> out;
        for (const auto& p : sound.played())
            out.push_back(int((p.image.size() - 44) / 2) - 1);
        return out;
    }
    std::u16string editText()
    {
        winsim::waitForInputIdle();
        return winsim::controlText(edit);
    }
    static bool userClipboardBack()
    {
        return winsim::clipboardText() == std::optional<std::u16string>(u"мой текст");
    }

    // Starts, plays the whole source, waits a second of the clock and stops.
    void dictate()
    {
        coordinator->startRecording();
        ASSERT_EQ(coordinator->phase(), Phase::Recording);
        ASSERT_TRUE(
            test::waitUntil([] { return winsim::captureStats(u"mic").sourceFinished; }, 60000));
        clock->advance(1000ms);
        coordinator->stopRecording();
    }

    winsim::Program program;
    winsim::Program other;
    HWND edit = nullptr;
    ExclusionService exclusions;
    std::int64_t clockNs = 0;
    test::FakeSoundBackend sound;
    std::unique_ptr<SoundPlayer> player;
    std::shared_ptr<ReplacementExecutor> executor = std::make_shared<ReplacementExecutor>();
    WinAudioCapture realCapture;
    ThrowingStopCapture capture{realCapture};
    std::shared_ptr<BatchRecognizer> recognizer;
    SpeechRecognitionService recognition;
    SpeechHistoryStore history;
    std::unique_ptr<OpenAIService> chat;
    WinContextValidator validator{nullptr};
    std::shared_ptr<PromptProcessor> prompts;
    const PromptModel prompt{"p1", "Вежливо", "Скажи вежливо: {{copied_text}}", "", "", "gpt"};
    std::shared_ptr<test::ManualSpeechClock> clock;
    std::unique_ptr<SpeechCoordinator> coordinator;
    QStringList diagnostics;
    std::vector<Phase> phases;
    std::vector<SpeechHistoryItem> added;
};

TEST_F(SpeechCoordinatorTest, ADictationIsPastedStoredAndReprocessed)
{
    addMicrophone(test::tenSecondsOfSpeechAt48kHzStereo());
    dictate();
    ASSERT_TRUE(test::waitUntil([&] { return added.size() == 1; }, 60000));
    EXPECT_EQ(coordinator->phase(), Phase::Idle);
    EXPECT_EQ(editText(), kWritten);
    EXPECT_TRUE(userClipboardBack());
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::Recording, Phase::Processing, Phase::Idle}));
    EXPECT_EQ(cues(), (std::vector<int>{SoundPlayer::Send, SoundPlayer::Processing,
                                        SoundPlayer::SpeechPaste}));

    const SpeechHistoryItem entry = added[0];
    EXPECT_TRUE(entry.success);
    EXPECT_TRUE(entry.inserted);
    EXPECT_EQ(entry.rawText, test::kSyntheticText);
    EXPECT_EQ(QString::fromStdString(entry.processedText).toStdU16String(), kWritten);
    EXPECT_EQ(entry.originalText, entry.rawText); // raw and processed differ
    ASSERT_TRUE(entry.originalAudioFilename);
    EXPECT_EQ(entry.audioSampleRate, 48000);
    EXPECT_EQ(entry.audioChannels, 2);
    EXPECT_EQ(entry.audioFormat, AudioSampleFormat::Int16);
    const auto stored = history.load();
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_NEAR(double(history.readAudioFile(*entry.originalAudioFilename).size()),
                entry.durationMs * 48.0 * 2 * 2, 48 * 2 * 2);

    // Again from the stored audio, without pasting this time.
    QSettings().setValue("speechAutoInsertText", false);
    coordinator->reprocessAudio(entry.id);
    EXPECT_EQ(coordinator->phase(), Phase::Processing);
    ASSERT_TRUE(test::waitUntil([&] { return added.size() == 2; }, 60000));
    EXPECT_EQ(coordinator->phase(), Phase::Idle);
    EXPECT_EQ(added[1].processedText, entry.processedText) << added[1].error;
    EXPECT_NE(added[1].id, entry.id);
    EXPECT_FALSE(added[1].inserted);
    EXPECT_FALSE(added[1].autoInsertEnabled);
    EXPECT_EQ(history.load().size(), 2U);

    coordinator->reprocessAudio("missing");
    EXPECT_EQ(diagnostics.last(), "No audio file found for history item");
}

TEST_F(SpeechCoordinatorTest, APromptDictationSendsTheTextAndStoresTheAnswer)
{
    addMicrophone(test::tenSecondsOfSpeechAt48kHzStereo());
    service.setDelayMs(test::TestService::Route::Chat, 300);
    // The user selected a draft; the answer replaces it.
    winsim::setControlText(edit, u"черновик");
    winsim::setSelection(edit, 0, 8);
    coordinator->startRecordingForPrompt(prompt, prompts);
    ASSERT_EQ(coordinator->phase(), Phase::Recording);
    ASSERT_TRUE(test::waitUntil([] { return winsim::captureStats(u"mic").sourceFinished; }, 60000));
    clock->advance(1000ms);
    coordinator->stopRecording();
    ASSERT_TRUE(test::waitUntil([&] { return added.size() == 1; }, 60000));
    EXPECT_EQ(coordinator->phase(), Phase::Processing); // until the answer
    ASSERT_TRUE(test::waitUntil([&] { return coordinator->phase() == Phase::Idle; }, 60000));
    const std::u16string answer = u"Answer: Скажи вежливо: " + kWritten;
    const auto stored = history.load();
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].promptId, "p1");
    EXPECT_FALSE(stored[0].inserted);
    ASSERT_TRUE(stored[0].aiProcessedText);
    EXPECT_EQ(QString::fromStdString(*stored[0].aiProcessedText).toStdU16String(), answer);
    // The prompt processor pastes the answer over the selection; the clipboard comes back.
    EXPECT_TRUE(test::waitUntil([&] { return editText() == answer; }))
        << QString::fromStdU16String(editText()).toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return userClipboardBack(); }));
}

TEST_F(SpeechCoordinatorTest, StopDelayLimitAndTimeouts)
{
    addSilentMicrophone();
    coordinator->startRecording();
    ASSERT_EQ(coordinator->phase(), Phase::Recording);
    EXPECT_EQ(clock->armedIntervals(), (std::vector<int>{600000}));
    clock->advance(200ms);
    coordinator->stopRecording();
    EXPECT_EQ(coordinator->phase(), Phase::Processing);
    EXPECT_EQ(clock->armedIntervals(), (std::vector<int>{600000, 149}));
    coordinator->stopRecording(); // no longer recording: nothing
    clock->advance(148ms);
    EXPECT_TRUE(capture.isCapturing());
    clock->advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return !capture.isCapturing(); }));
    // A second of silence: no speech, an entry, back to Idle; the limit does nothing now.
    ASSERT_TRUE(test::waitUntil([&] { return added.size() == 1; }, 60000));
    EXPECT_EQ(added[0].error, "No speech recognized");
    EXPECT_EQ(diagnostics, QStringList{"Речь не распознана"});
    EXPECT_EQ(coordinator->phase(), Phase::Idle);
    clock->advance(600000ms);
    EXPECT_EQ(coordinator->phase(), Phase::Idle);

    EXPECT_EQ(SpeechCoordinator::recognitionTimeoutMs(2000), 15000);
    EXPECT_EQ(SpeechCoordinator::recognitionTimeoutMs(20000), 40000);
    EXPECT_EQ(SpeechCoordinator::recognitionTimeoutMs(600000), 910000);
}

TEST_F(SpeechCoordinatorTest, TheRecordingLimitStopsAndRecognises)
{
    addSilentMicrophone();
    coordinator->startRecording();
    clock->advance(600000ms);
    EXPECT_EQ(diagnostics.value(0), "Достигнут лимит записи 10 минут — распознавание запущено");
    EXPECT_EQ(coordinator->phase(), Phase::Processing);
    ASSERT_TRUE(test::waitUntil([&] { return coordinator->phase() == Phase::Idle; }, 60000));
}

TEST_F(SpeechCoordinatorTest, AnEngineThatDoesNotLoadInTimeEndsInError)
{
    addSilentMicrophone();
    recognizer->unload();
    coordinator->startRecording();
    clock->advance(1000ms);
    coordinator->stopRecording();
    ASSERT_TRUE(test::waitUntil([&] { return clock->armedIntervals().size() == 2; }));
    EXPECT_EQ(clock->armedIntervals().back(), 200); // the engine poll
    clock->advance(180000ms);
    EXPECT_EQ(coordinator->phase(), Phase::Processing);
    clock->advance(200ms);
    EXPECT_EQ(coordinator->phase(), Phase::Error);
    EXPECT_EQ(diagnostics.last(), "Speech engine failed to load in time");
}

TEST_F(SpeechCoordinatorTest, ARecognitionTimeOutCancelsTheService)
{
    addMicrophone(test::tenSecondsOfSpeechAt48kHzStereo());
    dictate();
    // The recognition runs; its time-out fires before the result is handled.
    ASSERT_TRUE(test::waitUntil([&] { return clock->armedIntervals().size() == 2; }, 60000));
    EXPECT_NEAR(clock->armedIntervals().back(), 25000, 5); // 10 s of audio
    clock->advance(25000ms);
    EXPECT_EQ(coordinator->phase(), Phase::Error);
    EXPECT_EQ(diagnostics.last(), "Speech recognition timed out");
}

TEST_F(SpeechCoordinatorTest, CancelDuringTheStopDelayEndsTheDictation)
{
    addSilentMicrophone();
    coordinator->cancel(); // Idle: nothing
    EXPECT_TRUE(cues().empty());
    coordinator->startRecording();
    clock->advance(100ms);
    coordinator->stopRecording();
    coordinator->cancel();
    EXPECT_EQ(coordinator->phase(), Phase::Idle);
    EXPECT_FALSE(capture.isCapturing());
    clock->advance(1000ms);
    test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(coordinator->phase(), Phase::Idle);
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(cues(), (std::vector<int>{SoundPlayer::Send, SoundPlayer::Processing,
                                        SoundPlayer::SpeechCancel}));
}

TEST_F(SpeechCoordinatorTest, RefusedStartsDropTheirPrompt)
{
    addMicrophone(test::tenSecondsOfSpeechAt48kHzStereo());
    ExclusionService::Entry blocked;
    blocked.name = "notepad.exe";
    blocked.bundleIdentifier = "C:\\Windows\\notepad.exe";
    blocked.blockSpeechRecognition = true;
    exclusions.replaceEntries({blocked});
    exclusions.setActiveProgram("C:\\Windows\\notepad.exe");
    coordinator->startRecordingForPrompt(prompt, prompts);
    EXPECT_EQ(coordinator->phase(), Phase::Error);
    EXPECT_EQ(diagnostics, QStringList{"Speech recognition is blocked for the active app"});
    coordinator->startRecording(); // Error to Error: the diagnostic, no sound
    EXPECT_EQ(cues(), std::vector<int>{SoundPlayer::Error});

    // The next dictation is a plain one: pasted, not sent to the dropped prompt.
    exclusions.replaceEntries({});
    exclusions.setActiveProgram("C:\\Windows\\notepad.exe");
    dictate();
    ASSERT_TRUE(test::waitUntil([&] { return added.size() == 1; }, 60000));
    EXPECT_EQ(service.count(test::TestService::Route::Chat), 0);
    EXPECT_EQ(editText(), kWritten);
}

TEST_F(SpeechCoordinatorTest, AMicrophoneThatFailsOrAStopThatThrowsEndsInError)
{
    addSilentMicrophone();
    coordinator->startRecording();
    winsim::removeCaptureEndpoint(u"mic");
    ASSERT_TRUE(test::waitUntil([&] { return coordinator->phase() == Phase::Error; }));
    EXPECT_FALSE(diagnostics.isEmpty());

    addSilentMicrophone();
    coordinator->startRecording();
    ASSERT_EQ(coordinator->phase(), Phase::Recording);
    capture.throwOnStop = true;
    clock->advance(1000ms);
    coordinator->stopRecording();
    ASSERT_TRUE(test::waitUntil([&] { return coordinator->phase() == Phase::Error; }));
    EXPECT_EQ(diagnostics.last(), "Audio capture failed to stop");
    capture.throwOnStop = false;
    coordinator->startRecording(); // the user can dictate again
    EXPECT_EQ(coordinator->phase(), Phase::Recording);
}

TEST_F(SpeechCoordinatorTest, ALatePromptAnswerLeavesTheNextDictationAlone)
{
    addMicrophone(test::tenSecondsOfSpeechAt48kHzStereo());
    service.setDelayMs(test::TestService::Route::Chat, 500);
    coordinator->startRecordingForPrompt(prompt, prompts);
    ASSERT_TRUE(test::waitUntil([] { return winsim::captureStats(u"mic").sourceFinished; }, 60000));
    clock->advance(1000ms);
    coordinator->stopRecording();
    ASSERT_TRUE(test::waitUntil(
        [&] { return service.requests(test::TestService::Route::Chat).size() == 1; }, 60000));
    coordinator->cancel();
    EXPECT_EQ(coordinator->phase(), Phase::Idle);
    coordinator->startRecording();
    ASSERT_EQ(coordinator->phase(), Phase::Recording);
    // The answer arrives and is stored; the new dictation keeps recording.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto items = history.load();
            return !items.empty() && items[0].aiProcessedText.has_value();
        },
        20000));
    test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(coordinator->phase(), Phase::Recording);
}

TEST_F(SpeechCoordinatorTest, DestroyingWhileRecordingCancels)
{
    addSilentMicrophone();
    coordinator->startRecording();
    coordinator.reset();
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_EQ(cues(), (std::vector<int>{SoundPlayer::Send, SoundPlayer::SpeechCancel}));
}

TEST_F(SpeechCoordinatorTest, AStartWithoutAnInstalledEngineIsRefused)
{
    addSilentMicrophone();
    coordinator.reset();
    bool installed = false;
    coordinator = std::make_unique<SpeechCoordinator>(
        capture, recognition,
        [&installed]() -> std::optional<std::string> {
            return installed ? std::optional<std::string>("1.0.0") : std::nullopt;
        },
        exclusions, executor, player.get(), history, nullptr, clock);
    QObject::connect(coordinator.get(), &SpeechCoordinator::diagnostic,
                     [this](const QString& m) { diagnostics << m; });
    coordinator->startRecording();
    EXPECT_EQ(coordinator->phase(), Phase::Error);
    EXPECT_EQ(diagnostics, QStringList{"Speech model is not installed"});
    EXPECT_FALSE(capture.isCapturing());
    installed = true;
    coordinator->startRecording();
    EXPECT_EQ(coordinator->phase(), Phase::Recording);
}

} // namespace
} // namespace tolvin::speech
