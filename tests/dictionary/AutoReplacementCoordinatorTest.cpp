// AutoReplacementCoordinator over the shipped dictionaries, the real replacement executor (text
// injector, layout manager, clipboard) and a simulated edit control. Keys are physical keys
// through the keyboard hook on an input thread, whose callback calls the tracker and the
// coordinator in the order of the program's key-event dispatcher.
#include "dictionary/AutoReplacementCoordinator.h"
#include "CoordinatorDesk.h"
#include "DictionaryTestSupport.h"
#include "core/CachedSettings.h"
#include "core/ClipboardWorker.h"
#include "core/ExclusionService.h"
#include "dictionary/AutoReplacer.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/HeldCharBinding.h"
#include "dictionary/PathText.h"
#include "dictionary/ReplacementExecutor.h"
#include "input/LayoutMaps.h"
#include "input/TokenTracker.h"
#include "platform/windows/ClipboardProcessor.h"
#include "platform/windows/WinFocusMonitor.h"
#include "platform/windows/WinInputSourceManager.h"
#include "platform/windows/WinKeyboardHook.h"
#include "platform/windows/WinTextInjector.h"
#include "speech/text/ProcessedText.h"
#include "support/InputThread.h"
#include "support/TestEnvironment.h"
#include "support/WinsimInputLog.h"
#include "support/WinsimPasswordField.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using test::en;
using test::ru;
using test::waitUntil;

// The real layout manager; a test can have something happen at the moment a switch is asked.
class SwitchingInputSources final : public IInputSourceManager
{
public:
    bool isRussianLayoutActive() override { return m_real.isRussianLayoutActive(); }
    bool switchToEnglish() override
    {
        onSwitch();
        return m_real.switchToEnglish();
    }
    bool switchToRussian() override
    {
        onSwitch();
        return m_real.switchToRussian();
    }
    bool isAvailable() override { return m_real.isAvailable(); }
    void refreshSources() override {}
    void releaseSources() override {}

    std::function<void()> whenSwitching;

private:
    void onSwitch()
    {
        if (auto action = std::exchange(whenSwitching, nullptr))
            action();
    }
    WinInputSourceManager m_real;
};

// The real injector, whose next typeText calls can be made to fail (after the erasure went out).
class FlakyInjector final : public ITextInjector
{
public:
    bool pressKey(InjectedKey key) override { return m_real.pressKey(key); }
    bool pressKeyWithModifiers(InjectedKey key, int modifiers) override
    {
        return m_real.pressKeyWithModifiers(key, modifiers);
    }
    bool sendBackspaces(std::size_t count) override { return m_real.sendBackspaces(count); }
    bool typeText(std::string_view text) override
    {
        for (int left = failTypes.load(); left > 0;)
            if (failTypes.compare_exchange_weak(left, left - 1))
                return false;
        return m_real.typeText(text);
    }
    bool replaceText(std::size_t count, std::string_view text) override
    {
        return sendBackspaces(count) && typeText(text);
    }

    std::atomic<int> failTypes{0};

private:
    WinTextInjector m_real;
};

// The test's folders, made before the desk and restored after it is gone.
struct ScopedTestFolders
{
    test::ScopedAppDataDir m_appData;
    std::unique_ptr<test::ScopedCurrentDir> m_cwd;
};

