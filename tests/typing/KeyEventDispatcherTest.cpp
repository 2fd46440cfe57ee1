// The real key-event dispatcher behind the hook callback's routing, on a real input thread fed
// by physical keys through winsim into a simulated multi-line edit control: the case-switch
// hotkey, list continuation (read off the input thread, keys typed meanwhile kept in order)
// and sentence capitalisation.
#include "support/RoutedDispatcher.h"
#include "support/Gate.h"

#include "core/CachedSettings.h"
#include "core/ClipboardWorker.h"
#include "core/ExclusionService.h"
#include "core/SoundPlayer.h"
#include "core/TaskRunners.h"
#include "dictionary/AutoReplacementCoordinator.h"
#include "dictionary/AutoReplacer.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/FakeNotificationPresenter.h"
#include "dictionary/HeldCharBinding.h"
#include "dictionary/ReplacementExecutor.h"
#include "dictionary/SmartDictionaryService.h"
#include "typing/HookRouter.h"
#include "input/HotkeyDefinitions.h"
#include "input/HotkeyManager.h"
#include "input/ISpeechHotkeyTarget.h"
#include "typing/KeyEventDispatcher.h"
#include "input/PromptHotkeyStorage.h"
#include "input/ReplacementLifecycle.h"
#include "typing/SentencePunctuationClipboardProbe.h"
#include "input/TokenTracker.h"
#include "platform/IClipboard.h"
#include "platform/windows/ClipboardProcessor.h"
#include "platform/windows/WinInputSourceManager.h"
#include "platform/windows/WinKeyboardHook.h"
#include "platform/windows/WinTextExtractor.h"
#include "platform/windows/WinTextInjector.h"
#include "spell/AutoCorrectionManager.h"
#include "spell/SpellCheckCoordinator.h"
#include "spell/SpellTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/WinsimClipboard.h"
#include "support/WinsimNotepad.h"
#include "typing/AddWordAction.h"
#include "typing/CaseSwitchProcessor.h"
#include "typing/LayoutSwitchAction.h"
#include "typing/ListContinuation.h"
#include "typing/SentencePunctuationCoordinator.h"

#include <winsim/desktop.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tolvin {
namespace {

using namespace std::chrono_literals;

// The real extractor, answering only after a delay, as a program whose UI Automation provider
// is slow does.
class SlowTextExtractor : public ITextExtractor
{
public:
    std::optional<FocusedFieldText> focusedFieldText() override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
        // Held shut, the answer waits until the test opens the gate (or, should the hook itself
        // be the one waiting, until the gate's long safety time-out, which is reported).
        gate.pass();
        return m_real.focusedFieldText();
    }
    void closeGate() { gate.shut(); }
    void openGate() { gate.open(); }
    // Until a reader waits at the closed gate.
    bool waitForReader() { return gate.waitForArrival(); }
    std::optional<bool> hasSelection() override { return m_real.hasSelection(); }
    std::optional<CaretRect> caretRect() override { return m_real.caretRect(); }
    bool isEditableFocused() override { return m_real.isEditableFocused(); }
    bool selectionIsPlatformPrimary() override { return m_real.selectionIsPlatformPrimary(); }

    std::atomic<int> delayMs{0};
    test::Gate gate;

private:
    WinTextExtractor m_real;
};

class KeyEventDispatcherTest : public ::testing::Test,
                               protected test::RoutedDispatcher,
                               protected test::WinsimNotepad
{
protected:
    void SetUp() override
    {
        openNotepad(multilineEdit());
        {
            QSettings store;
            store.setValue(HotkeyDefinitions::LayoutSwitchKey, "Ctrl+Q");
            store.sync();
        }
        settings->sentencePunctuationEnabled = true;
        app::startClipboardWorkerThread();

        exclusions.setActiveProgram("C:\\Windows\\notepad.exe");

        DispatcherActions actions;
        addActions(actions);
        actions.caseSwitchProcessor = caseSwitch;
        layoutSwitch->setClock([] {
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(winsim::now()));
        });
        actions.layoutSwitchAction = layoutSwitch;
        actions.listContinuation = &listRunning;
        actions.speechCoordinator = speech;
        actions.sentencePunctuation = std::make_shared<speech::SentencePunctuationCoordinator>(
            exclusions, extractor, punctuationExecutor, injector, probe);
        onCallback = [this](std::chrono::steady_clock::duration took) {
            std::lock_guard<std::mutex> lock(m_mutex);
            longestCallback = std::max(longestCallback, took);
        };
        ASSERT_TRUE(startRouting(actions, extractor));
        // The gated field answers when a test opens the gate; only the time-out test gives up.
        dispatcher->setDeferredStepTimeout(20s);
    }
    void TearDown() override
    {
        settle();
        stopRouting();
        app::stopClipboardWorkerThread();
    }

    virtual void addActions(DispatcherActions&) {}

    // Until the dispatcher, the worker and the program are done with every key.
    void settle()
    {
        ASSERT_TRUE(test::waitUntil([this] {
            winsim::waitForInputIdle();
            return !lifecycle.isHotkeyInProgress() && !lifecycle.busy && !listRunning &&
                   !dispatcher->hasDeferredStep();
        }));
        winsim::waitForInputIdle();
    }
    // Presses the US-keyboard keys of `keys`; "!", "?", "(" and ")" with Shift.
    static void typeKeys(std::string_view keys)
    {
        for (const char c : keys) {
            const std::string_view shifted = "!?()";
            const std::string_view base = "1/90";
            if (const std::size_t at = shifted.find(c); at != std::string_view::npos) {
                winsim::keyDown(VK_LSHIFT);
                winsim::pressKeys(base.substr(at, 1));
                winsim::keyUp(VK_LSHIFT);
            } else {
                winsim::pressKeys(std::string_view(&c, 1));
            }
        }
    }
    std::u16string screen()
    {
        settle();
        return winsim::controlText(edit);
    }
    // A fresh document with `text` and the caret at its end.
    void startWith(std::u16string_view text)
    {
        settle();
        winsim::setControlText(edit, text);
        input.run([this] {
            tracker.reset();
            dispatcher->handleInterruption("new document", false);
        });
    }

    test::ScopedSettingsStore store;
    std::shared_ptr<SlowTextExtractor> extractor = std::make_shared<SlowTextExtractor>();
    std::shared_ptr<CaseSwitchProcessor> caseSwitch =
        std::make_shared<CaseSwitchProcessor>(clipboard, nullptr);
    std::shared_ptr<LayoutSwitchAction> layoutSwitch =
        std::make_shared<LayoutSwitchAction>(clipboard, extractor, sources);
    std::atomic<bool> listRunning{false};
    std::shared_ptr<ReplacementExecutor> punctuationExecutor =
        std::make_shared<ReplacementExecutor>();
    std::shared_ptr<test::RecordingSpeech> speech = std::make_shared<test::RecordingSpeech>();
    // The clipboard probe of sentence punctuation; set by addActions when a test wants one.
    std::shared_ptr<speech::ISentencePunctuationSelectionProbe> probe;
    std::mutex m_mutex;
    std::chrono::steady_clock::duration longestCallback{};
};

TEST_F(KeyEventDispatcherTest, CaseSwitchHotkeyTogglesTheSelectionAndGivesTheClipboardBack)
{
    struct Case
    {
        std::u16string text;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"hello World", u"HELLO WORLD"},
        {u"HELLO", u"hello"},
        {u"\u0401\u041b\u041a\u0410", u"\u0451\u043b\u043a\u0430"}, // ЁЛКА → ёлка
        {u"\u00c4BC", u"\u00c4bc"},                                 // Ä has no say
        {u"123 !?", u"123 !?"},
        {u"ab\xD800" u"cd", u"AB\xD800" u"CD"}, // a lone surrogate stays, and so does the rest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winsim::toUtf8(c.text));
        startWith(u"<" + c.text + u">");
        winsim::setSelection(edit, 1, 1 + c.text.size());
        ASSERT_TRUE(clipboard->setText(L"the user's clipboard"));
        winsim::pressCombination({VK_LSHIFT, VK_LCONTROL}, 'Z');
        EXPECT_EQ(screen(), u"<" + c.expected + u">");
        EXPECT_EQ(clipboard->getText(), std::optional<std::wstring>(L"the user's clipboard"));
    }
}

