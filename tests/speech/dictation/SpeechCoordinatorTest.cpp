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
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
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
    // Only a reference is kept, so the real capture has to outlive the wrapper; the fixture
    // declares it first for that reason.
    explicit ThrowingStopCapture(IAudioCapture& real) : m_real(real) {}
    bool initialize() override { return m_real.initialize(); }
    bool start() override { return m_real.start(); }
    std::optional<RawAudioRecording> stop() override
    {
        // The throw comes before the call is forwarded, so the real capture has not been stopped
        // when the caller sees the exception.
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

    // Set by the test thread and read wherever stop() runs, which for a dictation is a pool
    // thread.
    std::atomic<bool> throwOnStop{false};

private:
    IAudioCapture& m_real;
};

// Spins without handling events, so that nothing queued to this thread runs meanwhile.
bool spinUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        // The condition gets one last look at the deadline, so a change during the final sleep
        // still counts as success.
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Keeps the application thread pool (the capture stop, recognition and history jobs) busy, so
// that the jobs posted to it wait for a thread until release().
class GlobalPoolHold
{
public:
    // The limit found here is put back by release(), since the pool is shared by the whole
    // application.
    GlobalPoolHold() : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        // With room for one thread and that thread blocked, jobs posted later have to queue. Jobs
        // already running are not interrupted: the blocking job gets its turn after them, which is
        // why the tests check holding() before they rely on the hold.
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        // The job gets its own copy of the shared future. Once it has begun to wait it no longer
        // touches this object, so the hold can go away straight after release().
        std::shared_future<void> released = m_release.get_future().share();
        QThreadPool::globalInstance()->start([this, released] {
            m_holding = true;
            released.wait();
        });
        // Waiting without events matters here: results queued to the test thread stay unhandled
        // until the pool is really blocked.
        m_started = spinUntil([this] { return m_holding.load(); });
    }
    // Frees the pool also when a failed ASSERT leaves the test early; otherwise the blocked job
    // would keep its thread for good.
    ~GlobalPoolHold() { release(); }
    bool holding() const { return m_started; }
    void release()
    {
        // Tests call release() themselves and the destructor calls it again; a second set_value()
        // on the same promise would throw.
        if (m_released)
            return;
        m_released = true;
        m_release.set_value();
        QThreadPool::globalInstance()->setMaxThreadCount(m_threads);
    }

private:
    const int m_threads;
    std::promise<void> m_release;
    std::atomic<bool> m_holding{false};
    bool m_started = false;
    bool m_released = false;
};