class AutoReplacementCoordinatorTest
    : public ::testing::Test,
      protected ScopedTestFolders,
      protected test::BasicCoordinatorDesk<FlakyInjector, SwitchingInputSources>
{
protected:
    void SetUp() override
    {
        QString binDir = test::programBinDir();
        if (binDir.isEmpty())
            binDir = QStringLiteral(TOLVIN_DICTIONARY_TEST_BIN_DIR);
        if (binDir.isEmpty() || !QFile::exists(binDir + QStringLiteral("/Dictionaries/en.dat")) ||
            !QFile::exists(binDir + QStringLiteral("/Dictionaries/ru.dat")))
            GTEST_FAIL() << "the built dictionaries are missing (no Hunspell dictionaries?)";
        m_cwd = std::make_unique<test::ScopedCurrentDir>(pathFromQString(binDir));

        onCoordinatorCall = [this](std::string what) { note(std::move(what)); };
        onSpacePlan = [this](bool planned) {
            std::lock_guard<std::mutex> lock(mutex);
            lastPlanResult = planned;
            lastPlan = replacer->plannedReplacement();
        };
        beforeHook = [this] {
            tracker->setTrackingAllowedPredicate(
                [this] { return !exclusions->isSecureFieldFocused(); });
            coordinator->setSymbolReplacements({{"зз", "Здравствуйте, |!"}, {"ab", "a\\|b"}});
            return winsim::setClipboardText(winsim::startProgram(u"C:\\other.exe"), u"[вставка]");
        };
        // The dictionaries' tables, the clipboard and the hook.
        ASSERT_TRUE(start());
    }
    void TearDown() override
    {
        // Let a paste's clipboard restore run before the next test's desktop.
        stop();
    }

    void note(std::string what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        notes.push_back(std::move(what));
    }
    std::vector<std::string> takeNotes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(notes, {});
    }
    std::optional<PlannedReplacement> takePlan()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(lastPlan, std::nullopt);
    }

    // Types keys with auto-replacement off, as the text already in the control.
    void typeUnassisted(std::string_view keys)
    {
        settings->autoReplacementEnabled = false;
        winsim::pressKeys(keys);
        settings->autoReplacementEnabled = true;
        winsim::waitForInputIdle();
        winsim::clearInputLog();
        takeNotes();
    }
    void russian() { winsim::setThreadLayout(program.threadId, winsim::hkl(winsim::layoutRuRu)); }
    bool windowRussian() { return sources->isRussianLayoutActive(); }
    std::vector<std::string> requestedLayouts()
    {
        std::vector<std::string> out;
        for (const auto& request : winsim::layoutRequests())
            out.push_back(request.layout == winsim::hkl(winsim::layoutRuRu) ? "ru" : "en");
        return out;
    }

    ExclusionService::Entry notepadExclusion(bool autoReplacement, bool symbols)
    {
        ExclusionService::Entry entry;
        entry.name = "Notepad";
        entry.bundleIdentifier = winsim::toUtf8(kNotepad);
        entry.blockAutoReplacement = autoReplacement;
        entry.blockSymbolReplacement = symbols;
        return entry;
    }

    std::mutex mutex;
    std::vector<std::string> notes;
    std::optional<bool> lastPlanResult;
    std::optional<PlannedReplacement> lastPlan;
};

TEST_F(AutoReplacementCoordinatorTest, AWordTypedOnTheWrongLayoutIsReplacedAtTheSpace)
{
    typeUnassisted("ghbdtn");
    EXPECT_TRUE(winsim::pressKey(VK_SPACE).downSwallowed);
    EXPECT_EQ(takePlan(), (PlannedReplacement{"ghbdtn ", 7, "привет ", ru, 0}));
    EXPECT_EQ(screen(), u"привет ");
    EXPECT_EQ(injected(VK_BACK), 6u); // the withheld space is not in the control
    EXPECT_EQ(requestedLayouts(), (std::vector<std::string>{"ru", "ru"}));
    winsim::advanceClock(30);
    EXPECT_TRUE(windowRussian());
    EXPECT_EQ(tracker->tokenText(), "привет ");
    EXPECT_TRUE(tracker->wasConverted());
    EXPECT_FALSE(hotkeyInProgress);
    EXPECT_EQ(takeNotes(),
              (std::vector<std::string>{"hotkey:on", "dropCorrection", "hotkey:on", "undoOffset:0",
                                        "hotkey:off", "clearNavigation"}));

    // Typing on in Russian: "vbh" is "мир" and stays.
    winsim::pressKeys("vbh ");
    EXPECT_EQ(screen(), u"привет мир ");
}

TEST_F(AutoReplacementCoordinatorTest, AFailureAfterTheErasureTypesTheWordBack)
{
    // The Backspaces go out, then typing the replacement fails: the word comes back with the
    // withheld space after it, in that order, and the tracker still holds what is on screen.
    typeUnassisted("ghbdtn");
    injector->failTypes = 1;
    EXPECT_TRUE(winsim::pressKey(VK_SPACE).downSwallowed);
    EXPECT_EQ(injected(VK_BACK), 6u);
    EXPECT_EQ(screen(), u"ghbdtn ");
    EXPECT_EQ(tracker->tokenText(), "ghbdtn ");
    EXPECT_FALSE(hotkeyInProgress);
    winsim::advanceClock(100);
    EXPECT_FALSE(windowRussian()); // the layout went back
    EXPECT_EQ(replacer->plannedReplacement(), std::nullopt);

    // Typing on is unaffected.
    winsim::pressKeys("f");
    EXPECT_EQ(screen(), u"ghbdtn f");

    // Typing it back fails as well: the space is let through and, as the screen no longer
    // matches, the tracker starts afresh.
    winsim::setControlText(edit, u"");
    tracker->reset();
    typeUnassisted("ghbdtn");
    injector->failTypes = 2;
    EXPECT_FALSE(winsim::pressKey(VK_SPACE).downSwallowed);
    winsim::pressKeys("f");
    EXPECT_EQ(tracker->tokenText(), "f");
}