TEST_F(KeyEventDispatcherTest, LayoutSwitchConvertsTheSelectionOrTheLastTypedWord)
{
    const auto russian = [this] {
        return winsim::threadLayout(program.threadId) == winsim::hkl(winsim::layoutRuRu);
    };
    struct Case
    {
        std::u16string text;
        std::u16string expected;
        bool russianAfter;
    };
    const Case cases[] = {
        {u"ghbdtn", u"привет", true},
        {u"ghbdtn\r\nvbh", u"привет\r\nмир", true},
        {u"руддщ", u"hello", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winsim::toUtf8(c.text));
        startWith(u"<" + c.text + u">");
        winsim::setSelection(edit, 1, 1 + c.text.size());
        ASSERT_TRUE(clipboard->setText(L"the user's clipboard"));
        winsim::advanceClock(1000);
        winsim::pressCombination({VK_LCONTROL}, 'Q');
        EXPECT_EQ(screen(), u"<" + c.expected + u">");
        winsim::advanceClock(100);
        EXPECT_EQ(russian(), c.russianAfter);
        EXPECT_EQ(clipboard->getText(), std::optional<std::wstring>(L"the user's clipboard"));
    }

    // A second press within 500 ms does nothing.
    startWith(u"ghbdtn");
    winsim::setSelection(edit, 0, 6);
    winsim::advanceClock(1000);
    winsim::pressCombination({VK_LCONTROL}, 'Q');
    EXPECT_EQ(screen(), u"привет");
    winsim::setSelection(edit, 0, 6);
    winsim::advanceClock(100);
    winsim::pressCombination({VK_LCONTROL}, 'Q');
    EXPECT_EQ(screen(), u"привет");

    // Nothing selected: the word just typed is retyped in the other layout, also right after
    // the refused press (whose action's release of Ctrl met the user's own key-up of it: Ctrl
    // must not read as held afterwards, or the word goes untracked).
    winsim::setThreadLayout(program.threadId, winsim::hkl(winsim::layoutEnUs));
    startWith(u"");
    winsim::advanceClock(1000);
    winsim::pressKeys("ghbdtn");
    winsim::pressCombination({VK_LCONTROL}, 'Q');
    // The word is retyped by the action on the clipboard worker: wait for it.
    EXPECT_TRUE(test::waitUntil([&] { return screen() == u"привет"; })) << winsim::toUtf8(screen());
    winsim::advanceClock(100);
    EXPECT_TRUE(russian());
}

TEST_F(KeyEventDispatcherTest, ASlowProgramGetsTheSwitchedTextBeforeTheClipboardComesBack)
{
    // A busy program handles the paste 500 ms (of the clock) after the keys, while the clock
    // moves 2 ms for every few real ones: the action waits for its read instead of its usual
    // pause (which would end long before), and the user's whole clipboard comes back after.
    clipboard->setPasteTimeouts(std::chrono::seconds(10), std::chrono::milliseconds(50));
    winsim::EditOptions options = multilineEdit();
    options.pasteDelayMs = 500;
    edit = winsim::createEditControl(winsim::createWindow(program, u"Busy", u"Busy"), options);
    winsim::setForegroundWindow(edit);
    const auto users = test::copyRichClipboard(winsim::startProgram(u"C:\\paint.exe"), u"мой");
    struct Case
    {
        const char* name;
        std::initializer_list<WORD> modifiers;
        WORD key;
        std::u16string text;
        std::u16string expected;
    };
    const Case cases[] = {{"case switch", {VK_LSHIFT, VK_LCONTROL}, 'Z', u"hello", u"HELLO"},
                          {"layout switch", {VK_LCONTROL}, 'Q', u"ghbdtn", u"привет"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startWith(u"<" + c.text + u">");
        winsim::setSelection(edit, 1, 1 + c.text.size());
        winsim::advanceClock(1000);
        winsim::pressCombination(c.modifiers, c.key);
        const std::u16string expected = u"<" + c.expected + u">";
        EXPECT_TRUE(test::waitUntil([&] {
            winsim::advanceClock(2);
            return winsim::controlText(edit) == expected;
        })) << winsim::toUtf8(winsim::controlText(edit));
        settle();
        EXPECT_TRUE(test::clipboardIs(users));
    }
}

TEST_F(KeyEventDispatcherTest, CaseSwitchRefusesAnOversizedSelectionAndAnEmptyOne)
{
    const auto run = [this] {
        CaseSwitchResult result;
        int finished = 0;
        CaseSwitchCallbacks callbacks;
        callbacks.onFinished = [&] { ++finished; };
        callbacks.onResult = [&](const CaseSwitchResult& r) { result = r; };
        caseSwitch->performCaseSwitch(callbacks);
        EXPECT_EQ(finished, 1);
        return result;
    };
    ASSERT_TRUE(clipboard->setText(L"kept"));
    winsim::setControlText(edit, std::u16string(10001, u'a'));
    winsim::setSelection(edit, 0, 10001);
    CaseSwitchResult result = run();
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "Invalid text selection");
    EXPECT_EQ(winsim::controlText(edit), std::u16string(10001, u'a'));

    winsim::setControlText(edit, std::u16string(10000, u'a'));
    winsim::setSelection(edit, 0, 10000);
    result = run();
    EXPECT_TRUE(result.success);
    winsim::waitForInputIdle();
    EXPECT_EQ(winsim::controlText(edit), std::u16string(10000, u'A'));

    winsim::setSelection(edit, 3, 3);
    result = run();
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "No selection detected");
    EXPECT_EQ(clipboard->getText(), std::optional<std::wstring>(L"kept"));
}

TEST_F(KeyEventDispatcherTest, EnterAtTheEndOfAListItemStartsTheNextOne)
{
    struct Case
    {
        std::u16string text;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"  - milk", u"  - milk\r\n  - "},
        {u"12. eggs", u"12. eggs\r\n13. "},
        {u"09. eggs", u"09. eggs\r\n10. "},
        {u"007. eggs", u"007. eggs\r\n008. "},
        {u"first\r\n- ", u"first\r\n\r\n"}, // an empty item ends the list
        {u"3. ", u"\r\n"},                  // its marker with the space is erased
        {u"1.no item", u"1.no item\r\n"},   // no space after the period
        {u"plain text", u"plain text\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winsim::toUtf8(c.text));
        startWith(c.text);
        winsim::pressKey(VK_RETURN);
        EXPECT_EQ(screen(), c.expected);
    }
}

TEST_F(KeyEventDispatcherTest, ListContinuesFromAnywhereInAnItemButNotWhenSwitchedOff)
{
    // The caret inside an item: the rest of it becomes the next item.
    startWith(u"- milk");
    winsim::setSelection(edit, 3, 3);
    winsim::pressKey(VK_RETURN);
    EXPECT_EQ(screen(), u"- m\r\n- ilk");
    startWith(u"12. eggs");
    winsim::setSelection(edit, 5, 5);
    winsim::pressKey(VK_RETURN);
    EXPECT_EQ(screen(), u"12. e\r\n13. ggs");
    // The caret inside an empty item's marker: nothing is erased, Enter is plain.
    startWith(u"- ");
    winsim::setSelection(edit, 1, 1);
    winsim::pressKey(VK_RETURN);
    EXPECT_EQ(screen(), u"-\r\n ");

    // The caret at the end of an item followed by more lines continues it.
    startWith(u"- a\r\n- b");
    winsim::setSelection(edit, 3, 3);
    winsim::pressKey(VK_RETURN);
    EXPECT_EQ(screen(), u"- a\r\n- \r\n- b");

    settings->listContinuationEnabled = false;
    startWith(u"- milk");
    winsim::pressKey(VK_RETURN);
    EXPECT_EQ(screen(), u"- milk\r\n");
}