// Joins the real dictation chain to simulated devices and records what the coordinator reports.
// Its signals fill `phases`, `added` and `diagnostics`, which the tests wait on with
// test::waitUntil. Two clocks are moved by hand: `clock` drives the coordinator's timers,
// winsim::advanceClock the simulated desktop. Recognition and pool jobs still take real time,
// hence the long time-outs.
class SpeechCoordinatorTest : public test::CloudFixture
{
protected:
    // The order counts: desktop and clipboard first, then the services, and the coordinator last,
    // because it is given references to nearly all the others.
    void SetUp() override
    {
        CloudFixture::SetUp();
        // GTEST_FAIL returns from SetUp and the test body is skipped, but TearDown still runs, so
        // it has to cope with a coordinator that was not created.
        if (!test::speechEngineAvailable())
            GTEST_FAIL() << "synthetic speech model or sherpa-onnx runtime not built";
        if (test::tenSecondsOfSpeechAt48kHzStereo().empty())
            GTEST_FAIL() << "espeak-ng is not available";
        QSettings().clear();
        winsim::resetDesktop();
        // Simulated time stands still until a test calls winsim::advanceClock; the busy editor's
        // delayed paste depends on this.
        winsim::setClockMode(winsim::ClockMode::Manual);
        program = winsim::startProgram(u"C:\\Windows\\notepad.exe");
        // A second program owns the clipboard text, so the tests can tell the user's own content
        // from what a dictation puts there.
        other = winsim::startProgram(u"C:\\Program Files\\Other\\other.exe");
        edit = winsim::createEditControl(winsim::createWindow(program, u"Notepad", u"Notepad"),
                                         winsim::EditOptions{});
        winsim::setForegroundWindow(edit);
        ASSERT_TRUE(winsim::setClipboardText(other, u"мой текст"));
        // The exclusion service is told the active program by hand; it matches the foreground
        // window, so a test can block exactly this program.
        exclusions.setActiveProgram("C:\\Windows\\notepad.exe");

        // Cue n is a WAV of n + 1 samples, so the played images tell the cues apart.
        const QString sounds = test::testFolders().root + QStringLiteral("/Sounds");
        QDir().mkpath(sounds);
        // This player serves only to ask for the file names of the ten cues; the one under test is
        // created below on the folder filled here.
        SoundPlayer names;
        for (int id = 0; id < 10; ++id) {
            const QString path = QString::fromStdWString(names.soundFilePath(id));
            QFile cue(sounds + "/" + QFileInfo(path).fileName());
            ASSERT_TRUE(cue.open(QIODevice::WriteOnly));
            const auto wav = test::wav16(std::vector<std::int16_t>(std::size_t(id) + 1, 1000));
            cue.write(reinterpret_cast<const char*>(wav.data()), qint64(wav.size()));
        }
        // Each reading of this clock is one second later than the one before, so cues that follow
        // each other closely in the test do not look simultaneous to the player.
        player = std::make_unique<SoundPlayer>(wide(sounds),
                                               [this] { return clockNs += 1'000'000'000; });
        player->setBackend(&sound);

        executor->setTextInjector(std::make_shared<WinTextInjector>());
        executor->setClipboard(std::make_shared<ClipboardProcessor>());
        // A short delay keeps the return of the user's clipboard quick; the test with two
        // overlapping dictations sets a longer one.
        executor->setClipboardRestoreDelay(20ms);
        // Pastes run on this worker, so it has to be up before the first dictation; TearDown stops
        // it once the coordinator is gone.
        app::startClipboardWorkerThread();

        recognizer = std::make_shared<BatchRecognizer>(test::sherpaLibraryDir());
        // The model is loaded up front, so a dictation does not have to wait for the engine unless
        // a test calls unload().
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
        // The history is a file and may hold entries of an earlier test, while the tests count
        // entries from zero.
        history.clearAll();
        chat =
            std::make_unique<OpenAIService>(&authed, &connectivity, nullptr, service.baseUrlUtf8());
        // The prompt processor has a clipboard processor of its own, so a test that gives the
        // executor another one does not change how answers are pasted.
        prompts = std::make_shared<PromptProcessor>(std::make_shared<ClipboardProcessor>(),
                                                    &validator, *chat, nullptr);
        makeCoordinator();
        // Phases and entries are connected here and not in makeCoordinator(). A test that builds
        // another coordinator gets only its diagnostics, unless it connects the rest itself.
        QObject::connect(coordinator.get(), &SpeechCoordinator::phaseChanged,
                         [this](Phase p) { phases.push_back(p); });
        QObject::connect(coordinator.get(), &SpeechCoordinator::historyItemAdded,
                         [this](const SpeechHistoryItem& i) { added.push_back(i); });
    }

    void TearDown() override
    {
        // The coordinator goes first: it works with the capture, the recognition, the player and
        // the history, and may still be recording when a test ends.
        coordinator.reset();
        CloudFixture::TearDown();
        app::stopClipboardWorkerThread();
        capture.shutdown();
        winsim::resetDesktop();
    }

    // A coordinator on a fresh manual clock, its diagnostics collected.
    void makeCoordinator()
    {
        // A new clock starts with no timers, so armedIntervals() counts only those of the
        // coordinator made here.
        clock = std::make_shared<test::ManualSpeechClock>();
        // With an empty version source no start is refused for want of an installed engine; the
        // test of that refusal passes a source of its own.
        coordinator = std::make_unique<SpeechCoordinator>(
            capture, recognition, SpeechCoordinator::EngineVersionSource{}, exclusions, executor,
            player.get(), history, nullptr, clock);
        QObject::connect(coordinator.get(), &SpeechCoordinator::diagnostic,
                         [this](const QString& m) { diagnostics << m; });
    }

    static void addMicrophone(const std::vector<float>& interleaved)
    {
        test::addStereoMicrophone(interleaved);
    }
    // 48000 frames of two channels, one second of silence.
    void addSilentMicrophone() { addMicrophone(std::vector<float>(48000 * 2, 0.0F)); }
    // The microphone unplugged and another one with `interleaved` in its place.
    static void replaceMicrophone(const std::vector<float>& interleaved)
    {
        // The old endpoint is removed first because the tests look for the new one under the same
        // id.
        winsim::removeCaptureEndpoint(u"mic");
        addMicrophone(interleaved);
    }

    // Turns each played image back into its cue number: 44 bytes of WAV header, then two bytes a
    // sample, and cue n has n + 1 samples. An image of 50 bytes has 3 samples and is cue 2.
    std::vector<int> cues() const
    {
        std::vector<int> out;
        for (const auto& p : sound.played())
            out.push_back(int((p.image.size() - 44) / 2) - 1);
        return out;
    }
    std::u16string editText()
    {
        // Keys sent by a paste may still be on their way to the control; reading before they are
        // handled would show the old text.
        winsim::waitForInputIdle();
        return winsim::controlText(edit);
    }
    // Holds only when the clipboard has exactly the text SetUp put there, so the dictated text or
    // an empty clipboard counts as not restored.
    static bool userClipboardBack()
    {
        return winsim::clipboardText() == std::optional<std::u16string>(u"мой текст");
    }

    // Starts, plays the whole source, waits a second of the clock and stops.
    void dictate()
    {
        coordinator->startRecording();
        // A failed ASSERT leaves only this helper, not the test that called it, so the callers
        // check the outcome themselves.
        ASSERT_EQ(coordinator->phase(), Phase::Recording);
        // The source plays in real time, apart from `clock`; stopping earlier would cut the speech
        // and change the recognised text.
        ASSERT_TRUE(
            test::waitUntil([] { return winsim::captureStats(u"mic").sourceFinished; }, 60000));
        // The coordinator measures the recording on `clock`, which has not moved so far. Without
        // this second the recording would look too short and the stop would be put off by a timer
        // that nobody advances.
        clock->advance(1000ms);
        coordinator->stopRecording();
    }

    winsim::Program program;
    winsim::Program other;
    HWND edit = nullptr;
    ExclusionService exclusions;
    // Declared before `player`, whose clock function changes it.
    std::int64_t clockNs = 0;
    test::FakeSoundBackend sound;
    std::unique_ptr<SoundPlayer> player;
    std::shared_ptr<ReplacementExecutor> executor = std::make_shared<ReplacementExecutor>();
    WinAudioCapture realCapture;
    // The coordinator gets this wrapper, so a test can make a stop fail while the recording itself
    // stays that of WinAudioCapture.
    ThrowingStopCapture capture{realCapture};
    std::shared_ptr<BatchRecognizer> recognizer;
    SpeechRecognitionService recognition;
    SpeechHistoryStore history;
    std::unique_ptr<OpenAIService> chat;
    WinContextValidator validator{nullptr};
    std::shared_ptr<PromptProcessor> prompts;
    // The dictated text takes the place of {{copied_text}}, so the answers checked below contain
    // the whole request.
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
    // An entry is announced after its paste is over, which is later than the return to Idle. This
    // one wait therefore covers the text in the editor and the restored clipboard too.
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
    // One millisecond is 48 frames of 2 channels of 2 bytes, 192 bytes, so 10000 ms make 1920000.
    // The tolerance is one millisecond, because the duration is kept in whole ones.
    EXPECT_NEAR(double(history.readAudioFile(*entry.originalAudioFilename).size()),
                entry.durationMs * 48.0 * 2 * 2, 48 * 2 * 2);

    // Again from the stored audio, without pasting this time.
    QSettings().setValue("speechAutoInsertText", false);
    // The coordinator has existed since SetUp, yet the setting changed just above applies: the
    // settings are read anew for the run.
    coordinator->reprocessAudio(entry.id);
    // Reprocessing enters Processing within the call itself and skips Recording.
    EXPECT_EQ(coordinator->phase(), Phase::Processing);
    ASSERT_TRUE(test::waitUntil([&] { return added.size() == 2; }, 60000));
    EXPECT_EQ(coordinator->phase(), Phase::Idle);
    EXPECT_EQ(added[1].processedText, entry.processedText) << added[1].error;
    // The run is stored as an entry of its own, and the first one stays in the history.
    EXPECT_NE(added[1].id, entry.id);
    EXPECT_FALSE(added[1].inserted);
    EXPECT_FALSE(added[1].autoInsertEnabled);
    EXPECT_EQ(history.load().size(), 2U);

    // An id with no stored entry is reported by a diagnostic instead of starting a run.
    coordinator->reprocessAudio("missing");
    EXPECT_EQ(diagnostics.last(), "Запись этой диктовки не сохранилась");
}

TEST_F(SpeechCoordinatorTest, ADictationWhosePasteNobodyReadsStaysOnTheClipboard)
{
    // An elevated editor drops the paste keys although SendInput says they went: nobody reads
    // the text, so it stays on the clipboard and the user is told where it is.
    auto clipboard = std::make_shared<ClipboardProcessor>();
    // The first value bounds the wait for somebody to read the text; 200 ms lets this test reach
    // the give-up quickly.
    clipboard->setPasteTimeouts(200ms, 10ms);
    executor->setClipboard(clipboard);
    winsim::setHigherIntegrity(program, true);
    addMicrophone(test::tenSecondsOfSpeechAt48kHzStereo());
    dictate();
    // Both are awaited, since the entry and the message to the user are separate signals and the
    // checks below need the two of them.
    ASSERT_TRUE(test::waitUntil([&] { return added.size() == 1 && !diagnostics.isEmpty(); },
                                60000));
    EXPECT_FALSE(added[0].inserted);
    EXPECT_EQ(editText(), u"");
    // The user's earlier text is deliberately not brought back here: that would wipe out the only
    // copy at hand of what was dictated.
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(kWritten));
    EXPECT_EQ(diagnostics.last(), "Текст не вставлен: он в буфере обмена, вставьте его (Ctrl+V)");
    const std::vector<int> played = cues();
    EXPECT_EQ(std::count(played.begin(), played.end(), int(SoundPlayer::SpeechPaste)), 0)
        << "no paste cue for a paste that did not happen";
    winsim::setHigherIntegrity(program, false);
}

TEST_F(SpeechCoordinatorTest, APromptDictationSendsTheTextAndStoresTheAnswer)
{
    addMicrophone(test::tenSecondsOfSpeechAt48kHzStereo());
    // The slow answer leaves room to see the stored entry while the dictation is still in
    // Processing.
    service.setDelayMs(test::TestService::Route::Chat, 300);
    // The user selected a draft; the answer replaces it.
    winsim::setControlText(edit, u"черновик");
    // The selection covers all 8 letters of the draft, so a correct paste leaves nothing but the
    // answer.
    winsim::setSelection(edit, 0, 8);
    // dictate() cannot be used here because it starts a plain recording; the same steps follow by
    // hand.
    coordinator->startRecordingForPrompt(prompt, prompts);
    ASSERT_EQ(coordinator->phase(), Phase::Recording);
    ASSERT_TRUE(test::waitUntil([] { return winsim::captureStats(u"mic").sourceFinished; }, 60000));
    clock->advance(1000ms);
    coordinator->stopRecording();
    ASSERT_TRUE(test::waitUntil([&] { return added.size() == 1; }, 60000));
    EXPECT_EQ(coordinator->phase(), Phase::Processing); // until the answer
    ASSERT_TRUE(test::waitUntil([&] { return coordinator->phase() == Phase::Idle; }, 60000));
    // The test service answers with "Answer: " and the prompt it received, so this also proves
    // that the processed text, not the raw one, was sent.
    const std::u16string answer = u"Answer: Скажи вежливо: " + kWritten;
    // Loaded only after Idle: the entry is written first and the answer is added to it later.
    const auto stored = history.load();
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].promptId, "p1");
    // The coordinator itself pasted nothing; the answer is pasted by the prompt processor and does
    // not count as an insertion of the dictated text.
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
    // The ten-minute limit is armed together with the start.
    EXPECT_EQ(clock->armedIntervals(), (std::vector<int>{600000}));
    clock->advance(200ms);
    coordinator->stopRecording();
    EXPECT_EQ(coordinator->phase(), Phase::Processing);
    // A recording stopped too early goes on until 349 ms have passed: 200 are over, so 149 remain.
    // The phase is Processing already, although the microphone still records.
    EXPECT_EQ(clock->armedIntervals(), (std::vector<int>{600000, 149}));
    // A second stop must not arm another timer or shorten the one that is running.
    coordinator->stopRecording(); // no longer recording: nothing
    // At 348 ms the capture still runs; the next millisecond ends it.
    clock->advance(148ms);
    EXPECT_TRUE(capture.isCapturing());
    clock->advance(1ms);
    // The timer only sets off the stop, which is done on a pool thread, hence the wait.
    ASSERT_TRUE(test::waitUntil([&] { return !capture.isCapturing(); }));
    // A second of silence: no speech, an entry, back to Idle; the limit does nothing now.
    ASSERT_TRUE(test::waitUntil([&] { return added.size() == 1; }, 60000));
    EXPECT_EQ(added[0].error, "No speech recognized");
    EXPECT_EQ(diagnostics, QStringList{"Речь не распознана"});
    EXPECT_EQ(coordinator->phase(), Phase::Idle);
    // The limit armed at the start comes due after the dictation is over and must not set off
    // another stop.
    clock->advance(600000ms);
    EXPECT_EQ(coordinator->phase(), Phase::Idle);

    // The values fit one and a half times the recording plus 10 s, and at least 15 s: 20000 ms
    // give 30000 + 10000 = 40000, while 2000 ms would give 13000 and are raised to 15000.
    EXPECT_EQ(SpeechCoordinator::recognitionTimeoutMs(2000), 15000);
    EXPECT_EQ(SpeechCoordinator::recognitionTimeoutMs(20000), 40000);
    EXPECT_EQ(SpeechCoordinator::recognitionTimeoutMs(600000), 910000);
}