TEST_F(AutoReplacementCoordinatorTest, APasteLeavesTheHookAtOnceAndKeysTypedMeanwhileFollowIt)
{
    // The clipboard worker is kept busy, as by a clipboard another program holds: the space
    // that starts a pasted replacement still comes back at once, and the keys typed while the
    // paste waits go out after it, never before.
    app::startClipboardWorkerThread();
    std::atomic<bool> release{false};
    app::runOnClipboardWorker([&] {
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    coordinator->setSymbolReplacements({{"ll", std::string(301, 'x')}});
    typeUnassisted("ll");
    EXPECT_TRUE(winsim::pressKey(VK_SPACE).downSwallowed);
    winsim::pressKeys("ok");
    winsim::pressKey(VK_BACK);
    winsim::pressKeys("a");
    EXPECT_EQ(screen(), u""); // erased; nothing overtook the paste
    release = true;
    const std::u16string expected = std::u16string(301, u'x') + u" oa";
    EXPECT_TRUE(waitUntil([&] { return screen() == expected; }));
    EXPECT_EQ(screen(), expected);
    ASSERT_TRUE(waitUntil([&] { return !executor->isBusy(); }));
    EXPECT_EQ(winsim::installedHooks(WH_KEYBOARD_LL).size(), 1u);
    EXPECT_FALSE(hotkeyInProgress);
    app::stopClipboardWorkerThread();
}

TEST_F(AutoReplacementCoordinatorTest, ThirdLetterConvertsAndKeysWithinTheWindowAreRetyped)
{
    winsim::pressKeys("gh");
    EXPECT_TRUE(winsim::pressKey('B').downSwallowed);
    EXPECT_EQ(screen(), u"при");
    EXPECT_EQ(injected(VK_BACK), 2u);
    EXPECT_EQ(tracker->tokenText(), "при");
    EXPECT_TRUE(hotkeyInProgress); // until the tracker's pending action runs
    EXPECT_EQ(tracker->pendingActionState(), PendingActionState::Ready);

    // The window still reports English: the first key goes through the pending action, the
    // next ones through the retype window.
    ASSERT_FALSE(windowRussian());
    EXPECT_TRUE(winsim::pressKey('D').downSwallowed);
    EXPECT_FALSE(hotkeyInProgress);
    EXPECT_EQ(tracker->pendingActionState(), PendingActionState::None);
    winsim::advanceClock(10);
    EXPECT_TRUE(winsim::pressKey('T').downSwallowed);
    EXPECT_EQ(screen(), u"приве");
    EXPECT_EQ(tracker->tokenText(), "приве");

    // Once the window reports Russian, keys pass and type Russian by themselves.
    winsim::advanceClock(30);
    ASSERT_TRUE(windowRussian());
    EXPECT_FALSE(winsim::pressKey('N').downSwallowed);
    EXPECT_EQ(screen(), u"привет");
    EXPECT_EQ(tracker->tokenText(), "привет");
}

TEST_F(AutoReplacementCoordinatorTest, TheRetypeWindowEndsAfter150Milliseconds)
{
    winsim::setLayoutSwitchDelay(1000); // the window is slow to take the layout
    winsim::pressKeys("ghbd");
    EXPECT_EQ(screen(), u"прив");
    winsim::advanceClock(149);
    EXPECT_TRUE(winsim::pressKey('T').downSwallowed);
    winsim::advanceClock(1);
    EXPECT_FALSE(winsim::pressKey('N').downSwallowed);
    EXPECT_EQ(screen(), u"привеn");

    // Caps Lock and Ctrl let the key pass and leave the window armed.
    winsim::setControlText(edit, u"");
    tracker->reset();
    winsim::advanceClock(2000);
    winsim::setThreadLayout(program.threadId, winsim::hkl(winsim::layoutEnUs));
    winsim::pressKeys("ghbd");
    winsim::pressKey(VK_CAPITAL);
    EXPECT_FALSE(winsim::pressKey('T').downSwallowed);
    winsim::pressKey(VK_CAPITAL);
    winsim::keyDown(VK_LCONTROL);
    EXPECT_FALSE(winsim::pressKey('T').downSwallowed);
    winsim::keyUp(VK_LCONTROL);
    EXPECT_TRUE(winsim::pressKey('N').downSwallowed);
    EXPECT_EQ(screen(), u"привTт");
}

TEST_F(AutoReplacementCoordinatorTest, SymbolTriggers)
{
    struct Case
    {
        const char* name;
        bool russianLayout;
        const char* keys;
        PlannedReplacement plan;
        std::u16string shown;
        std::size_t caret;
    };
    const Case cases[] = {
        {"зз", true, "pp", {"зз ", 3, "Здравствуйте, !", ru, 1}, u"Здравствуйте, !", 14},
        {"escaped bar", false, "ab", {"ab ", 3, "a|b ", en, 0}, u"a|b ", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::setThreadLayout(
            program.threadId,
            winsim::hkl(c.russianLayout ? winsim::layoutRuRu : winsim::layoutEnUs));
        winsim::setControlText(edit, u"");
        tracker->reset();
        winsim::pressKeys(c.keys);
        EXPECT_TRUE(winsim::pressKey(VK_SPACE).downSwallowed);
        EXPECT_EQ(takePlan(), c.plan);
        EXPECT_EQ(screen(), c.shown);
        EXPECT_EQ(winsim::caretPosition(edit), c.caret);
        EXPECT_FALSE(hotkeyInProgress);
        winsim::advanceClock(200);
        EXPECT_EQ(windowRussian(), c.russianLayout); // a symbol replacement keeps the layout
    }

    // Symbol replacement blocked for the program: no symbol plan; the trigger goes through
    // wrong-layout planning like any word (its keys type "pp", which English knows).
    exclusions->replaceEntries({notepadExclusion(false, true)});
    winsim::setControlText(edit, u"");
    tracker->reset();
    russian();
    winsim::pressKeys("pp");
    EXPECT_TRUE(winsim::pressKey(VK_SPACE).downSwallowed);
    EXPECT_EQ(takePlan(), (PlannedReplacement{"зз ", 3, "pp ", en, 0}));
    EXPECT_EQ(screen(), u"pp ");
}

TEST_F(AutoReplacementCoordinatorTest, StickyShiftAndSentenceStart)
{
    struct Case
    {
        const char* name;
        bool shiftOverTwo;
        bool fix;
        bool capitalize;
        std::u16string shown;
    };
    const Case cases[] = {
        {"sticky Shift fixed", true, true, false, u"При"},
        {"sticky Shift kept", true, false, false, u"ПРи"},
        {"sentence start", false, true, true, u"При"},
        {"inside a sentence", false, true, false, u"при"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings->stickyShiftNormalizationEnabled = c.fix;
        sentenceStart = c.capitalize;
        winsim::setThreadLayout(program.threadId, winsim::hkl(winsim::layoutEnUs));
        winsim::setControlText(edit, u"");
        tracker->reset();
        if (c.shiftOverTwo)
            winsim::keyDown(VK_LSHIFT);
        winsim::pressKeys("gh");
        if (c.shiftOverTwo)
            winsim::keyUp(VK_LSHIFT);
        EXPECT_TRUE(winsim::pressKey('B').downSwallowed);
        EXPECT_EQ(screen(), c.shown);
        winsim::advanceClock(200);
    }
}

TEST_F(AutoReplacementCoordinatorTest, WordsAndTokensThatAreLeftAlone)
{
    // A real word, a word whose beginning is English, and the word a trigger plans nothing for.
    winsim::pressKeys("hello world ");
    EXPECT_EQ(screen(), u"hello world ");
    EXPECT_EQ(injectedTotal(), 0u);
    EXPECT_TRUE(winsim::layoutRequests().empty());
    EXPECT_EQ(tracker->tokenText(), "world ");

    // A token ending in two spaces plans nothing.
    winsim::setControlText(edit, u"");
    tracker->reset();
    typeUnassisted("ghbdtn ");
    EXPECT_FALSE(winsim::pressKey(VK_SPACE).downSwallowed);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(lastPlanResult, std::optional<bool>(false));
    }
    EXPECT_EQ(screen(), u"ghbdtn  ");

    // Auto-replacement switched off, or a hotkey action running: nothing is planned or withheld.
    for (const bool hotkey : {false, true}) {
        SCOPED_TRACE(hotkey ? "hotkey action" : "switched off");
        winsim::setControlText(edit, u"");
        tracker->reset();
        settings->autoReplacementEnabled = hotkey;
        hotkeyInProgress = hotkey;
        winsim::pressKeys("ghbdtn ");
        EXPECT_EQ(screen(), u"ghbdtn ");
        EXPECT_FALSE(coordinator->isReplacementAllowed());
        hotkeyInProgress = false;
        settings->autoReplacementEnabled = true;
    }
    EXPECT_EQ(injectedTotal(), 0u);

    // A token from a forced conversion is not converted again, except by a trigger.
    winsim::setControlText(edit, u"");
    tracker->setConvertedToken("ghbdtn", en, true);
    winsim::pressKey(VK_SPACE);
    EXPECT_EQ(screen(), u" ");
    coordinator->setSymbolReplacements({{"ghbdtn", "hi"}});
    winsim::setControlText(edit, u"ghbdtn");
    tracker->setConvertedToken("ghbdtn", en, true);
    EXPECT_TRUE(winsim::pressKey(VK_SPACE).downSwallowed);
    EXPECT_EQ(screen(), u"hi ");
}

TEST_F(AutoReplacementCoordinatorTest, ProgramsExcludedFromAutoReplacementKeepTheirText)
{
    exclusions->replaceEntries({notepadExclusion(true, false)});
    winsim::pressKeys("ghbdtn ");
    EXPECT_EQ(screen(), u"ghbdtn ");
    EXPECT_EQ(injectedTotal(), 0u);
    EXPECT_TRUE(winsim::layoutRequests().empty());
    // Symbol triggers still work there.
    winsim::pressKeys("ab ");
    EXPECT_EQ(screen(), u"ghbdtn a|b ");

    // Another program in the foreground is not excluded.
    exclusions->setActiveProgram("C:\\Program Files\\Editor\\editor.exe");
    winsim::setControlText(edit, u"");
    tracker->reset();
    winsim::pressKeys("ghb");
    EXPECT_EQ(screen(), u"при");
}

TEST_F(AutoReplacementCoordinatorTest, APasswordFieldIsNeverTouched)
{
    test::FocusedPasswordField password(window, *exclusions);
    ASSERT_TRUE(password.ready());
    tracker->reset();

    winsim::pressKeys("ghbdtn ghb pp ab ");
    winsim::waitForInputIdle();
    EXPECT_EQ(winsim::controlText(password.edit()), u"ghbdtn ghb pp ab ");
    EXPECT_EQ(injectedTotal(), 0u);
    EXPECT_TRUE(winsim::layoutRequests().empty());
}

// The executor does one operation at a time. A replacement it cannot take must leave the key
// to the control and the layout as it was.
TEST_F(AutoReplacementCoordinatorTest, AKeyIsNotWithheldForAReplacementTheExecutorCannotTake)
{
    const auto expectUntouched = [&](std::u16string shown, std::vector<std::string> layouts) {
        EXPECT_EQ(screen(), shown);
        EXPECT_EQ(injected(VK_BACK), 0u);
        EXPECT_EQ(requestedLayouts(), layouts);
        winsim::advanceClock(100);
        EXPECT_FALSE(windowRussian());
        EXPECT_FALSE(hotkeyInProgress);
        EXPECT_EQ(replacer->plannedReplacement(), std::nullopt);
        EXPECT_EQ(tracker->pendingActionState(), PendingActionState::None);
    };

    // A dictation paste still holds the executor: neither the space nor the third letter is
    // withheld, and no layout switch is asked for.
    typeUnassisted("ghbdtn");
    // Set on the thread that ends the paste.
    std::atomic<bool> pasted{false};
    executor->pasteText({"!", {}, false}, [&](bool) { pasted = true; });
    ASSERT_TRUE(executor->isBusy());
    EXPECT_FALSE(winsim::pressKey(VK_SPACE).downSwallowed);
    EXPECT_FALSE(winsim::pressKey('G').downSwallowed);
    EXPECT_FALSE(winsim::pressKey('H').downSwallowed);
    EXPECT_FALSE(winsim::pressKey('B').downSwallowed);
    expectUntouched(u"ghbdtn! ghb", {});
    EXPECT_EQ(tracker->tokenText(), "ghb");
    ASSERT_TRUE(waitUntil([&] { return pasted.load(); }));
    // Free again: the next letter converts the word.
    EXPECT_TRUE(winsim::pressKey('D').downSwallowed);
    EXPECT_EQ(screen(), u"ghbdtn! прив");
    winsim::advanceClock(200);

    // Taken by another operation between the check and the start: the switch is taken back.
    winsim::setThreadLayout(program.threadId, winsim::hkl(winsim::layoutEnUs));
    winsim::setControlText(edit, u"");
    tracker->reset();
    typeUnassisted("ghbdtn");
    const std::size_t earlierRequests = requestedLayouts().size();
    std::atomic<bool> raced{false};
    sources->whenSwitching = [&] {
        // Runs on the input thread, inside the hook callback.
        executor->pasteText({"!", {}, false}, [&](bool) { raced = true; });
    };
    EXPECT_FALSE(winsim::pressKey(VK_SPACE).downSwallowed);
    EXPECT_EQ(screen(), u"ghbdtn !"); // the space, then the other operation's paste
    EXPECT_EQ(injected(VK_BACK), 0u);
    const std::vector<std::string> layouts = requestedLayouts();
    ASSERT_GE(layouts.size(), earlierRequests);
    EXPECT_EQ(std::vector<std::string>(
                  layouts.begin() + static_cast<std::ptrdiff_t>(earlierRequests), layouts.end()),
              (std::vector<std::string>{"ru", "en"}));
    winsim::advanceClock(100);
    EXPECT_FALSE(windowRussian());
    EXPECT_FALSE(hotkeyInProgress);
    EXPECT_EQ(tracker->tokenText(), "ghbdtn ");
    ASSERT_TRUE(waitUntil([&] { return raced.load(); }));

    // Synthetic input refused (a window of higher integrity): the letter reaches the control
    // and the keys after it are not retyped in Russian.
    winsim::setControlText(edit, u"");
    tracker->reset();
    takeNotes();
    winsim::pressKeys("gh");
    winsim::setSendInputBlocked(true);
    EXPECT_FALSE(winsim::pressKey('B').downSwallowed);
    EXPECT_FALSE(winsim::pressKey('D').downSwallowed);
    winsim::setSendInputBlocked(false);
    EXPECT_EQ(screen(), u"ghbd");
    EXPECT_FALSE(hotkeyInProgress);
    EXPECT_EQ(tracker->pendingActionState(), PendingActionState::None);
    const std::vector<std::string> seen = takeNotes();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "busy:off"), seen.end());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "clearNavigation"), 0);
}