TEST_F(KeyEventDispatcherTest, SlowFieldReadingNeverHoldsTheHookAndKeysKeepTheirOrder)
{
    extractor->delayMs = 400;
    startWith(u"- milk");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        longestCallback = {};
    }
    winsim::pressKey(VK_RETURN);
    // Typed while the field is still being read: they land after the new marker.
    winsim::pressKeys("eggs");
    EXPECT_EQ(screen(), u"- milk\r\n- eggs");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The reading took 400 ms; the hook answered every key long before that.
        EXPECT_LT(longestCallback, 200ms);
    }

    // No list item: the Enter sent afterwards still comes before the keys typed meanwhile.
    startWith(u"text");
    winsim::pressKey(VK_RETURN);
    winsim::pressKeys("ab");
    EXPECT_EQ(screen(), u"text\r\nab");
}

// Every kind of key typed while the field is read behind a list item's Enter waits and then acts
// exactly as typed, after the new marker.
TEST_F(KeyEventDispatcherTest, KeysTypedDuringTheFieldReadActAsTypedAfterTheContinuation)
{
    using winsim::pressKey;
    const winsim::Program other = winsim::startProgram(u"C:\\Tools\\other.exe");
    std::vector<std::uint16_t> taps;
    hotkeyManager.enable();
    hotkeyManager.setHotkeyCallback([&](std::uint16_t key) {
        std::lock_guard<std::mutex> lock(m_mutex);
        taps.push_back(key);
    });
    struct Case
    {
        const char* name;
        void (*keys)();
        std::u16string expected;
        HKL layout = winsim::hkl(winsim::layoutEnUs);
    };
    const Case cases[] = {
        {"navigation, then a letter", [] { pressKey(VK_HOME), winsim::pressKeys("x"); },
         u"- milk\r\nx- "},
        {"keys that type nothing",
         [] {
             for (WORD key : {VK_ESCAPE, VK_F5, VK_LEFT, VK_RIGHT, VK_END, VK_PRIOR, VK_NEXT,
                              VK_UP, VK_DOWN, VK_INSERT})
                 pressKey(key);
             winsim::pressKeys("a");
         },
         u"- milk\r\n- a"},
        {"the numeric keypad",
         [] {
             winsim::setKeyToggled(VK_NUMLOCK, true);
             for (WORD key : {WORD{VK_NUMPAD0 + 4}, WORD{VK_NUMPAD0 + 2}, WORD{VK_ADD},
                              WORD{VK_DECIMAL}})
                 pressKey(key);
         },
         u"- milk\r\n- 42+."},
        {"a paste chord", [] { winsim::pressCombination({VK_LCONTROL}, 'V'); },
         u"- milk\r\n- eggs"},
        {"Enter again ends the list", [] { pressKey(VK_RETURN); }, u"- milk\r\n\r\n"},
        {"Enter again, then text", [] { pressKey(VK_RETURN), winsim::pressKeys("b"); },
         u"- milk\r\n\r\nb"},
        {"a capital with Shift",
         [] {
             winsim::pressCombination({VK_LSHIFT}, 'A');
             winsim::pressKeys("b");
         },
         u"- milk\r\n- Ab"},
        {"Backspace, Delete and a selection",
         [] {
             winsim::pressKeys("xyz");
             pressKey(VK_BACK);
             winsim::pressCombination({VK_LSHIFT}, VK_LEFT);
             pressKey(VK_DELETE);
         },
         u"- milk\r\n- x"},
        {"another layout", [] { winsim::pressKeys("s"); }, u"- milk\r\n- \u0456",
         winsim::hkl(winsim::layoutUkUa)},
        {"the Russian layout", [] { winsim::pressKeys("ghbdtn"); },
         u"- milk\r\n- \u043f\u0440\u0438\u0432\u0435\u0442", winsim::hkl(winsim::layoutRuRu)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::setInstalledLayouts({winsim::hkl(winsim::layoutEnUs),
                                     winsim::hkl(winsim::layoutRuRu),
                                     winsim::hkl(winsim::layoutUkUa)});
        winsim::setThreadLayout(program.threadId, c.layout);
        startWith(u"- milk");
        ASSERT_TRUE(winsim::setClipboardText(other, u"eggs"));
        extractor->closeGate();
        EXPECT_TRUE(winsim::pressKey(VK_RETURN).downSwallowed);
        ASSERT_TRUE(extractor->waitForReader());
        c.keys();
        winsim::waitForInputIdle();
        EXPECT_EQ(winsim::controlText(edit), u"- milk"); // all of them wait
        extractor->openGate();
        EXPECT_EQ(screen(), c.expected);
        winsim::setKeyToggled(VK_NUMLOCK, false);
        for (WORD key : {VK_SHIFT, VK_CONTROL, VK_MENU})
            EXPECT_FALSE(winsim::isKeyDown(key)) << "left down: " << key;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    EXPECT_TRUE(taps.empty()) << "a modifier tap was reported for a chord";
}

// The field never answers in time: the Enter goes out as pressed and the keys follow it; the late
// answer types nothing.
TEST_F(KeyEventDispatcherTest, AHungFieldReadIsAbandonedAndTheKeysGoOutInOrder)
{
    dispatcher->setDeferredStepTimeout(150ms);
    startWith(u"- milk");
    extractor->closeGate();
    winsim::pressKey(VK_RETURN);
    ASSERT_TRUE(extractor->waitForReader());
    winsim::pressKeys("ab");
    EXPECT_TRUE(test::waitUntil([&] {
        winsim::waitForInputIdle();
        return winsim::controlText(edit) == u"- milk\r\nab";
    }));
    extractor->openGate();
    EXPECT_EQ(screen(), u"- milk\r\nab");

    // The Backspace step likewise: the Backspace as pressed, then the keys.
    startWith(u"Hello. World");
    winsim::setSelection(edit, 6, 6);
    extractor->closeGate();
    winsim::pressKey(VK_BACK);
    ASSERT_TRUE(extractor->waitForReader());
    winsim::pressKeys("x");
    EXPECT_TRUE(test::waitUntil([&] {
        winsim::waitForInputIdle();
        return winsim::controlText(edit) == u"Hellox World";
    }));
    extractor->openGate();
    EXPECT_EQ(screen(), u"Hellox World");
}

// What the user still holds stays held for the program after every synthetic key the program
// sends, and the program's keys never act with a modifier the user holds.
TEST_F(KeyEventDispatcherTest, ModifiersTheUserHoldsStayHeldAcrossEachAction)
{
    const winsim::Program other = winsim::startProgram(u"C:\\Tools\\other.exe");
    // Shift+Enter continues the list; "a" typed with Shift still held is a capital.
    startWith(u"- milk");
    winsim::keyDown(VK_LSHIFT);
    winsim::pressKey(VK_RETURN);
    settle();
    EXPECT_TRUE(winsim::isKeyDown(VK_SHIFT));
    winsim::pressKeys("a");
    winsim::keyUp(VK_LSHIFT);
    EXPECT_EQ(screen(), u"- milk\r\n- A");
    EXPECT_FALSE(winsim::isKeyDown(VK_SHIFT));

    // After the case switch (Ctrl+Shift+Z) Ctrl is still held: Ctrl+A selects everything.
    startWith(u"<ab>");
    winsim::setSelection(edit, 1, 3);
    winsim::keyDown(VK_LCONTROL);
    winsim::keyDown(VK_LSHIFT);
    winsim::pressKey('Z');
    winsim::keyUp(VK_LSHIFT);
    settle();
    EXPECT_EQ(winsim::controlText(edit), u"<AB>");
    EXPECT_TRUE(winsim::isKeyDown(VK_CONTROL));
    winsim::pressKey('A');
    winsim::keyUp(VK_LCONTROL);
    EXPECT_EQ(screen(), u"<AB>");
    EXPECT_EQ(winsim::selection(edit).start, 0u);
    EXPECT_EQ(winsim::selection(edit).end, 4u);

    // The Backspace over a sentence end with Shift held: its Delete and Left keys go without
    // Shift (Shift+Delete would cut into the clipboard, Shift+Left select).
    startWith(u"Hello. World");
    winsim::setSelection(edit, 6, 6);
    ASSERT_TRUE(winsim::setClipboardText(other, u"the user's clipboard"));
    winsim::keyDown(VK_LSHIFT);
    winsim::pressKey(VK_BACK);
    settle();
    EXPECT_TRUE(winsim::isKeyDown(VK_SHIFT));
    winsim::keyUp(VK_LSHIFT);
    EXPECT_EQ(screen(), u"Hello world");
    EXPECT_EQ(winsim::caretPosition(edit), 5u);
    EXPECT_EQ(winsim::selection(edit).start, winsim::selection(edit).end);
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"the user's clipboard"));
}

