// The hotkey-id dispatcher behind the hotkey manager: lone modifier taps, pressed as physical
// keys through winsim's keyboard hook on a real input thread, start the actions of the real
// key event dispatcher in a simulated edit control.
#include "support/RoutedDispatcher.h"

#include "core/CachedSettings.h"
#include "core/ClipboardWorker.h"
#include "core/ExclusionService.h"
#include "app/HotkeyActions.h"
#include "cloud/PromptManager.h"
#include "typing/HookRouter.h"
#include "input/HotkeyDefinitions.h"
#include "input/HotkeyManager.h"
#include "typing/KeyEventDispatcher.h"
#include "input/PromptHotkeyStorage.h"
#include "input/ReplacementLifecycle.h"
#include "input/TokenTracker.h"
#include "platform/windows/ClipboardProcessor.h"
#include "platform/windows/WinInputSourceManager.h"
#include "platform/windows/WinKeyboardHook.h"
#include "platform/windows/WinTextExtractor.h"
#include "platform/windows/WinTextInjector.h"
#include "support/TestEnvironment.h"
#include "typing/CaseSwitchProcessor.h"
#include "typing/LayoutSwitchAction.h"

#include <winsim/desktop.h>

#include <QSettings>

#include <gtest/gtest.h>

namespace tolvin {
namespace {

// Objects used here but not declared, such as input, tracker and dispatcher, come from
// RoutedDispatcher. As a base class it outlives the members below, so TearDown has to stop routing
// before library is destroyed.
class HotkeyActionsTest : public ::testing::Test, protected test::RoutedDispatcher
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        winsim::setClockMode(winsim::ClockMode::Manual);
        {
            // The value must be stored before startRouting, because the test expects a Shift tap
            // to switch case from the first press.
            QSettings store;
            store.setValue(HotkeyDefinitions::CaseSwitchKey, "Shift");
            store.sync();
        }
        app::startClipboardWorkerThread();
        program = winsim::startProgram(u"C:\\Windows\\notepad.exe");
        window = winsim::createWindow(program, u"Notepad", u"Untitled");
        edit = winsim::createEditControl(window);
        winsim::setForegroundWindow(edit);
        exclusions.setActiveProgram("C:\\Windows\\notepad.exe");

        DispatcherActions actions;
        actions.caseSwitchProcessor = std::make_shared<CaseSwitchProcessor>(clipboard, nullptr);
        actions.layoutSwitchAction =
            std::make_shared<LayoutSwitchAction>(clipboard, extractor, sources);
        // A speech prompt started by a Win tap.
        library.upsertPrompt(
            {"id-1", "Вежливо", "Скажи вежливо: {{copied_text}}", "", "Win", "gpt-5-mini"});
        actions.promptManager = &library;
        actions.speechCoordinator = speech;
        // A failure here ends SetUp; GoogleTest then skips the test body but still runs TearDown.
        ASSERT_TRUE(startRouting(actions, extractor, &library));
        hotkeyManager.setHotkeyCallback(
            app::makeHotkeyDispatcher({&lifecycle, &exclusions, hotkeys, dispatcher, settings}));
        hotkeyManager.enable();
    }
    void TearDown() override
    {
        // A timeout inside settle returns from settle alone, so routing and the clipboard worker
        // are stopped even then.
        settle();
        stopRouting();
        app::stopClipboardWorkerThread();
    }
    void settle()
    {
        // The flags are read after the input queue has drained, and the whole condition is polled,
        // because an action started by a key can itself send more input.
        ASSERT_TRUE(test::waitUntil([this] {
            winsim::waitForInputIdle();
            return !lifecycle.isHotkeyInProgress() && !lifecycle.busy;
        }));
    }
    void select(std::u16string_view text)
    {
        settle();
        winsim::setControlText(edit, text);
        winsim::setSelection(edit, 0, text.size());
        // The text was set without typing, so a word the tracker still holds would not match the
        // control. The reset goes through input.run, not directly from the test's thread.
        input.run([this] { tracker.reset(); });
        winsim::advanceClock(1000);
    }
    std::u16string screen()
    {
        // A replacement may still be under way when pressKey returns. On a timeout the failure is
        // recorded and the text is returned all the same.
        settle();
        return winsim::controlText(edit);
    }

    test::ScopedSettingsStore store;
    PromptManager library;
    std::shared_ptr<test::RecordingSpeech> speech = std::make_shared<test::RecordingSpeech>();
    std::shared_ptr<WinTextExtractor> extractor = std::make_shared<WinTextExtractor>();
    winsim::Program program;
    HWND window = nullptr;
    HWND edit = nullptr;
};

TEST_F(HotkeyActionsTest, ModifierTapsStartTheirActionsUnlessTheProgramIsExcluded)
{
    // The default layout-switch hotkey is an Alt tap.
    select(u"ghbdtn");
    // The same keys on the Russian layout: g, h, b, d, t, n give п, р, и, в, е, т.
    winsim::pressKey(VK_LMENU);
    EXPECT_EQ(screen(), u"привет");

    // The case switch configured as a Shift tap.
    select(u"hello");
    winsim::pressKey(VK_LSHIFT);
    EXPECT_EQ(screen(), u"HELLO");

    // The speech prompt's tap starts its dictation, and stops it while it records.
    winsim::pressKey(VK_LWIN);
    speech->currentPhase = test::RecordingSpeech::Phase::Recording;
    winsim::pressKey(VK_LWIN);
    // take also empties the record, which the last check of this test relies on.
    EXPECT_EQ(speech->take(), (std::vector<std::string>{"startForPrompt", "stop"}));

    // An excluded program: the tap starts nothing.
    ExclusionService::Entry entry;
    entry.name = "notepad.exe";
    entry.bundleIdentifier = "C:\\Windows\\notepad.exe";
    exclusions.replaceEntries({entry});
    // The path is unchanged but is given again now that the list has changed; the assertion below
    // confirms the exclusion before keys are pressed.
    exclusions.setActiveProgram("C:\\Windows\\notepad.exe");
    ASSERT_TRUE(exclusions.isActiveProgramExcluded());
    select(u"ghbdtn");
    winsim::pressKey(VK_LMENU);
    EXPECT_EQ(screen(), u"ghbdtn");
    // The phase is still Recording, so a tap that got through would be recorded as stop.
    winsim::pressKey(VK_LWIN);
    EXPECT_TRUE(speech->take().empty());
}

} // namespace
} // namespace tolvin