TEST_F(AutoReplacementCoordinatorTest, ARememberedRussianBeginningConvertsTheWholeToken)
{
    typeUnassisted("ghbdtn");
    remembered = "ghbdtn";
    EXPECT_TRUE(winsim::pressKey('F').downSwallowed);
    EXPECT_EQ(screen(), u"привета");
    EXPECT_EQ(tracker->tokenText(), "привета");
    EXPECT_TRUE(coordinator->isConvertedWordRussian("ghbdtn"));
    EXPECT_FALSE(coordinator->isConvertedWordRussian("hello"));
}

// The executor types the tracker's held character with the replacement and the tracker takes
// it into the token instead of typing it again.
TEST_F(AutoReplacementCoordinatorTest, HeldCharacterGoesOutWithTheReplacement)
{
    typeUnassisted("ghb");
    int actions = 0;
    tracker->armPendingAction(ru, [&] { ++actions; });
    EXPECT_TRUE(winsim::pressKey('D').downSwallowed); // held by the tracker
    input.run([&] {
        std::optional<bool> done;
        executor->replaceTextForPlan(3, "при", ru, 0, true, [&](bool ok) { done = ok; });
        EXPECT_EQ(done, std::optional<bool>(true));
        tracker->applyReplacement("при", "ghb", ru);
        tracker->runPendingAction();
    });
    EXPECT_EQ(screen(), u"прив");
    EXPECT_EQ(tracker->tokenText(), "прив");
    EXPECT_EQ(tracker->snapshotChars().back(), (TypedChar{U'в', ru, false}));
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(tracker->pendingActionState(), PendingActionState::None);

    // Once the tracker is gone, nothing is held.
    std::weak_ptr<TokenTracker> weak = tracker;
    hook.setCallback({});
    coordinator.reset();
    tracker.reset();
    ASSERT_TRUE(weak.expired());
    winsim::setControlText(edit, u"ghb");
    input.run([&] { executor->replaceTextForPlan(3, "при", ru, 0, true, {}); });
    EXPECT_EQ(screen(), u"при");
}

} // namespace
} // namespace tolvin