// Keys typed while the probe after a terminator reads the text after the caret wait for it.
TEST_F(KeyEventDispatcherTest, KeysTypedDuringAProbeFollowItsChange)
{
    startWith(u"Helloworld");
    for (int i = 0; i < 5; ++i)
        winsim::pressKey(VK_LEFT);
    extractor->closeGate();
    winsim::pressKey(VK_OEM_PERIOD);
    ASSERT_TRUE(extractor->waitForReader());
    winsim::pressKeys("x");
    winsim::waitForInputIdle();
    EXPECT_EQ(winsim::controlText(edit), u"Hello.world");
    extractor->openGate();
    EXPECT_EQ(screen(), u"Hello.x World");
}

// Keys typed while a hotkey action copies the selection and pastes its result wait for it and
// then act as typed behind the result: they never land on the selection the action is about to
// copy, nor between its copy and its paste.
TEST_F(KeyEventDispatcherTest, KeysTypedDuringAHotkeyActionFollowItsResult)
{
    using winsim::pressKey;
    // Where the action is held while the keys are typed: before it starts on the clipboard
    // worker (the worker is busy), or inside it (the layout switch reads the field first).
    enum class Stop { BusyWorker, FieldRead };
    struct Case
    {
        const char* name;
        std::initializer_list<WORD> modifiers;
        WORD key;
        std::u16string text;
        Stop stop;
        void (*keys)();
        std::u16string expected;
    };
    const auto digits = [] {
        // The same keys on both layouts: what the layout switch leaves does not matter.
        winsim::pressKeys("12");
        pressKey(VK_BACK);
        winsim::pressKeys("3");
    };
    const auto homeThenDigit = [] {
        pressKey(VK_HOME);
        winsim::pressKeys("1");
    };
    const auto chord = [] {
        winsim::pressCombination({VK_LSHIFT}, VK_HOME);
        pressKey(VK_DELETE);
        winsim::pressKeys("5");
    };
    // The hotkey pressed by the keys themselves (key 0), a modifier of it still held for a chord
    // typed while the action waits, let go only afterwards.
    const auto ctrlKeptForSelectAll = [] {
        winsim::keyDown(VK_LCONTROL);
        winsim::keyDown(VK_LSHIFT);
        pressKey('Z');
        winsim::keyUp(VK_LSHIFT);
        pressKey('A'); // Ctrl+A: everything
        winsim::keyUp(VK_LCONTROL);
        winsim::pressKeys("9");
    };
    const auto shiftKeptForACapital = [] {
        winsim::keyDown(VK_LSHIFT);
        winsim::keyDown(VK_LCONTROL);
        pressKey('Z');
        winsim::keyUp(VK_LCONTROL);
        winsim::pressKeys("1"); // Shift+1: "!"
        winsim::keyUp(VK_LSHIFT);
        winsim::pressKeys("2");
    };
    const Case cases[] = {
        {"case switch, digits", {VK_LSHIFT, VK_LCONTROL}, 'Z', u"hello", Stop::BusyWorker, digits,
         u"<HELLO13>"},
        {"case switch, Ctrl still held for Ctrl+A", {}, 0, u"hello", Stop::BusyWorker,
         ctrlKeptForSelectAll, u"9"},
        {"case switch, Shift still held for a capital", {}, 0, u"hello", Stop::BusyWorker,
         shiftKeptForACapital, u"<HELLO!2>"},
        {"case switch, Home", {VK_LSHIFT, VK_LCONTROL}, 'Z', u"hello", Stop::BusyWorker,
         homeThenDigit, u"1<HELLO>"},
        {"case switch, a selection chord", {VK_LSHIFT, VK_LCONTROL}, 'Z', u"hello",
         Stop::BusyWorker, chord, u"5>"},
        {"layout switch, digits", {VK_LCONTROL}, 'Q', u"ghbdtn", Stop::BusyWorker, digits,
         u"<привет13>"},
        {"layout switch inside the action, Home", {VK_LCONTROL}, 'Q', u"ghbdtn", Stop::FieldRead,
         homeThenDigit, u"1<привет>"},
        {"layout switch inside the action, a selection chord", {VK_LCONTROL}, 'Q', u"ghbdtn",
         Stop::FieldRead, chord, u"5>"},
    };
    test::Gate worker;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::setThreadLayout(program.threadId, winsim::hkl(winsim::layoutEnUs));
        startWith(u"<" + c.text + u">");
        winsim::setSelection(edit, 1, 1 + c.text.size());
        ASSERT_TRUE(clipboard->setText(L"the user's clipboard"));
        winsim::advanceClock(1000);
        if (c.stop == Stop::BusyWorker) {
            ASSERT_TRUE(test::occupyClipboardWorker(worker));
        } else {
            extractor->closeGate();
        }
        if (c.key != 0)
            winsim::pressCombination(c.modifiers, c.key);
        if (c.stop == Stop::FieldRead) {
            ASSERT_TRUE(extractor->waitForReader());
        }
        c.keys();
        winsim::waitForInputIdle();
        EXPECT_EQ(winsim::controlText(edit), u"<" + c.text + u">"); // all of them wait
        worker.open();
        extractor->openGate();
        EXPECT_EQ(screen(), c.expected);
        EXPECT_EQ(clipboard->getText(), std::optional<std::wstring>(L"the user's clipboard"));
        for (WORD key : {VK_SHIFT, VK_CONTROL, VK_MENU})
            EXPECT_FALSE(winsim::isKeyDown(key)) << "left down: " << key;
    }
    EXPECT_FALSE(worker.timedOut);
}

// An action that never gets going holds the keys only until the time-out; they then reach the
// field as typed (here over the selection the action has not copied yet).
TEST_F(KeyEventDispatcherTest, AStuckHotkeyActionLetsTheKeysGoAfterTheTimeOut)
{
    dispatcher->setDeferredStepTimeout(150ms);
    startWith(u"<hello>");
    winsim::setSelection(edit, 1, 6);
    test::Gate worker;
    ASSERT_TRUE(test::occupyClipboardWorker(worker));
    winsim::pressCombination({VK_LSHIFT, VK_LCONTROL}, 'Z');
    winsim::pressKeys("x");
    EXPECT_TRUE(test::waitUntil([&] {
        winsim::waitForInputIdle();
        return winsim::controlText(edit) == u"<x>";
    })) << winsim::toUtf8(winsim::controlText(edit));
    worker.open();
    // The late action finds nothing selected and changes nothing.
    EXPECT_EQ(screen(), u"<x>");
}

TEST_F(KeyEventDispatcherTest, CapitalAfterASentenceEndButNotAfterAnAbbreviation)
{
    struct Case
    {
        bool russian;
        const char* keys;
        std::u16string expected;
    };
    const Case cases[] = {
        {false, "hello. world", u"hello. World"},
        {false, "wow! yes", u"wow! Yes"},
        {false, "why? because", u"why? Because"},
        {false, "end.next", u"end.next"},
        {false, "one. two. three", u"one. Two. Three"},
        {false, "wait... (no) more", u"wait... (No) more"}, // after an opening bracket
        // Capitals follow a sentence end only: the start of a field stays as typed.
        {false, "start here", u"start here"},
        // "т.е. слово": the word after the abbreviation stays as typed.
        {true, "n/t/ ckjdj", u"\u0442.\u0435. \u0441\u043b\u043e\u0432\u043e"},
        // "конец. слово"
        {true, "rjytw/ ckjdj", u"\u043a\u043e\u043d\u0435\u0446. \u0421\u043b\u043e\u0432\u043e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        winsim::setThreadLayout(program.threadId,
                                winsim::hkl(c.russian ? winsim::layoutRuRu : winsim::layoutEnUs));
        startWith(u"");
        typeKeys(c.keys);
        EXPECT_EQ(screen(), c.expected);
    }
    // The tracker holds the word as it is on screen, capital included.
    std::string token;
    input.run([&] { token = tracker.tokenText(); });
    EXPECT_EQ(token, "Слово");

    // Switched off: nothing is capitalised.
    settings->sentencePunctuationEnabled = false;
    winsim::setThreadLayout(program.threadId, winsim::hkl(winsim::layoutEnUs));
    startWith(u"");
    winsim::pressKeys("hello. world");
    EXPECT_EQ(screen(), u"hello. world");
}

