// The speech hotkey on the real input thread and key event dispatcher, driving the real speech
// coordinator through SpeechHotkeyTarget: a scripted winsim microphone plays espeak-ng speech,
// the real recognizer (synthetic model) recognises it and the text lands in a simulated edit
// control. Physical keys come through winsim's keyboard hook.
#include "support/RoutedDispatcher.h"

#include "core/ClipboardWorker.h"
#include "core/StdThreadTaskExecutor.h"
#include "dictionary/ReplacementExecutor.h"
#include "platform/windows/WinAudioCapture.h"
#include "speech/SpeechRecognitionService.h"
#include "speech/dictation/SpeechCoordinator.h"
#include "speech/engine/BatchRecognizer.h"
#include "speech/post/TextPostProcessor.h"
#include "support/ManualSpeechClock.h"
#include "support/SpeechModel.h"
#include "support/SpeechRecordings.h"
#include "support/TestEnvironment.h"
#include "support/WinsimMicrophone.h"
#include "typing/SpeechHotkeyTarget.h"

#include <winsim/audio.h>
#include <winsim/desktop.h>

#include <QSettings>

#include <gtest/gtest.h>

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using speech::SpeechCoordinator;
using Phase = speech::SpeechCoordinatorPhase;

// Fixture that joins the routed key dispatcher to a real coordinator, recognizer and capture, with
// winsim supplying the keyboard, the microphone and the edit control. Both the desktop's clock and
// the coordinator's clock are manual, so waits measured on them pass only when a test advances
// them. Recognition itself takes real time and is polled for.
class SpeechHotkeyTest : public ::testing::Test, protected test::RoutedDispatcher
{
protected:
    void SetUp() override
    {
        // GTEST_FAIL and a failed ASSERT both return from SetUp at once, so nothing below the
        // first failing check is set up.
        if (!test::speechEngineAvailable())
            GTEST_FAIL() << "synthetic speech model or sherpa-onnx runtime not built";
        if (test::tenSecondsOfSpeechAt48kHzStereo().empty())
            GTEST_FAIL() << "espeak-ng is not available";
        winsim::resetDesktop();
        winsim::setClockMode(winsim::ClockMode::Manual);
        QSettings().clear();
        program = winsim::startProgram(u"C:\\Windows\\notepad.exe");
        edit = winsim::createEditControl(winsim::createWindow(program, u"Notepad", u"Notepad"),
                                         winsim::EditOptions{});
        winsim::setForegroundWindow(edit);
        exclusions.setActiveProgram("C:\\Windows\\notepad.exe");
        settings->speechRecognitionEnabled = true;

        // The injector and clipboard come from the dispatcher base, so the recognised text takes
        // the same output path as the rest of the routed input.
        executor->setTextInjector(injector);
        executor->setClipboard(clipboard);
        executor->setClipboardRestoreDelay(20ms);
        app::startClipboardWorkerThread();

        recognizer = std::make_shared<speech::BatchRecognizer>(test::sherpaLibraryDir());
        // The model is really loaded here; anything but Ok ends the setup, since no test could
        // then get its text.
        ASSERT_EQ(
            recognizer
                ->initialize(speech::ModelProfile::builtinDefault(), test::speechModelDir(), {})
                .code,
            speech::ModelLoadCode::Ok);
        speech::ServiceDependencies deps;
        deps.recognizer = recognizer;
        deps.audioProcessor = std::make_shared<speech::AudioProcessor>(16000);
        deps.voiceActivityDetector = std::make_shared<speech::VoiceActivityDetector>(0.5F, 30);
        deps.textProcessor = std::make_shared<speech::TextPostProcessor>();
        deps.executor = std::make_shared<speech::StdThreadTaskExecutor>();
        ASSERT_TRUE(recognition.initialize(deps));
        // The store is pointed at a file under the test's app data directory and emptied, so
        // entries left there earlier cannot appear beside the ones a test produces.
        history = speech::SpeechHistoryStore(std::filesystem::path(
            QString(test::appDataDir() + "/Tolvin/speech_history.json").toStdString()));
        history.clearAll();
        coordinator = std::make_unique<SpeechCoordinator>(
            capture, recognition, SpeechCoordinator::EngineVersionSource{}, exclusions, executor,
            nullptr, history, nullptr, clock);
        // The connection lasts until the coordinator is destroyed. Items are kept in the order
        // they are announced, and recognised() counts them.
        QObject::connect(coordinator.get(), &SpeechCoordinator::historyItemAdded,
                         [this](const speech::SpeechHistoryItem& item) { added.push_back(item); });

        // The target is built from a raw coordinator pointer, so the coordinator has to outlive
        // the routing that uses these actions.
        DispatcherActions actions;
        actions.speechCoordinator = std::make_shared<SpeechHotkeyTarget>(coordinator.get());
        ASSERT_TRUE(startRouting(actions, nullptr));
    }
    void TearDown() override
    {
        if (!coordinator)
            return;
        // The order matters. Routing stops first so that no further key reaches the target, then
        // the dispatcher drops its pending references, and only then is the coordinator behind the
        // target's raw pointer destroyed. The clipboard worker and the capture, which the
        // coordinator may still use until that point, are shut down after it.
        stopRouting();
        input.run([this] { dispatcher->releasePendingRefs(); });
        coordinator.reset();
        app::stopClipboardWorkerThread();
        capture.shutdown();
        winsim::resetDesktop();
    }