TEST_F(SpeechCoordinatorTest, TheRecordingLimitStopsAndRecognises)
{
    addSilentMicrophone();
    coordinator->startRecording();
    // Nobody calls stopRecording() here; the limit timer alone moves the dictation on, as an
    // ordinary stop does.
    clock->advance(600000ms);
    EXPECT_EQ(diagnostics.value(0), "Достигнут лимит записи 10 минут — распознавание запущено");
    EXPECT_EQ(coordinator->phase(), Phase::Processing);
    ASSERT_TRUE(test::waitUntil([&] { return coordinator->phase() == Phase::Idle; }, 60000));
}

TEST_F(SpeechCoordinatorTest, AnEngineThatDoesNotLoadInTimeEndsInError)
{
    addSilentMicrophone();
    // Without a loaded model a stopped dictation waits in Processing and looks at the engine every
    // 200 ms.
    recognizer->unload();
    coordinator->startRecording();
    clock->advance(1000ms);
    coordinator->stopRecording();
    // Two timers, the recording limit and the engine poll, show that the recording was handed over
    // and the wait has begun.
    ASSERT_TRUE(test::waitUntil([&] { return clock->armedIntervals().size() == 2; }));
    EXPECT_EQ(clock->armedIntervals().back(), 200); // the engine poll
    // After exactly three minutes the dictation still waits; it gives up at the next poll, 200 ms
    // later.
    clock->advance(180000ms);
    EXPECT_EQ(coordinator->phase(), Phase::Processing);
    clock->advance(200ms);
    EXPECT_EQ(coordinator->phase(), Phase::Error);
    EXPECT_EQ(diagnostics.last(), "Модель распознавания речи не загрузилась за 3 минуты");
}