// The capital is typed once the hook callback has returned. The system may call the hook again
// before the input thread's loop gets to that work: it is then done before the next key is
// looked at, so nothing overtakes it. The keys are routed here on this thread, whose loop does
// not run between them.
TEST_F(KeyEventDispatcherTest, WorkLeftByTheCallbackIsDoneBeforeTheNextKeyIsRouted)
{
    startWith(u"OK. ");
    const auto key = [](std::uint16_t virtualKey, bool down) {
        return KeyEvent{virtualKey, 0,     down,  false, false, false, false,
                        false,      false, false, false, false, true};
    };
    for (const std::uint16_t vk :
         {std::uint16_t('O'), std::uint16_t('K'), std::uint16_t(0xBE), std::uint16_t(' ')}) {
        EXPECT_FALSE(router->route(key(vk, true)));
        EXPECT_FALSE(router->route(key(vk, false)));
    }
    const std::size_t sentBefore = winsim::apiCallCount("SendInput");
    EXPECT_TRUE(router->route(key('N', true))); // taken: the program types the capital
    EXPECT_FALSE(router->route(key('N', false)));
    EXPECT_GT(winsim::apiCallCount("SendInput"), sentBefore)
        << "the capital was not typed before the next key was routed";
    EXPECT_EQ(screen(), u"OK. N");
}

// The auto-replacement coordinator over the shipped dictionaries and the real replacement
// executor, wired into the dispatcher as the composition root wires it: its replacement counts
// as a running action in the replacement lifecycle.
class DispatcherAutoReplacementTest : public KeyEventDispatcherTest
{
protected:
    void SetUp() override
    {
        const QString binDir = test::programBinDir();
        if (binDir.isEmpty() || !QFile::exists(binDir + QStringLiteral("/Dictionaries/en.dat")) ||
            !QFile::exists(binDir + QStringLiteral("/Dictionaries/ru.dat")))
            GTEST_FAIL() << "the built dictionaries are missing";
        m_previousDir = QDir::currentPath();
        QDir::setCurrent(binDir);
        manager = std::make_unique<DictionaryManager>();
        manager->load();
        replacer = std::make_shared<AutoReplacer>(*manager);
        ASSERT_TRUE(replacer->waitForShortWordTable(30s));
        KeyEventDispatcherTest::SetUp();
    }
    void TearDown() override
    {
        if (!manager)
            return;
        KeyEventDispatcherTest::TearDown();
        test::waitUntil([this] { return !executor->isBusy(); });
        QDir::setCurrent(m_previousDir);
    }
    void addActions(DispatcherActions& actions) override
    {
        executor->setTextInjector(injector);
        executor->setInputSourceManager(sources);
        executor->setClipboard(clipboard);
        tracker.setReplacementExecutor(executor);
        std::shared_ptr<TokenTracker> sharedTracker(&tracker, [](TokenTracker*) {});
        bindHeldCharHandOver(*executor, sharedTracker);
        ReplacementLifecycle* life = &lifecycle;
        coordinator = std::make_shared<AutoReplacementCoordinator>(
            sharedTracker, executor, replacer, sources,
            std::shared_ptr<ExclusionService>(&exclusions, [](ExclusionService*) {}), settings,
            [life](bool on) { life->hotkeyInProgress = on; },
            [life](bool on) { life->setBusy(on); }, [life] { return life->isHotkeyInProgress(); },
            nullptr, nullptr, nullptr);
        coordinator->setClock([] {
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(winsim::now()));
        });
        actions.autoReplacement = coordinator;
    }

    std::unique_ptr<DictionaryManager> manager;
    std::shared_ptr<AutoReplacer> replacer;
    std::shared_ptr<ReplacementExecutor> executor = std::make_shared<ReplacementExecutor>();
    std::shared_ptr<AutoReplacementCoordinator> coordinator;
    QString m_previousDir;
};

TEST_F(DispatcherAutoReplacementTest, WrongLayoutWordIsReplacedAndKeysDuringAPasteFollowIt)
{
    settings->sentencePunctuationEnabled = false;
    winsim::pressKeys("ghbdtn ");
    EXPECT_TRUE(test::waitUntil([this] { return screen() == u"привет "; }));
    winsim::advanceClock(100);
    winsim::pressKeys("vbh ");
    EXPECT_EQ(screen(), u"привет мир ");

    // A long symbol replacement goes out as a paste on a clipboard worker kept busy: the keys
    // typed meanwhile are held behind it although the replacement counts as a running action.
    winsim::setThreadLayout(program.threadId, winsim::hkl(winsim::layoutEnUs));
    startWith(u"");
    std::atomic<bool> release{false};
    app::runOnClipboardWorker([&] {
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    coordinator->setSymbolReplacements({{"ll", std::string(301, 'x')}});
    winsim::pressKeys("ll ok");
    winsim::waitForInputIdle();
    EXPECT_EQ(winsim::controlText(edit), u"");
    release = true;
    const std::u16string expected = std::u16string(301, u'x') + u" ok";
    EXPECT_TRUE(test::waitUntil([&] { return winsim::controlText(edit) == expected; }));
}

// Keys typed right after a replacement's layout switch, while the window still reports the old
// layout, are retyped in the new one; a click into another place ends that: the next keys are
// the user's own, typed in the layout the user has on.
TEST_F(DispatcherAutoReplacementTest, AClickEndsTheRetypeWindowOfTheReplacedWord)
{
    settings->sentencePunctuationEnabled = false;
    winsim::setLayoutSwitchDelay(1000); // the window is slow to take the layout
    winsim::pressKeys("ghbd");
    EXPECT_EQ(screen(), u"прив");

    // Within the window: a click into a fresh document, as the mouse hook reports it, and
    // English on.
    settle();
    winsim::setControlText(edit, u"");
    input.run([this] {
        tracker.requestReset("mouse_click");
        dispatcher->discardPendingWords();
    });
    winsim::setThreadLayout(program.threadId, winsim::hkl(winsim::layoutEnUs));
    winsim::advanceClock(10);
    EXPECT_FALSE(winsim::pressKey('N').downSwallowed);
    EXPECT_EQ(screen(), u"n");
}

// The add-word hotkey over a dictionary manager whose user list lives in a fresh folder.
class DispatcherAddWordTest : public KeyEventDispatcherTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("Dictionaries")));
        QFile list(m_dir.filePath(QStringLiteral("Dictionaries/user.txt")));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.close();
        m_previousDir = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        manager = std::make_unique<DictionaryManager>();
        manager->load();
        KeyEventDispatcherTest::SetUp();
    }
    void TearDown() override
    {
        KeyEventDispatcherTest::TearDown();
        QDir::setCurrent(m_previousDir);
    }
    void addActions(DispatcherActions& actions) override
    {
        addWord = std::make_shared<AddWordAction>(clipboard, *manager, presenter);
        addWord->setClock([] {
            return std::chrono::steady_clock::time_point(
                std::chrono::milliseconds(1 + winsim::now()));
        });
        actions.addWordAction = addWord;
    }
    // Selects `text` in a fresh document, presses Ctrl+D and waits for the notice.
    test::FakeNotificationPresenter::Notice addSelection(std::u16string_view text)
    {
        startWith(text);
        winsim::setSelection(edit, 0, text.size());
        const std::size_t before = notices().size();
        winsim::advanceClock(1000);
        winsim::pressCombination({VK_LCONTROL}, 'D');
        EXPECT_TRUE(test::waitUntil([&] { return notices().size() > before; }));
        settle();
        return notices().empty() ? test::FakeNotificationPresenter::Notice{} : notices().back();
    }
    std::vector<test::FakeNotificationPresenter::Notice> notices()
    {
        std::lock_guard lock(presenter->mutex);
        return presenter->notices;
    }

    QTemporaryDir m_dir;
    QString m_previousDir;
    std::unique_ptr<DictionaryManager> manager;
    std::shared_ptr<AddWordAction> addWord;
    std::shared_ptr<test::FakeNotificationPresenter> presenter =
        std::make_shared<test::FakeNotificationPresenter>();
};