    bool phaseBecomes(Phase phase, int timeoutMs = 10000)
    {
        return test::waitUntil([&] { return coordinator->phase() == phase; }, timeoutMs);
    }
    // The stop waits a moment on the coordinator's clock before the capture ends; then the
    // recording is recognised.
    bool recognised(std::size_t entries)
    {
        clock->advance(1000ms);
        // `entries` is the total since SetUp, not the number of new items, and the comparison is
        // exact. The long limit covers real recognition; afterwards the coordinator must also
        // return to Idle.
        return test::waitUntil([&] { return added.size() == entries; }, 60000) &&
               phaseBecomes(Phase::Idle);
    }
    std::u16string editText()
    {
        // Input still on its way to the program would make the text incomplete, so the queue is
        // drained before the control is read.
        winsim::waitForInputIdle();
        return winsim::controlText(edit);
    }

    test::ScopedSettingsStore store;
    winsim::Program program;
    HWND edit = nullptr;
    std::shared_ptr<ReplacementExecutor> executor = std::make_shared<ReplacementExecutor>();
    WinAudioCapture capture;
    std::shared_ptr<speech::BatchRecognizer> recognizer;
    speech::SpeechRecognitionService recognition;
    speech::SpeechHistoryStore history;
    std::shared_ptr<test::ManualSpeechClock> clock = std::make_shared<test::ManualSpeechClock>();
    std::unique_ptr<SpeechCoordinator> coordinator;
    std::vector<speech::SpeechHistoryItem> added;
};

TEST_F(SpeechHotkeyTest, HoldModeRecordsWhileTheHotkeyIsHeldAndPastesTheText)
{
    // The microphone must exist before the hotkey is pressed, because the press starts the
    // capture.
    test::addStereoMicrophone(test::tenSecondsOfSpeechAt48kHzStereo());
    settings->speechHotkeyToggleMode = false;
    // keyDown and keyUp return whether the key was swallowed. Ctrl alone is not yet the hotkey and
    // passes through to the program; Space completes the combination and is kept from it.
    EXPECT_FALSE(winsim::keyDown(VK_LCONTROL));
    EXPECT_TRUE(winsim::keyDown(VK_SPACE));
    ASSERT_TRUE(phaseBecomes(Phase::Recording));
    EXPECT_TRUE(winsim::keyDown(VK_SPACE)); // auto-repeat: still recording, swallowed
    // The whole recording has to be played before the release, otherwise the end of the sentence
    // would be cut off and the expected text would not match.
    ASSERT_TRUE(test::waitUntil([] { return winsim::captureStats(u"mic").sourceFinished; }, 60000));
    // A second passing on the coordinator's clock must not end the recording while the key is
    // held.
    clock->advance(1000ms);
    EXPECT_EQ(coordinator->phase(), Phase::Recording);

    // The release stops the recording; the text is recognised and pasted.
    EXPECT_TRUE(winsim::keyUp(VK_SPACE));
    // Ctrl went through to the program when pressed, so its release must go through as well, or
    // the program would see it as stuck down.
    EXPECT_FALSE(winsim::keyUp(VK_LCONTROL));
    ASSERT_TRUE(phaseBecomes(Phase::Processing));
    ASSERT_TRUE(recognised(1));
    EXPECT_TRUE(added[0].success) << added[0].error;
    // The history entry and the paste are separate results, so the edit control is polled instead
    // of being read once.
    EXPECT_TRUE(test::waitUntil([&] { return editText() == u"Привет мир, как дела."; }))
        << winsim::toUtf8(editText());
}

TEST_F(SpeechHotkeyTest, ToggleModeStartsAndStopsWithPressesAndEscapeCancels)
{
    // 96000 zero samples are one second of stereo silence at 48 kHz, so the recording that is not
    // cancelled ends without any text.
    test::addStereoMicrophone(std::vector<float>(48000 * 2, 0.0F));
    settings->speechHotkeyToggleMode = true;

    // A press starts; Escape cancels and never reaches the program; nothing is stored.
    winsim::pressCombination({VK_LCONTROL}, VK_SPACE);
    ASSERT_TRUE(phaseBecomes(Phase::Recording));
    const winsim::PressResult escape = winsim::pressKey(VK_ESCAPE);
    EXPECT_TRUE(escape.downSwallowed);
    EXPECT_TRUE(escape.upSwallowed);
    ASSERT_TRUE(phaseBecomes(Phase::Idle));
    // A cancelled recording leaves no entry, which is why recognised(1) below counts the second
    // recording alone.
    EXPECT_TRUE(added.empty());
    // Idle again: Escape is the program's.
    EXPECT_FALSE(winsim::pressKey(VK_ESCAPE).downSwallowed);

    // A press starts, the release does not stop, the next press stops.
    winsim::pressCombination({VK_LCONTROL}, VK_SPACE);
    ASSERT_TRUE(phaseBecomes(Phase::Recording));
    // Both keys are already up here, so a recording that still runs after half a second is not
    // tied to the hold.
    clock->advance(500ms);
    EXPECT_EQ(coordinator->phase(), Phase::Recording);
    winsim::pressCombination({VK_LCONTROL}, VK_SPACE);
    ASSERT_TRUE(phaseBecomes(Phase::Processing));
    ASSERT_TRUE(recognised(1));
    // Silence still produces a history entry, one that carries an error, and nothing is typed into
    // the control.
    EXPECT_EQ(added[0].error, "No speech recognized");
    EXPECT_EQ(editText(), u"");
}

} // namespace
} // namespace tolvin