TEST_F(SpeechCoordinatorTest, ARecognitionTimeOutCancelsTheService)
{
    addMicrophone(test::tenSecondsOfSpeechAt48kHzStereo());
    dictate();
    // The recognition runs; its time-out fires before the result is handled.
    ASSERT_TRUE(test::waitUntil([&] { return clock->armedIntervals().size() == 2; }, 60000));
    // 10000 ms of audio give 15000 + 10000 = 25000; the recorded length may differ by a few
    // milliseconds.
    EXPECT_NEAR(clock->armedIntervals().back(), 25000, 5); // 10 s of audio
    // The timer fires inside advance(), while a finished result would need this thread to handle
    // events first, so the time-out wins however fast the recognition is.
    clock->advance(25000ms);
    EXPECT_EQ(coordinator->phase(), Phase::Error);
    EXPECT_EQ(diagnostics.last(), "Распознавание заняло слишком много времени и остановлено");
}

TEST_F(SpeechCoordinatorTest, CancelDuringTheStopDelayEndsTheDictation)
{
    addSilentMicrophone();
    coordinator->cancel(); // Idle: nothing
    EXPECT_TRUE(cues().empty());
    coordinator->startRecording();
    // At 100 ms the stop is put off, so the cancel below meets a pending timer and a running
    // capture.
    clock->advance(100ms);
    coordinator->stopRecording();
    coordinator->cancel();
    EXPECT_EQ(coordinator->phase(), Phase::Idle);
    EXPECT_FALSE(capture.isCapturing());
    // Goes well past the rest of the delay: a timer that survived the cancel would now stop the
    // capture and bring up an entry.
    clock->advance(1000ms);
    // The condition cannot come true, so this just handles events for 200 ms and gives any late
    // signal the chance to show up before the checks.
    test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(coordinator->phase(), Phase::Idle);
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(cues(), (std::vector<int>{SoundPlayer::Send, SoundPlayer::Processing,
                                        SoundPlayer::SpeechCancel}));

    // Cancelled while its stop job waits for a thread, with the next dictation stopped before
    // that job runs: the old job neither stops the new capture nor hands over a recording.
    replaceMicrophone(std::vector<float>(48000 * 2 * 3, 0.0F));
    coordinator->startRecording();
    clock->advance(1000ms);
    {
        // Taken before the stop, so that the stop job has to queue and the cancel and the next
        // start overtake it.
        GlobalPoolHold hold;
        ASSERT_TRUE(hold.holding());
        coordinator->stopRecording(); // the stop job waits
        coordinator->cancel();
        coordinator->startRecording();
        ASSERT_EQ(coordinator->phase(), Phase::Recording);
        clock->advance(1000ms);
        // The jobs run in the order they were posted, so the cancelled one comes first and finds a
        // capture that belongs to the second dictation.
        coordinator->stopRecording(); // its stop job waits behind the cancelled one
        hold.release();
    }
    ASSERT_TRUE(test::waitUntil([&] { return added.size() == 1; }, 60000));
    // Time for a second entry to appear, in case the cancelled job had handed over a recording as
    // well.
    test::waitUntil([] { return false; }, 300);
    EXPECT_EQ(added.size(), 1U);
    EXPECT_EQ(added[0].error, "No speech recognized");
    EXPECT_EQ(coordinator->phase(), Phase::Idle);
    // One message for two dictations: the cancelled one says nothing.
    EXPECT_EQ(diagnostics, QStringList{"Речь не распознана"});
}

TEST_F(SpeechCoordinatorTest, RefusedStartsDropTheirPrompt)
{
    addMicrophone(test::tenSecondsOfSpeechAt48kHzStereo());
    ExclusionService::Entry blocked;
    blocked.name = "notepad.exe";
    blocked.bundleIdentifier = "C:\\Windows\\notepad.exe";
    blocked.blockSpeechRecognition = true;
    exclusions.replaceEntries({blocked});
    // The active program is set again after the change, so that it is judged with the new entries
    // in place.
    exclusions.setActiveProgram("C:\\Windows\\notepad.exe");
    coordinator->startRecordingForPrompt(prompt, prompts);
    EXPECT_EQ(coordinator->phase(), Phase::Error);
    EXPECT_EQ(diagnostics, QStringList{"Диктовка отключена для этой программы"});
    // The refusal is reported again, but the error cue belongs to entering Error and was played on
    // the first refusal.
    coordinator->startRecording(); // Error to Error: the diagnostic, no sound
    EXPECT_EQ(cues(), std::vector<int>{SoundPlayer::Error});

    // The next dictation is a plain one: pasted, not sent to the dropped prompt.
    exclusions.replaceEntries({});
    exclusions.setActiveProgram("C:\\Windows\\notepad.exe");
    dictate();
    ASSERT_TRUE(test::waitUntil([&] { return added.size() == 1; }, 60000));
    // A prompt kept from the refused start would show here as a request, and the text would not
    // have been pasted directly.
    EXPECT_EQ(service.count(test::TestService::Route::Chat), 0);
    EXPECT_EQ(editText(), kWritten);
}