TEST_F(DispatcherAddWordTest, TheSelectedWordIsAddedAndEveryOutcomeIsTold)
{
    ASSERT_TRUE(clipboard->setText(L"the user's clipboard"));
    auto notice = addSelection(u"  Привет\r\n");
    EXPECT_EQ(notice.title, "Обновление словаря");
    EXPECT_EQ(notice.text, "Слово «Привет» добавлено в словарь");
    EXPECT_TRUE(manager->containsWord("Привет"));
    EXPECT_EQ(clipboard->getText(), std::optional<std::wstring>(L"the user's clipboard"));

    // The same word again: the notice says it was already there.
    notice = addSelection(u"Привет");
    EXPECT_EQ(notice.title, "Обновление словаря");
    EXPECT_EQ(notice.text, "Слово «Привет» уже есть в словаре");

    notice = addSelection(u"two words");
    EXPECT_EQ(notice.title, "Ошибка добавления слова");
    EXPECT_EQ(notice.text, "Выделите только одно слово без спецсимволов");
    EXPECT_FALSE(manager->containsWord("two"));

    // A second press within 500 ms is refused without a word.
    startWith(u"hello");
    winsim::setSelection(edit, 0, 5);
    winsim::advanceClock(100);
    winsim::pressCombination({VK_LCONTROL}, 'D');
    settle();
    EXPECT_EQ(notices().size(), 3u);

    startWith(u"abc");
    winsim::setSelection(edit, 1, 1);
    const std::size_t before = notices().size();
    winsim::advanceClock(1000);
    winsim::pressCombination({VK_LCONTROL}, 'D');
    ASSERT_TRUE(test::waitUntil([&] { return notices().size() > before; }));
    EXPECT_EQ(notices().back().text, "Нет выделенного текста");
    EXPECT_EQ(clipboard->getText(), std::optional<std::wstring>(L"the user's clipboard"));

    // The user dictionary is full: the notice says the word was not added.
    {
        QFile list(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                   QStringLiteral("/Tolvin/user.txt"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        QByteArray words;
        for (int i = 0; i < 100000; ++i) {
            QByteArray word("w");
            for (int n = i; n > 0; n /= 26)
                word.append(static_cast<char>('a' + n % 26));
            words.append(word + "x\n");
        }
        list.write(words);
    }
    notice = addSelection(u"северо-запад");
    EXPECT_EQ(notice.title, "Ошибка добавления слова");
    EXPECT_EQ(notice.text, "Словарь заполнен: слово «северо-запад» не добавлено");
    EXPECT_FALSE(manager->containsWord("северо-запад"));
}

TEST_F(KeyEventDispatcherTest, SentencePunctuationHotkeyMendsTheTextAfterTheCaret)
{
    struct Case
    {
        std::u16string text;
        std::size_t caret;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"Hello.world", 6, u"Hello. World"},
        {u"Hello. world", 6, u"Hello. World"},
        {u"Hello. World", 6, u"Hello. World"},
        {u"Hello.\r\nworld", 6, u"Hello.\r\nworld"}, // a line break after the caret
        // A character outside the basic plane is never split.
        {u"Hello.w\U0001F600x", 6, u"Hello. W\U0001F600x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winsim::toUtf8(c.text));
        startWith(c.text);
        winsim::setSelection(edit, c.caret, c.caret);
        winsim::pressCombination({VK_LCONTROL}, VK_OEM_PERIOD);
        EXPECT_EQ(screen(), c.expected);
        EXPECT_EQ(winsim::caretPosition(edit), c.caret); // the caret came back
    }

    // The mended text ends a sentence before the caret: a word typed there after a space
    // starts with a capital.
    startWith(u"Hello.world");
    winsim::setSelection(edit, 6, 6);
    winsim::pressCombination({VK_LCONTROL}, VK_OEM_PERIOD);
    EXPECT_EQ(screen(), u"Hello. World");
    winsim::pressKeys(" so");
    EXPECT_EQ(screen(), u"Hello. So World");

    // A selection belongs to the user: nothing is typed.
    startWith(u"Hello.world");
    winsim::setSelection(edit, 6, 8);
    winsim::pressCombination({VK_LCONTROL}, VK_OEM_PERIOD);
    EXPECT_EQ(screen(), u"Hello.world");

    settings->sentencePunctuationEnabled = false;
    startWith(u"Hello.world");
    winsim::setSelection(edit, 6, 6);
    winsim::pressCombination({VK_LCONTROL}, VK_OEM_PERIOD);
    EXPECT_EQ(screen(), u"Hello.world");
}

TEST_F(KeyEventDispatcherTest, ATerminatorTypedAfterMovingTheCaretMendsTheTextAfterIt)
{
    const auto moveLeft = [](int times) {
        for (int i = 0; i < times; ++i)
            winsim::pressKey(VK_LEFT);
    };
    startWith(u"Helloworld");
    moveLeft(5);
    winsim::pressKey(VK_OEM_PERIOD);
    EXPECT_EQ(screen(), u"Hello. World");
    EXPECT_EQ(winsim::caretPosition(edit), 6u);

    // "?" needs Shift: the probe waits for its release.
    startWith(u"Whyme");
    moveLeft(2);
    winsim::keyDown(VK_LSHIFT);
    winsim::pressKey(VK_OEM_2);
    settle();
    EXPECT_EQ(winsim::controlText(edit), u"Why?me");
    winsim::keyUp(VK_LSHIFT);
    // The probe is started from the application's thread once Shift is up.
    EXPECT_TRUE(test::waitUntil([&] { return winsim::controlText(edit) == u"Why? Me"; }));

    // Typed in the flow of text: no probe, the text stays as typed.
    startWith(u"");
    winsim::pressKeys("end.next");
    EXPECT_EQ(screen(), u"end.next");
}

TEST_F(KeyEventDispatcherTest, BackspaceOverASentenceEndTurnsTheNextLetterSmallAgain)
{
    struct Case
    {
        std::u16string text;
        std::size_t caret;
        std::u16string expected;
        std::size_t caretAfter;
    };
    const Case cases[] = {
        {u"Hello. World", 6, u"Hello world", 5}, // the period goes, the capital with it
        {u"Hello.World", 6, u"Helloworld", 5},
        {u"Hello. world", 6, u"Hello world", 5},       // already small: only the period goes
        {u"Hello!", 6, u"Hello", 5},                   // nothing after the caret
        {u"a, B", 2, u"a B", 1},                       // a comma: the Backspace passes
        {u"Hello. World", 7, u"Hello.World", 6},       // a space: passes
        {u"Hello.\r\nWorld", 6, u"Hello\r\nWorld", 5}, // the capital on the next line stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winsim::toUtf8(c.text));
        startWith(c.text);
        winsim::setSelection(edit, c.caret, c.caret);
        EXPECT_TRUE(winsim::pressKey(VK_BACK).downSwallowed);
        EXPECT_EQ(screen(), c.expected);
        EXPECT_EQ(winsim::caretPosition(edit), c.caretAfter);
    }

    // Inside a word being typed the Backspace is the program's own at once.
    startWith(u"");
    winsim::pressKeys("hello");
    EXPECT_FALSE(winsim::pressKey(VK_BACK).downSwallowed);
    EXPECT_EQ(screen(), u"hell");

    // Held down, the auto-repeat is examined once: the repeats wait behind the first.
    startWith(u"Hello. World");
    winsim::setSelection(edit, 6, 6);
    winsim::keyDown(VK_BACK);
    winsim::keyDown(VK_BACK);
    winsim::keyUp(VK_BACK);
    EXPECT_EQ(screen(), u"Hell world");

    // A selection is the user's: deleted as usual, nothing else changes.
    startWith(u"Hello. World");
    winsim::setSelection(edit, 5, 6);
    winsim::pressKey(VK_BACK);
    EXPECT_EQ(screen(), u"Hello World");

    // Switched off: the Backspace passes.
    settings->sentencePunctuationEnabled = false;
    startWith(u"Hello. World");
    winsim::setSelection(edit, 6, 6);
    EXPECT_FALSE(winsim::pressKey(VK_BACK).downSwallowed);
    EXPECT_EQ(screen(), u"Hello World");
}

TEST_F(KeyEventDispatcherTest, BackspaceNeverWaitsForASlowFieldAndKeysKeepTheirOrder)
{
    startWith(u"Hello. World");
    winsim::setSelection(edit, 6, 6);
    extractor->closeGate();
    // The field's answer is held back for as long as the test wants: every key below must be
    // answered by the hook meanwhile (were the hook waiting, the keys would only return after
    // the safety time-out, which the extractor reports).
    EXPECT_TRUE(winsim::pressKey(VK_BACK).downSwallowed);
    ASSERT_TRUE(extractor->waitForReader());
    winsim::pressCombination({VK_LSHIFT}, '1');
    winsim::pressKeys("x");
    winsim::pressKey(VK_BACK);
    winsim::waitForInputIdle();
    EXPECT_EQ(winsim::controlText(edit), u"Hello. World"); // held behind the Backspace
    extractor->openGate();
    // The keys act as typed: the "!" typed after the caret moved makes a sentence end again.
    EXPECT_EQ(screen(), u"Hello! World");
    EXPECT_FALSE(extractor->gate.timedOut);
}

// A program whose field offers no UI Automation text: sentence punctuation reads and retypes
// the characters around the caret through the clipboard probe.
class DispatcherClipboardProbeTest : public KeyEventDispatcherTest
{
protected:
    void addActions(DispatcherActions&) override
    {
        winsim::setAccessibility(edit, winsim::Accessibility{});
        probe = std::make_shared<speech::SentencePunctuationClipboardProbe>(
            injector.get(), clipboard, speech::ProbeTiming{});
    }
    // The user's clipboard: a text, an HTML rendering, a registered private format and a
    // picture, set by another program.
    std::vector<winsim::ClipboardItem> userClipboard()
    {
        std::vector<std::uint8_t> picture(44, 0);
        picture[0] = 40; // a one-pixel device-independent bitmap
        picture[4] = 1;
        picture[8] = 1;
        picture[12] = 1;
        picture[14] = 24;
        picture[40] = 0xFF;
        return {{CF_UNICODETEXT, winsim::unicodeTextBytes(u"the user's text")},
                {winsim::registerClipboardFormat(u"HTML Format"), {'<', 'b', '>', 0}},
                {winsim::registerClipboardFormat(u"Tolvin Test Private"), {7, 7, 7}},
                {CF_DIB, picture}};
    }
    static std::vector<std::pair<UINT, std::vector<std::uint8_t>>>
    contents(const std::vector<winsim::ClipboardItem>& items)
    {
        std::vector<std::pair<UINT, std::vector<std::uint8_t>>> out;
        for (const winsim::ClipboardItem& item : items)
            out.emplace_back(item.format, item.bytes);
        std::sort(out.begin(), out.end());
        return out;
    }
    void expectUserClipboardBack()
    {
        EXPECT_TRUE(test::waitUntil(
            [&] { return contents(winsim::clipboardContents()) == contents(userClipboard()); }));
    }
};

TEST_F(DispatcherClipboardProbeTest, HotkeyAndBackspaceMendTheTextAndGiveTheClipboardBack)
{
    const winsim::Program other = winsim::startProgram(u"C:\\Tools\\other.exe");
    struct Case
    {
        std::u16string text;
        std::size_t caret;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"Hello.world", 6, u"Hello. World"},  // the caret right before a word
        {u"Hello. world", 6, u"Hello. World"}, // only the letter after the space
        {u"Hello. World", 6, u"Hello. World"}, // nothing to change
        {u"Hello.", 6, u"Hello."},             // nothing after the caret
        {u"Hello.(ok)", 6, u"Hello. (ok)"},    // an opening bracket: a space, case kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winsim::toUtf8(c.text));
        startWith(c.text);
        winsim::setSelection(edit, c.caret, c.caret);
        ASSERT_TRUE(winsim::setClipboard(other, userClipboard()));
        winsim::pressCombination({VK_LCONTROL}, VK_OEM_PERIOD);
        EXPECT_EQ(screen(), c.expected);
        EXPECT_EQ(winsim::caretPosition(edit), c.caret);
        EXPECT_EQ(winsim::selection(edit).start, winsim::selection(edit).end);
        expectUserClipboardBack();
    }

    // Backspace over the period: the next letter becomes small again, the caret stays.
    startWith(u"Hello. World");
    winsim::setSelection(edit, 6, 6);
    ASSERT_TRUE(winsim::setClipboard(other, userClipboard()));
    EXPECT_TRUE(winsim::pressKey(VK_BACK).downSwallowed);
    EXPECT_EQ(screen(), u"Hello world");
    EXPECT_EQ(winsim::caretPosition(edit), 5u);
    expectUserClipboardBack();

    // Backspace over a letter: deleted, the clipboard as it was.
    startWith(u"Hello");
    winsim::setSelection(edit, 5, 5);
    ASSERT_TRUE(winsim::setClipboard(other, userClipboard()));
    winsim::pressKey(VK_BACK);
    EXPECT_EQ(screen(), u"Hell");
    expectUserClipboardBack();

    // In a terminal the probe's copy keystroke would interrupt the program: nothing is sent.
    exclusions.setActiveProgram("C:\\Windows\\System32\\cmd.exe");
    ASSERT_TRUE(exclusions.isTerminalProgram());
    startWith(u"Hello.world");
    winsim::setSelection(edit, 6, 6);
    winsim::pressCombination({VK_LCONTROL}, VK_OEM_PERIOD);
    EXPECT_EQ(screen(), u"Hello.world");
}

TEST_F(KeyEventDispatcherTest, StickyShiftIsRepairedAtTheThirdLetter)
{
    settings->sentencePunctuationEnabled = false;
    startWith(u"");
    winsim::keyDown(VK_LSHIFT);
    winsim::pressKeys("he");
    winsim::keyUp(VK_LSHIFT);
    winsim::pressKeys("llo");
    EXPECT_EQ(screen(), u"Hello");

    settings->stickyShiftNormalizationEnabled = false;
    startWith(u"");
    winsim::keyDown(VK_LSHIFT);
    winsim::pressKeys("he");
    winsim::keyUp(VK_LSHIFT);
    winsim::pressKeys("llo");
    EXPECT_EQ(screen(), u"HEllo");
}

TEST_F(KeyEventDispatcherTest, SpeechHotkeyInHoldAndToggleModesAndEscapeCancels)
{
    using Phase = ISpeechHotkeyTarget::Phase;
    settings->speechRecognitionEnabled = true;
    using Requests = std::vector<std::string>;

    // Hold mode: Ctrl+Space held records; releasing Ctrl first stops and lets Ctrl's release
    // through; the later release of Space asks for nothing more and is swallowed.
    settings->speechHotkeyToggleMode = false;
    EXPECT_FALSE(winsim::keyDown(VK_LCONTROL));
    EXPECT_TRUE(winsim::keyDown(VK_SPACE));
    EXPECT_TRUE(winsim::keyDown(VK_SPACE)); // auto-repeat
    EXPECT_EQ(speech->take(), (Requests{"start"}));
    speech->currentPhase = Phase::Recording;
    EXPECT_FALSE(winsim::keyUp(VK_LCONTROL));
    EXPECT_TRUE(winsim::keyUp(VK_SPACE));
    EXPECT_EQ(speech->take(), (Requests{"stop"}));
    speech->currentPhase = Phase::Idle;

    // Toggle mode: the first press starts, the next one stops, one during processing cancels.
    settings->speechHotkeyToggleMode = true;
    winsim::pressCombination({VK_LCONTROL}, VK_SPACE);
    speech->currentPhase = Phase::Recording;
    winsim::pressCombination({VK_LCONTROL}, VK_SPACE);
    speech->currentPhase = Phase::Processing;
    winsim::pressCombination({VK_LCONTROL}, VK_SPACE);
    EXPECT_EQ(speech->take(), (Requests{"start", "stop", "cancel"}));

    // Escape while processing cancels and never reaches the program; when idle it passes.
    const winsim::PressResult escape = winsim::pressKey(VK_ESCAPE);
    EXPECT_TRUE(escape.downSwallowed);
    EXPECT_TRUE(escape.upSwallowed);
    EXPECT_EQ(speech->take(), (Requests{"cancel"}));
    speech->currentPhase = Phase::Idle;
    EXPECT_FALSE(winsim::pressKey(VK_ESCAPE).downSwallowed);

    // Speech recognition off: the hotkey passes and starts nothing.
    settings->speechRecognitionEnabled = false;
    EXPECT_FALSE(winsim::keyDown(VK_LCONTROL));
    EXPECT_FALSE(winsim::keyDown(VK_SPACE));
    winsim::keyUp(VK_SPACE);
    winsim::keyUp(VK_LCONTROL);
    EXPECT_TRUE(speech->take().empty());

    // After shut-down's release nothing reaches the dictation.
    settings->speechRecognitionEnabled = true;
    input.run([this] { dispatcher->releasePendingRefs(); });
    winsim::pressCombination({VK_LCONTROL}, VK_SPACE);
    EXPECT_TRUE(speech->take().empty());
}

// The spell-check coordinator over the shipped Hunspell dictionaries, wired into the dispatcher
// as the composition root wires it.
class DispatcherSpellCheckTest : public KeyEventDispatcherTest
{
protected:
    void SetUp() override
    {
        dir = test::spellDictionaryDir();
        if (dir.empty())
            GTEST_FAIL() << "bin/dictionaries is missing";
        dictionaries.load();
        settings->spellCheckEnabled = true;
        manager = std::make_shared<AutoCorrectionManager>(dictionaries, settings);
        manager->setDictionaryFolder(dir);
        manager->applySpellCheckSetting();
        ASSERT_TRUE(test::waitUntil([&] { return !manager->isLoading(); }, 60000));
        ASSERT_EQ(manager->findCorrection("wrold", "en_US")->correctedWord, "world");
        KeyEventDispatcherTest::SetUp();
    }
    void TearDown() override
    {
        if (dir.empty())
            return;
        KeyEventDispatcherTest::TearDown();
        test::waitUntil([this] { return !executor->isBusy(); });
        // As the program's shutdown does: the undo's report to the learning service runs on
        // the task runners and uses the dictionaries this fixture releases.
        EXPECT_TRUE(waitForTaskRunners(30000));
    }
    void addActions(DispatcherActions& actions) override
    {
        executor->setTextInjector(injector);
        executor->setInputSourceManager(sources);
        executor->setClipboard(clipboard);
        std::shared_ptr<TokenTracker> sharedTracker(&tracker, [](TokenTracker*) {});
        tracker.setReplacementExecutor(executor);
        bindHeldCharHandOver(*executor, sharedTracker);
        smart = std::make_shared<SmartDictionaryService>(
            nullptr, std::shared_ptr<DictionaryManager>(&dictionaries, [](DictionaryManager*) {}),
            [](std::function<void()> job) { job(); });
        spell = std::make_shared<SpellCheckCoordinator>(sharedTracker, injector, sources, executor,
                                                        manager, *smart, settings, exclusions,
                                                        sounds, [](bool) {});
        actions.spellCheck = spell;
    }
    bool spellSettled()
    {
        return test::waitUntil([&] {
            winsim::waitForInputIdle();
            return spell->pendingChecks().empty() && !spell->isReplacing() && !executor->isBusy();
        });
    }

    test::ScopedAppDataDir appData;
    std::string dir;
    DictionaryManager dictionaries;
    std::shared_ptr<AutoCorrectionManager> manager;
    std::shared_ptr<ReplacementExecutor> executor = std::make_shared<ReplacementExecutor>();
    std::shared_ptr<SmartDictionaryService> smart;
    std::shared_ptr<SpellCheckCoordinator> spell;
    SoundPlayer sounds;
};

TEST_F(DispatcherSpellCheckTest, AMisspeltWordIsCorrectedAtTheBoundaryAndBackspaceTakesItBack)
{
    settings->sentencePunctuationEnabled = false;
    winsim::pressKeys("wrold");
    EXPECT_FALSE(winsim::pressKey(VK_OEM_COMMA).downSwallowed);
    ASSERT_TRUE(spellSettled());
    EXPECT_EQ(screen(), u"world,");
    EXPECT_TRUE(winsim::pressKey(VK_BACK).downSwallowed);
    ASSERT_TRUE(spellSettled());
    EXPECT_EQ(screen(), u"wrold,");
}

// A desktop whose clipboard service is not ready: nothing can be copied.
class UnreadyClipboard : public IClipboard
{
public:
    ClipboardBackup backup() override { return {}; }
    bool restore(const ClipboardBackup&) override { return false; }
    std::optional<std::wstring> getText() override { return std::nullopt; }
    bool setText(std::wstring_view) override { return false; }
    bool setHtml(std::wstring_view) override { return false; }
    bool sendCopy() override { return false; }
    bool sendPaste() override { return false; }
    bool hasChangedSince(std::uint32_t) override { return false; }
    std::uint32_t sequenceNumber() override { return 0; }
    bool isBackendReady() override { return ready; }
    bool ensureBackendReady() override { return ready; }
    void waitForChange(std::int64_t) override {}

    bool ready = false;
};

TEST(LayoutSwitchActionNotice, AnUnreadyClipboardIsReportedOnTheApplicationsThread)
{
    auto clipboard = std::make_shared<UnreadyClipboard>();
    LayoutSwitchAction action(clipboard, nullptr, nullptr);
    std::vector<std::pair<std::string, std::string>> notices;
    QThread* shownOn = nullptr;
    action.setNoticeTarget([&](const std::string& title, const std::string& text) {
        notices.emplace_back(title, text);
        shownOn = QThread::currentThread();
    });
    std::optional<bool> result;
    std::thread worker(
        [&] { action.performSelectionConversion({}, [&](bool ok) { result = ok; }); });
    worker.join();
    EXPECT_EQ(result, std::optional<bool>(false));
    ASSERT_TRUE(test::waitUntil([&] { return !notices.empty(); }));
    EXPECT_EQ(notices.front().first, "Tolvin");
    EXPECT_EQ(notices.front().second, "GNOME расширение неактивно. Выйдите и войдите для "
                                      "активации функции замены текста.");
    EXPECT_EQ(shownOn, QCoreApplication::instance()->thread());

    // A ready clipboard that copied nothing is no reason for the warning.
    clipboard->ready = true;
    action.setClock([] { return std::chrono::steady_clock::now() + std::chrono::hours(1); });
    action.performSelectionConversion({}, [](bool) {});
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.size(), 1u);
}

TEST(ListContinuationPlan, LinesAndLimits)
{
    EXPECT_EQ(extractCurrentLine(L"a\r\nbc\nd", 4), L"bc");
    EXPECT_EQ(extractCurrentLine(L"abc", 4), L"");
    const std::wstring longest = L"- " + std::wstring(9998, L'x');
    EXPECT_FALSE(planListContinuation(longest, longest.size())); // its line is too long
    std::wstring field = std::wstring(9000, L'x') + L"\n- a";
    field.insert(0, 10000 - field.size(), L'y');
    ASSERT_EQ(field.size(), 10000u);
    EXPECT_TRUE(planListContinuation(field, field.size()));
    field.insert(0, 1, L'y');
    EXPECT_FALSE(planListContinuation(field, field.size()));
    const auto nine = planListContinuation(L"\t9. x", 5);
    ASSERT_TRUE(nine);
    EXPECT_EQ(nine->textToInsert, L"\t10. ");
    EXPECT_EQ(nine->charsToDelete, 4);
    EXPECT_FALSE(nine->removeMarker);
}

} // namespace
} // namespace tolvin