TEST_F(SpeechCoordinatorTest, AMicrophoneThatFailsOrAStopThatThrowsEndsInError)
{
    addSilentMicrophone();
    coordinator->startRecording();
    // The device disappears in the middle of a recording; the capture reports it on its own,
    // without a stop.
    winsim::removeCaptureEndpoint(u"mic");
    ASSERT_TRUE(test::waitUntil([&] { return coordinator->phase() == Phase::Error; }));
    EXPECT_FALSE(diagnostics.isEmpty());

    addSilentMicrophone();
    coordinator->startRecording();
    ASSERT_EQ(coordinator->phase(), Phase::Recording);
    // Set after the start, so that the failure strikes only the stop.
    capture.throwOnStop = true;
    clock->advance(1000ms);
    coordinator->stopRecording();
    // The exception is thrown on the pool thread and has to come back to the coordinator as an
    // ordinary failure.
    ASSERT_TRUE(test::waitUntil([&] { return coordinator->phase() == Phase::Error; }));
    EXPECT_EQ(diagnostics.last(), "Не удалось остановить запись с микрофона");
    // Cleared before the next start, because the test ends while recording and the capture must
    // not throw when the coordinator is destroyed.
    capture.throwOnStop = false;
    coordinator->startRecording(); // the user can dictate again
    EXPECT_EQ(coordinator->phase(), Phase::Recording);
}

TEST_F(SpeechCoordinatorTest, ALatePromptAnswerLeavesTheNextDictationAlone)
{
    addMicrophone(test::tenSecondsOfSpeechAt48kHzStereo());
    // Half a second leaves time to cancel between the request's arrival and its answer.
    service.setDelayMs(test::TestService::Route::Chat, 500);
    coordinator->startRecordingForPrompt(prompt, prompts);
    ASSERT_TRUE(test::waitUntil([] { return winsim::captureStats(u"mic").sourceFinished; }, 60000));
    clock->advance(1000ms);
    coordinator->stopRecording();
    // Waiting for the request makes sure that the cancel comes too late to hold it back.
    ASSERT_TRUE(test::waitUntil(
        [&] { return service.requests(test::TestService::Route::Chat).size() == 1; }, 60000));
    coordinator->cancel();
    EXPECT_EQ(coordinator->phase(), Phase::Idle);
    // The next dictation is stopped and waits for the engine when the answer arrives.
    recognizer->unload();
    coordinator->startRecording();
    ASSERT_EQ(coordinator->phase(), Phase::Recording);
    clock->advance(1000ms);
    coordinator->stopRecording();
    // The clock is not moved from here on, so the engine poll does not fire and only the late
    // answer could change the phase.
    EXPECT_EQ(coordinator->phase(), Phase::Processing);
    // The answer arrives and is stored; the new dictation keeps its phase.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The second dictation has no entry yet, so the first item is the cancelled one, whose
            // answer is still worth keeping.
            const auto items = history.load();
            return !items.empty() && items[0].aiProcessedText.has_value();
        },
        20000));
    test::waitUntil([] { return false; }, 300);
    EXPECT_EQ(coordinator->phase(), Phase::Processing);
}

TEST_F(SpeechCoordinatorTest, DestroyingWhileRecordingCancels)
{
    addSilentMicrophone();
    coordinator->startRecording();
    // The destructor cancels before it returns: the capture is already stopped at the next line
    // and the cancel cue has been played.
    coordinator.reset();
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_EQ(cues(), (std::vector<int>{SoundPlayer::Send, SoundPlayer::SpeechCancel}));
}

TEST_F(SpeechCoordinatorTest, AStartWithoutAnInstalledEngineIsRefused)
{
    addSilentMicrophone();
    // The old coordinator has to go before the new one is built, since both install their
    // callbacks on the same capture.
    coordinator.reset();
    bool installed = false;
    coordinator = std::make_unique<SpeechCoordinator>(
        capture, recognition,
        [&installed]() -> std::optional<std::string> {
            // The source is asked at each start, so an engine installed in the meantime is noticed
            // without a new coordinator.
            return installed ? std::optional<std::string>("1.0.0") : std::nullopt;
        },
        exclusions, executor, player.get(), history, nullptr, clock);
    QObject::connect(coordinator.get(), &SpeechCoordinator::diagnostic,
                     [this](const QString& m) { diagnostics << m; });
    coordinator->startRecording();
    EXPECT_EQ(coordinator->phase(), Phase::Error);
    EXPECT_EQ(diagnostics, QStringList{"Модель распознавания речи не установлена"});
    // The refusal comes before the microphone is opened.
    EXPECT_FALSE(capture.isCapturing());
    installed = true;
    coordinator->startRecording();
    EXPECT_EQ(coordinator->phase(), Phase::Recording);
}

// A prompt belongs to its dictation: however that dictation ends short of a text, the next
// dictation is a plain one, pasted, with nothing sent to the chat service.
TEST_F(SpeechCoordinatorTest, APromptEndsWithItsDictation)
{
    const std::vector<float> silence(48000 * 2, 0.0F);
    struct Case
    {
        const char* ending;
        // Brings a prompt dictation to its end on the current coordinator; run by the loop below,
        // after that coordinator is made.
        std::function<void()> end;
    };
    const Case cases[] = {
        {"no speech",
         [&] {
             replaceMicrophone(silence);
             coordinator->startRecordingForPrompt(prompt, prompts);
             clock->advance(1000ms);
             coordinator->stopRecording();
             ASSERT_TRUE(test::waitUntil([&] { return coordinator->phase() == Phase::Idle; }));
             EXPECT_EQ(diagnostics.last(), "Речь не распознана");
         }},
        {"microphone unplugged",
         [&] {
             replaceMicrophone(silence);
             coordinator->startRecordingForPrompt(prompt, prompts);
             winsim::removeCaptureEndpoint(u"mic");
             ASSERT_TRUE(test::waitUntil([&] { return coordinator->phase() == Phase::Error; }));
         }},
        {"recognition time-out",
         [&] {
             replaceMicrophone(test::tenSecondsOfSpeechAt48kHzStereo());
             coordinator->startRecordingForPrompt(prompt, prompts);
             clock->advance(1000ms);
             coordinator->stopRecording();
             // The limit and the recognition time-out are armed, so the last interval is the
             // time-out.
             ASSERT_TRUE(test::waitUntil([&] { return clock->armedIntervals().size() >= 2; }));
             // Advancing by the armed interval itself hits the time-out whatever length was
             // recorded.
             clock->advance(std::chrono::milliseconds(clock->armedIntervals().back()));
             EXPECT_EQ(coordinator->phase(), Phase::Error);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        coordinator.reset(); // its destructor clears the callbacks the new one installs
        makeCoordinator();
        c.end();
        // An ASSERT inside a lambda returns from the lambda only, so the loop has to look for the
        // failure itself.
        if (::testing::Test::HasFatalFailure())
            return;
        // Emptied so that the text of an earlier round cannot pass for this one's paste.
        winsim::setControlText(edit, u"");
        replaceMicrophone(test::tenSecondsOfSpeechAt48kHzStereo());
        dictate();
        // The editor is watched instead of `added`, which is not connected to coordinators made by
        // makeCoordinator().
        ASSERT_TRUE(test::waitUntil([&] { return editText() == kWritten; }, 60000))
            << QString::fromStdU16String(editText()).toStdString();
        // The count runs over the whole test, so it also covers the prompt dictations that ended
        // early.
        EXPECT_EQ(service.count(test::TestService::Route::Chat), 0);
        EXPECT_TRUE(test::waitUntil([&] { return userClipboardBack(); }));
        coordinator.reset();
    }
}

// A recognition job still waiting for a pool thread when its dictation is cancelled never
// reaches the service: the next dictation is recognised on its own.
TEST_F(SpeechCoordinatorTest, CancelReachesARecognitionStillWaitingForItsThread)
{
    addMicrophone(test::tenSecondsOfSpeechAt48kHzStereo());
    dictate();
    // The stop job hands the recording back; the recognition job it leads to finds the pool busy.
    ASSERT_TRUE(spinUntil([&] { return !capture.isCapturing(); }));
    // The recording's hand-over is still queued to this thread, which has handled no events since
    // the capture stopped. Blocking the pool now means that the recognition job cannot get a
    // thread.
    GlobalPoolHold hold;
    ASSERT_TRUE(hold.holding());
    // Handling events posts the recognition job and arms its time-out; the second timer proves the
    // job is queued.
    ASSERT_TRUE(test::waitUntil([&] { return clock->armedIntervals().size() == 2; }));
    coordinator->cancel();
    EXPECT_EQ(coordinator->phase(), Phase::Idle);

    // Silence makes the two dictations easy to tell apart: a pasted text could only come from the
    // cancelled one.
    replaceMicrophone(std::vector<float>(48000 * 2, 0.0F));
    coordinator->startRecording();
    ASSERT_EQ(coordinator->phase(), Phase::Recording);
    clock->advance(1000ms);
    coordinator->stopRecording();
    hold.release();
    ASSERT_TRUE(test::waitUntil([&] { return !added.empty(); }, 60000));
    // Leaves the cancelled job half a second in which its result would show up.
    test::waitUntil([] { return false; }, 500);
    ASSERT_EQ(added.size(), 1U);
    EXPECT_EQ(added[0].error, "No speech recognized");
    EXPECT_EQ(coordinator->phase(), Phase::Idle);
    EXPECT_EQ(diagnostics, QStringList{"Речь не распознана"});
    EXPECT_EQ(editText(), u"");
}

// The entry of a pasted dictation keeps its own recording, also when the next dictation has
// handed its recording over before the paste is over.
TEST_F(SpeechCoordinatorTest, AnEntryKeepsItsOwnRecording)
{
    // Set long so that the first dictation's clipboard work clearly outlasts its return to Idle.
    executor->setClipboardRestoreDelay(3000ms);
    // A busy editor: it takes the paste only when its clock has moved on; the clipboard waits
    // for it however long the second dictation takes.
    auto clipboard = std::make_shared<ClipboardProcessor>();
    clipboard->setPasteTimeouts(60s, 10ms);
    executor->setClipboard(clipboard);
    winsim::EditOptions busy;
    // Counted on the simulated clock, so the paste is not taken until the test advances it.
    busy.pasteDelayMs = 1000;
    const HWND busyEdit =
        winsim::createEditControl(winsim::createWindow(program, u"Notepad", u"Busy"), busy);
    winsim::setForegroundWindow(busyEdit);
    addMicrophone(test::tenSecondsOfSpeechAt48kHzStereo());
    dictate();
    // Recording, Processing and Idle have passed, yet there is no entry: Idle does not wait for
    // the paste, so the next dictation can start.
    ASSERT_TRUE(test::waitUntil([&] { return phases.size() == 3; }, 60000));
    ASSERT_EQ(coordinator->phase(), Phase::Idle); // the paste is under way

    replaceMicrophone(std::vector<float>(48000 * 2, 0.0F));
    coordinator->startRecording();
    clock->advance(500ms);
    coordinator->stopRecording();
    ASSERT_TRUE(test::waitUntil([&] { return !added.empty(); }, 60000));
    // The second dictation overtakes the first, whose entry is still held back by its paste.
    ASSERT_EQ(added[0].error, "No speech recognized"); // before the paste ended
    EXPECT_EQ(added.size(), 1U);
    // Just the editor's delay of 1000 ms: the paste is taken and the first entry can follow.
    winsim::advanceClock(1000);
    ASSERT_TRUE(test::waitUntil([&] { return added.size() == 2; }, 60000));

    // The order is by completion, so index 1 is the dictation that was started first.
    const SpeechHistoryItem& pasted = added[1];
    EXPECT_TRUE(pasted.inserted);
    EXPECT_GT(pasted.durationMs, 9000);
    ASSERT_TRUE(pasted.originalAudioFilename);
    // 192 bytes a millisecond, as for a plain dictation; the one-second recording of the second
    // dictation would be far too small.
    EXPECT_NEAR(double(history.readAudioFile(*pasted.originalAudioFilename).size()),
                pasted.durationMs * 48.0 * 2 * 2, 48 * 2 * 2);
    // The silent dictation keeps its own short length as well.
    EXPECT_LT(added[0].durationMs, 2000);
}

// The prompt's answer may come before its entry reaches the file: it is stored all the same,
// and the answer's handler does not wait for the file.
TEST_F(SpeechCoordinatorTest, AnAnswerBeforeItsEntryIsWrittenIsKept)
{
    addMicrophone(test::tenSecondsOfSpeechAt48kHzStereo());
    coordinator->startRecordingForPrompt(prompt, prompts);
    ASSERT_TRUE(test::waitUntil([] { return winsim::captureStats(u"mic").sourceFinished; }, 60000));
    clock->advance(1000ms);
    coordinator->stopRecording();
    // The second timer shows that the recognition job has been posted.
    ASSERT_TRUE(test::waitUntil([&] { return clock->armedIntervals().size() == 2; }, 60000));
    // The result is recognised while this thread handles no events, then the pool is held,
    // so that the entry's write waits.
    ASSERT_TRUE(spinUntil([&] {
        // The service is idle before the job begins too, so it has to be seen busy first;
        // otherwise the next wait could end before any recognition.
        return recognition.state() != SpeechRecognitionService::State::Idle;
    }));
    ASSERT_TRUE(spinUntil([&] {
        return recognition.state() == SpeechRecognitionService::State::Idle;
    }, 60000));
    // The result is ready but its handler has not run. Whatever that handler posts to the pool,
    // the entry's write included, now has to queue.
    GlobalPoolHold hold;
    ASSERT_TRUE(hold.holding());
    // The result, the request and its answer are all handled in this wait, and the phase reaches
    // Idle with the write still queued.
    ASSERT_TRUE(test::waitUntil([&] { return coordinator->phase() == Phase::Idle; }, 20000));
    EXPECT_EQ(service.count(test::TestService::Route::Chat), 1);
    // Proves that the answer really came before its entry; without this the test could pass on the
    // ordinary order.
    EXPECT_TRUE(history.load().empty());
    hold.release();
    ASSERT_TRUE(test::waitUntil([&] { return added.size() == 1; }, 20000));
    const auto stored = history.load();
    ASSERT_EQ(stored.size(), 1U);
    // The answer was held until the entry existed and was then stored with it.
    ASSERT_TRUE(stored[0].aiProcessedText);
    EXPECT_EQ(QString::fromStdString(*stored[0].aiProcessedText).toStdU16String(),
              u"Answer: Скажи вежливо: " + kWritten);
}

// A paste that fails leaves the text on the clipboard and says so.
TEST_F(SpeechCoordinatorTest, AFailedPasteLeavesTheTextOnTheClipboard)
{
    addMicrophone(test::tenSecondsOfSpeechAt48kHzStereo());
    // Here SendInput itself fails, unlike with the elevated editor, where it reports success. The
    // coordinator therefore ends in Error and the entry carries an error text.
    winsim::setSendInputBlocked(true);
    dictate();
    ASSERT_TRUE(test::waitUntil([&] { return added.size() == 1; }, 60000));
    EXPECT_EQ(coordinator->phase(), Phase::Error);
    EXPECT_FALSE(added[0].inserted);
    EXPECT_EQ(added[0].error, "Text insertion failed");
    EXPECT_EQ(diagnostics.last(), "Текст не вставлен: он в буфере обмена, вставьте его (Ctrl+V)");
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(kWritten));
    winsim::setSendInputBlocked(false);
}

// A model that failed to load ends the dictation at the first look, not after three minutes.
TEST_F(SpeechCoordinatorTest, AModelThatFailedToLoadEndsTheDictationAtOnce)
{
    addSilentMicrophone();
    recognizer->unload();
    const std::filesystem::path empty =
        std::filesystem::path(test::appDataDir().toStdString()) / "no-model";
    std::filesystem::create_directories(empty);
    // Loading from an empty folder fails and leaves the recognizer in a failed state, which the
    // coordinator tells apart from a model that is simply not loaded yet.
    ASSERT_NE(recognizer->initialize(ModelProfile::builtinDefault(), empty, {}).code,
              ModelLoadCode::Ok);
    coordinator->startRecording();
    clock->advance(1000ms);
    coordinator->stopRecording();
    ASSERT_TRUE(test::waitUntil([&] { return clock->armedIntervals().size() == 2; }));
    // One poll is enough: a failed load will not mend itself, so there is no use in waiting out
    // the three minutes.
    clock->advance(200ms);
    EXPECT_EQ(coordinator->phase(), Phase::Error);
    EXPECT_EQ(diagnostics.last(), "Не удалось загрузить модель распознавания речи");
}

// Error only tells how the last dictation ended: a stored dictation can be recognised again.
TEST_F(SpeechCoordinatorTest, ReprocessingWorksAfterAnError)
{
    addSilentMicrophone();
    coordinator->startRecording();
    clock->advance(1000ms);
    coordinator->stopRecording();
    ASSERT_TRUE(test::waitUntil([&] { return added.size() == 1; }, 60000));
    // A recording without speech keeps its audio too, which is what the second run needs.
    ASSERT_TRUE(added[0].originalAudioFilename);
    ExclusionService::Entry blocked;
    blocked.name = "notepad.exe";
    blocked.bundleIdentifier = "C:\\Windows\\notepad.exe";
    blocked.blockSpeechRecognition = true;
    exclusions.replaceEntries({blocked});
    exclusions.setActiveProgram("C:\\Windows\\notepad.exe");
    // The refused start serves only to put the coordinator into Error.
    coordinator->startRecording();
    ASSERT_EQ(coordinator->phase(), Phase::Error);
    // The program is still blocked at this point: the exclusion stops new recordings, not work on
    // a stored one.
    coordinator->reprocessAudio(added[0].id);
    EXPECT_EQ(coordinator->phase(), Phase::Processing);
    ASSERT_TRUE(test::waitUntil([&] { return added.size() == 2; }, 60000));
    EXPECT_EQ(added[1].error, "No speech recognized");
    EXPECT_EQ(coordinator->phase(), Phase::Idle);
}

// Every phase entered and left through every event, on the manual clock and a silent
// microphone: the phases each event leads to, in order, and nothing after them.
TEST_F(SpeechCoordinatorTest, PhaseTable)
{
    // StopDelay and EngineWait are both Processing to the outside; they differ in the timer that
    // is pending, so they are entered in different ways.
    enum class From { Idle, Recording, StopDelay, EngineWait, Error };
    enum class Event { Start, Stop, Cancel, CaptureError, Limit, ShortTime, EngineTimeOut, EngineReady };
    struct Row
    {
        From from;
        Event event;
        // Phases reported after the event only; those passed on the way to `from` are cleared
        // beforehand. An empty trail means that the event is ignored.
        std::vector<Phase> trail;
    };
    using P = Phase;
    const Row rows[] = {
        {From::Idle, Event::Start, {P::Recording}},
        {From::Idle, Event::Stop, {}},
        {From::Idle, Event::Cancel, {}},
        {From::Idle, Event::Limit, {}},
        {From::Recording, Event::Start, {}},
        {From::Recording, Event::Stop, {P::Processing, P::Idle}},
        {From::Recording, Event::Cancel, {P::Idle}},
        {From::Recording, Event::CaptureError, {P::Error}},
        {From::Recording, Event::Limit, {P::Processing, P::Idle}},
        {From::StopDelay, Event::Start, {}},
        {From::StopDelay, Event::Stop, {}},
        {From::StopDelay, Event::Cancel, {P::Idle}},
        {From::StopDelay, Event::ShortTime, {P::Idle}},
        {From::StopDelay, Event::Limit, {P::Idle}},
        {From::EngineWait, Event::Start, {}},
        {From::EngineWait, Event::Stop, {}},
        {From::EngineWait, Event::Cancel, {P::Idle}},
        {From::EngineWait, Event::EngineTimeOut, {P::Error}},
        {From::EngineWait, Event::EngineReady, {P::Idle}},
        {From::Error, Event::Start, {P::Recording}},
        {From::Error, Event::Stop, {}},
        {From::Error, Event::Cancel, {}},
        {From::Error, Event::Limit, {}},
    };
    // Both name lists are indexed by the enumerators' values, so they have to keep the enums'
    // order.
    const char* fromNames[] = {"Idle", "Recording", "StopDelay", "EngineWait", "Error"};
    const char* eventNames[] = {"start", "stop", "cancel", "capture error", "600 s",
                                "300 ms", "180.2 s", "engine ready"};
    ExclusionService::Entry blocked;
    blocked.name = "notepad.exe";
    blocked.bundleIdentifier = "C:\\Windows\\notepad.exe";
    blocked.blockSpeechRecognition = true;

    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(fromNames[int(row.from)]) + " + " + eventNames[int(row.event)]);
        coordinator.reset();
        // The EngineWait rows unload the model, and only the engine-ready one loads it again.
        if (!recognizer->isReady()) {
            ASSERT_EQ(recognizer
                          ->initialize(ModelProfile::builtinDefault(), test::speechModelDir(), {})
                          .code,
                      ModelLoadCode::Ok);
        }
        // A row with a capture error leaves no microphone, and each start needs a fresh second of
        // silence.
        replaceMicrophone(std::vector<float>(48000 * 2, 0.0F));
        clock = std::make_shared<test::ManualSpeechClock>();
        // Built without a player, since no cues are checked here, and connected below to `phases`,
        // which makeCoordinator() would not do.
        coordinator = std::make_unique<SpeechCoordinator>(
            capture, recognition, SpeechCoordinator::EngineVersionSource{}, exclusions, executor,
            nullptr, history, nullptr, clock);
        phases.clear();
        QObject::connect(coordinator.get(), &SpeechCoordinator::phaseChanged,
                         [this](Phase p) { phases.push_back(p); });

        switch (row.from) {
        case From::Idle: break;
        case From::Recording:
            coordinator->startRecording();
            clock->advance(1000ms);
            break;
        case From::StopDelay:
            coordinator->startRecording();
            // 249 ms of the stop delay remain at this point, so the 300 ms event is enough to end
            // it.
            clock->advance(100ms);
            coordinator->stopRecording();
            break;
        case From::EngineWait:
            recognizer->unload();
            coordinator->startRecording();
            clock->advance(1000ms);
            coordinator->stopRecording();
            // The limit and the engine poll; before the second is armed the event would hit the
            // stop job instead of the wait.
            ASSERT_TRUE(test::waitUntil([&] { return clock->armedIntervals().size() == 2; }));
            break;
        case From::Error:
            exclusions.replaceEntries({blocked});
            exclusions.setActiveProgram("C:\\Windows\\notepad.exe");
            coordinator->startRecording();
            // The block is lifted again, so that a start from Error can succeed.
            exclusions.replaceEntries({});
            exclusions.setActiveProgram("C:\\Windows\\notepad.exe");
            break;
        }
        const Phase entered = coordinator->phase();
        phases.clear();

        switch (row.event) {
        case Event::Start: coordinator->startRecording(); break;
        case Event::Stop: coordinator->stopRecording(); break;
        case Event::Cancel: coordinator->cancel(); break;
        case Event::CaptureError: winsim::removeCaptureEndpoint(u"mic"); break;
        case Event::Limit: clock->advance(600000ms); break;
        case Event::ShortTime: clock->advance(300ms); break;
        // Three minutes and the one poll after them that gives up.
        case Event::EngineTimeOut: clock->advance(180200ms); break;
        case Event::EngineReady:
            ASSERT_EQ(recognizer
                          ->initialize(ModelProfile::builtinDefault(), test::speechModelDir(), {})
                          .code,
                      ModelLoadCode::Ok);
            // The loaded model is noticed at the next poll, not at the moment it becomes ready.
            clock->advance(200ms);
            break;
        }
        // An empty trail matches at once, so this wait alone would prove nothing for an ignored
        // event.
        EXPECT_TRUE(test::waitUntil([&] { return phases == row.trail; }, 30000))
            << "entered " << int(entered) << ", trail of " << phases.size();
        // Time for a phase too many to arrive; the comparison after it catches one that follows
        // the expected trail.
        test::waitUntil([] { return false; }, 100);
        EXPECT_EQ(phases, row.trail);
        // Rows that end in the middle of a dictation are cancelled, so that nothing of them runs
        // into the next row.
        if (coordinator->phase() == Phase::Recording || coordinator->phase() == Phase::Processing)
            coordinator->cancel();
    }
}

} // namespace
} // namespace tolvin::speech
