// TokenTracker fed by physical keys through winsim's keyboard hook on a Qt input thread, as the
// hook callback feeds it: the token with layouts and capitals, restarts and resets, the cap,
// the pending-action slot with its held character, retyping in the other layout and
// replacements against a simulated edit control, forced conversions reported to the learning
// service, and no tracking in a password field.
#include "support/InputThread.h"

#include "input/TokenTracker.h"
#include "platform/windows/WinFocusMonitor.h"
#include "platform/windows/WinInputSourceManager.h"
#include "platform/windows/WinKeyboardHook.h"
#include "platform/windows/WinTextInjector.h"
#include "support/TestEnvironment.h"
#include "support/WinsimNotepad.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace tolvin {
namespace {

constexpr KeyboardLayout en = KeyboardLayout::English;
constexpr KeyboardLayout ru = KeyboardLayout::Russian;

// Stands in for the replacement executor: types through the real text injector.
class InjectingTyper
{
public:
    bool typeText(std::string_view text)
    {
        typed.push_back(std::string(text));
        return injector.typeText(text);
    }
    WinTextInjector injector;
    std::vector<std::string> typed;
};

// Stands in for the learning service.
struct Learner
{
    void recordForcedConversion(const std::string& word)
    {
        std::lock_guard<std::mutex> lock(mutex);
        words.push_back(word);
    }
    std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(words, {});
    }
    std::mutex mutex;
    std::vector<std::string> words;
};

std::vector<TypedChar> chars(std::u32string_view text, KeyboardLayout layout,
                             std::vector<bool> upper = {})
{
    std::vector<TypedChar> out;
    for (std::size_t i = 0; i < text.size(); ++i)
        out.push_back({text[i], layout, i < upper.size() && upper[i]});
    return out;
}

class TokenTrackerTest : public ::testing::Test, protected test::WinsimNotepad
{
protected:
    void SetUp() override
    {
        openNotepad();
        tracker.setReplacementExecutor(typer);
        tracker.setSmartDictionaryService(learner);
        tracker.setOnTokenChanged([this] { ++notices; });
        // The order of the program's hook callback for the tracker's steps.
        hook.setCallback([this](const KeyEvent& event) {
            tracker.applyPendingReset();
            if (!event.keyDown)
                return false;
            const KeyboardLayout layout = sources.isRussianLayoutActive() ? ru : en;
            if (tracker.handleKeyEvent(event, layout))
                return true;
            if (tracker.hasReadyAction())
                tracker.completeReadyAction();
            tracker.onKeyDown(event, layout);
            return false;
        });
        bool started = false;
        input.run([&] { started = hook.start(); });
        ASSERT_TRUE(started);
    }
    void TearDown() override
    {
        input.run([this] { hook.stop(); });
    }

    void russian() { winsim::setThreadLayout(program.threadId, winsim::hkl(winsim::layoutRuRu)); }
    void english() { winsim::setThreadLayout(program.threadId, winsim::hkl(winsim::layoutEnUs)); }
    std::u16string screen() { return winsim::controlText(edit); }

    test::InputThread input;
    WinKeyboardHook hook;
    WinInputSourceManager sources;
    LayoutMaps maps;
    TokenTracker tracker{maps};
    std::shared_ptr<InjectingTyper> typer = std::make_shared<InjectingTyper>();
    std::shared_ptr<Learner> learner = std::make_shared<Learner>();
    std::atomic<int> notices{0};
};

TEST_F(TokenTrackerTest, AWordOnTheEnglishLayoutThenASpaceThenANewToken)
{
    winsim::pressKeys("ghbdtn");
    EXPECT_EQ(tracker.snapshotChars(), chars(U"ghbdtn", en));
    EXPECT_EQ(notices, 0); // appending a key's character sends no notice
    winsim::pressKey(VK_SPACE);
    EXPECT_EQ(tracker.snapshotChars().back(), (TypedChar{U' ', en, false}));
    EXPECT_EQ(tracker.length(), 7u);
    EXPECT_EQ(notices, 1);
    russian();
    winsim::pressKeys("z");
    EXPECT_EQ(tracker.snapshotChars(), chars(U"я", ru));
    EXPECT_EQ(screen(), u"ghbdtn я");
}

TEST_F(TokenTrackerTest, ALetterInTheOtherLayoutRestartsAfterALetterButNotAfterDigits)
{
    winsim::pressKeys("abc");
    russian();
    winsim::pressKeys("f");
    EXPECT_EQ(tracker.snapshotChars(), chars(U"а", ru));
    tracker.reset();
    english();
    winsim::pressKeys("12");
    russian();
    winsim::pressKeys("f");
    EXPECT_EQ(tracker.tokenText(), "12а");
    EXPECT_EQ(tracker.length(), 3u);
}

TEST_F(TokenTrackerTest, CapitalsFollowShiftAgainstCapsLockAndTheTokenHoldsWhatTheScreenShows)
{
    winsim::pressKey(VK_CAPITAL);
    winsim::pressKeys("a");
    winsim::keyDown(VK_LSHIFT);
    winsim::pressKeys("a");
    winsim::keyUp(VK_LSHIFT);
    EXPECT_EQ(tracker.snapshotChars(), chars(U"Aa", en, {true, false}));
    tracker.reset();
    winsim::pressKey(VK_CAPITAL);
    winsim::pressCombination({VK_LSHIFT}, '1');
    EXPECT_EQ(tracker.snapshotChars(), chars(U"!", en, {true}));

    // On the Russian layout the punctuation keys that type letters are capitalised by Caps Lock.
    tracker.reset();
    winsim::setControlText(edit, u"");
    russian();
    winsim::pressKey(VK_CAPITAL);
    winsim::pressKeys("ghbdtn,.;'[]`/");
    EXPECT_EQ(screen(), u"ПРИВЕТБЮЖЭХЪЁ.");
    EXPECT_EQ(winsim::fromUtf8(tracker.tokenText()), screen());
}

TEST_F(TokenTrackerTest, KeysThatResetAndKeysThatDoNothing)
{
    struct Case
    {
        const char* name;
        std::vector<WORD> modifiers;
        WORD key;
        bool resets;
    };
    const Case cases[] = {
        {"Enter", {}, VK_RETURN, true},
        {"Tab", {}, VK_TAB, true},
        {"Esc", {}, VK_ESCAPE, true},
        {"Left", {}, VK_LEFT, true},
        {"Right", {}, VK_RIGHT, true},
        {"Up", {}, VK_UP, true},
        {"Down", {}, VK_DOWN, true},
        {"Home", {}, VK_HOME, true},
        {"End", {}, VK_END, true},
        {"Page Up", {}, VK_PRIOR, true},
        {"Page Down", {}, VK_NEXT, true},
        {"Ctrl+Backspace", {VK_LCONTROL}, VK_BACK, true},
        {"Ctrl+Z", {VK_LCONTROL}, 'Z', true},
        {"F5", {}, VK_F5, false},
        {"numpad 0", {}, VK_NUMPAD0, false},
        {"Shift alone", {}, VK_LSHIFT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tracker.reset();
        winsim::pressKeys("word");
        for (WORD m : c.modifiers)
            winsim::keyDown(m);
        winsim::pressKey(c.key);
        for (WORD m : c.modifiers)
            winsim::keyUp(m);
        EXPECT_EQ(tracker.tokenText(), c.resets ? "" : "word");
    }
}

TEST_F(TokenTrackerTest, ErasingKeys)
{
    winsim::pressKey(VK_BACK); // on an empty token: nothing
    EXPECT_TRUE(tracker.isEmpty());
    EXPECT_EQ(notices, 0);
    winsim::pressKeys("ab");
    tracker.markSpellChecked();
    winsim::pressKey(VK_DELETE);
    EXPECT_EQ(tracker.tokenText(), "a");
    EXPECT_FALSE(tracker.isSpellChecked());
    EXPECT_EQ(notices, 1);
    bool actionRan = false;
    tracker.armPendingAction(ru, [&] { actionRan = true; });
    winsim::pressKey(VK_BACK); // the only character: a reset, which runs the pending action
    EXPECT_TRUE(tracker.isEmpty());
    EXPECT_TRUE(actionRan);
    EXPECT_EQ(notices, 1);
}

TEST_F(TokenTrackerTest, TheTokenStopsGrowingAtOneHundredKeyCharacters)
{
    for (int i = 0; i < 100; ++i)
        winsim::pressKey('0' + i % 10);
    EXPECT_EQ(tracker.length(), 100u);
    winsim::pressKeys("1 ");
    EXPECT_EQ(tracker.length(), 100u); // the 101st character and the 101st space are ignored
    winsim::pressKey(VK_BACK);
    EXPECT_EQ(tracker.length(), 99u);
    winsim::pressKey(VK_SPACE);
    EXPECT_EQ(tracker.length(), 100u);
    EXPECT_EQ(tracker.snapshotChars().back().codePoint, U' ');
}

TEST_F(TokenTrackerTest, RequestedResetsWaitForTheNextKeyEvent)
{
    winsim::pressKeys("abc");
    std::thread([&] { tracker.requestReset("mouse_click"); }).join();
    EXPECT_EQ(tracker.tokenText(), "abc");
    EXPECT_STREQ(tracker.resetReason(), "mouse_click");
    winsim::keyUp(VK_LSHIFT); // a key-up reaching the hook is a key event too
    EXPECT_TRUE(tracker.isEmpty());
    winsim::pressKeys("d");
    EXPECT_EQ(tracker.tokenText(), "d");
}

TEST_F(TokenTrackerTest, HeldCharacterIsTypedInThePendingLayoutFromTheLayoutItWasPressedIn)
{
    for (bool switchedMeanwhile : {false, true}) {
        SCOPED_TRACE(switchedMeanwhile ? "layout already Russian" : "layout still English");
        english();
        tracker.reset();
        winsim::setControlText(edit, u"");
        int actions = 0;
        tracker.armPendingAction(ru, [&] { ++actions; });
        EXPECT_TRUE(winsim::pressKey('X').downSwallowed);
        EXPECT_FALSE(winsim::pressKey('Y').downSwallowed); // only the first one is held
        EXPECT_EQ(screen(), u"y");
        EXPECT_EQ(tracker.pendingActionState(), PendingActionState::Armed);
        if (switchedMeanwhile)
            russian();
        tracker.runPendingAction();
        winsim::waitForInputIdle();
        EXPECT_EQ(screen(), u"yч");
        EXPECT_EQ(actions, 1);
        EXPECT_EQ(tracker.snapshotChars().back(), (TypedChar{U'ч', ru, false}));
        EXPECT_EQ(tracker.pendingActionState(), PendingActionState::None);
    }
}

TEST_F(TokenTrackerTest, ReadySlotTypesTheNextCharacterOrLetsTheKeyPass)
{
    int actions = 0;
    tracker.armPendingAction(ru, [&] { ++actions; });
    tracker.runPendingAction();
    EXPECT_TRUE(tracker.hasReadyAction());
    EXPECT_EQ(actions, 0);
    EXPECT_TRUE(winsim::pressKey('X').downSwallowed);
    winsim::waitForInputIdle();
    EXPECT_EQ(screen(), u"ч");
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(typer->typed, std::vector<std::string>{"ч"});

    tracker.armPendingAction(ru, [&] { ++actions; });
    tracker.runPendingAction();
    EXPECT_FALSE(winsim::pressKey(VK_RETURN).downSwallowed);
    EXPECT_EQ(actions, 2);
    EXPECT_EQ(tracker.pendingActionState(), PendingActionState::None);
    EXPECT_FALSE(tracker.completeReadyAction());
}

TEST_F(TokenTrackerTest, HeldCharacterDroppedTakenOrLost)
{
    int actions = 0;
    // Backspace drops the held character and is swallowed; Ctrl+Backspace is not.
    tracker.armPendingAction(ru, [&] { ++actions; });
    winsim::pressKeys("x");
    EXPECT_TRUE(winsim::pressKey(VK_BACK).downSwallowed);
    EXPECT_TRUE(winsim::pressKey('Q').downSwallowed); // the slot holds a character again
    EXPECT_EQ(tracker.takeHeldChar(), (HeldChar{U'q', en, ru}));
    EXPECT_EQ(tracker.pendingActionState(), PendingActionState::None);
    EXPECT_EQ(actions, 0);
    tracker.markHeldCharTaken();
    tracker.runPendingAction(); // the executor typed it: only the action runs
    EXPECT_EQ(actions, 1);
    EXPECT_TRUE(typer->typed.empty());

    // Re-arming drops the earlier action unrun.
    tracker.armPendingAction(ru, [&] { actions += 10; });
    tracker.armPendingAction(ru, [&] { ++actions; });
    winsim::pressKeys("x");
    typer.reset(); // the executor is gone: the character is lost, the action still runs
    tracker.runPendingAction();
    EXPECT_EQ(actions, 2);
    winsim::waitForInputIdle();
    EXPECT_EQ(screen(), u"");
}

TEST_F(TokenTrackerTest, RetypingTheLastTokenInTheOtherLayout)
{
    winsim::pressKeys("ghbdtn");
    bool result = false;
    int calls = 0;
    const auto done = [&](bool ok) {
        result = ok;
        ++calls;
    };
    tracker.convertLastTokenToOtherLayout(typer->injector, sources, done);
    winsim::waitForInputIdle();
    EXPECT_TRUE(result);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(screen(), u"привет");
    EXPECT_EQ(tracker.snapshotChars(), chars(U"привет", ru));
    EXPECT_TRUE(tracker.wasConverted() && tracker.isForcedConversion());
    winsim::advanceClock(30); // the program applies the requested layout
    EXPECT_TRUE(sources.isRussianLayoutActive());

    // Typing on: a space keeps the token; the next reset reports it with its trailing space.
    winsim::pressKey(VK_SPACE);
    EXPECT_FALSE(tracker.wasConverted());
    winsim::pressKey(VK_RETURN);
    // Reported off the hook's thread.
    std::vector<std::string> learnt;
    EXPECT_TRUE(test::waitUntil([&] {
        for (std::string& word : learner->taken())
            learnt.push_back(std::move(word));
        return !learnt.empty();
    }));
    EXPECT_EQ(learnt, std::vector<std::string>{"привет "});

    // Converting a forced conversion back clears the mark; nothing is reported.
    winsim::setControlText(edit, u"");
    english();
    winsim::pressKeys("ghbdtn");
    tracker.convertLastTokenToOtherLayout(typer->injector, sources, done);
    tracker.convertLastTokenToOtherLayout(typer->injector, sources, done);
    winsim::waitForInputIdle();
    EXPECT_EQ(screen(), u"ghbdtn");
    EXPECT_FALSE(tracker.isForcedConversion());
    tracker.reset();
    EXPECT_TRUE(learner->taken().empty());
}

TEST_F(TokenTrackerTest, RetypingChoosesTheLayoutAndReportsFailures)
{
    std::vector<bool> results;
    const auto done = [&](bool ok) { results.push_back(ok); };
    // A tie goes to English.
    tracker.replaceToken({{U'a', en, false},
                          {U'b', en, false},
                          {U'c', en, false},
                          {U'ф', ru, false},
                          {U'и', ru, false},
                          {U'с', ru, false}});
    winsim::setControlText(edit, u"abcфис");
    tracker.convertLastTokenToOtherLayout(typer->injector, sources, done);
    winsim::waitForInputIdle();
    EXPECT_EQ(screen(), u"фисabc");
    EXPECT_EQ(tracker.snapshotChars().front().layout, en);
    ASSERT_FALSE(winsim::layoutRequests().empty());
    EXPECT_EQ(winsim::layoutRequests().back().layout, winsim::hkl(winsim::layoutEnUs));

    // Nothing to convert, an empty token, a refused retyping: false, nothing typed.
    tracker.reset();
    winsim::setControlText(edit, u"");
    winsim::pressKeys("123");
    tracker.convertLastTokenToOtherLayout(typer->injector, sources, done);
    tracker.reset();
    tracker.convertLastTokenToOtherLayout(typer->injector, sources, done);
    winsim::pressKeys("ghbdtn");
    winsim::setSendInputBlocked(true);
    tracker.convertLastTokenToOtherLayout(typer->injector, sources, done);
    winsim::setSendInputBlocked(false);
    winsim::waitForInputIdle();
    EXPECT_EQ(results, (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(screen(), u"123ghbdtn");
    EXPECT_EQ(tracker.tokenText(), "ghbdtn");
    EXPECT_FALSE(tracker.wasConverted());
}

TEST_F(TokenTrackerTest, ReplacementKeepsWhatTheUserTypedMeanwhile)
{
    winsim::pressKeys("ghbdtn");
    // The program erases and retypes the word while the user types "!" behind it.
    ASSERT_TRUE(typer->injector.replaceText(6, "привет"));
    winsim::pressCombination({VK_LSHIFT}, '1');
    EXPECT_EQ(screen(), u"привет!");
    EXPECT_EQ(tracker.tokenText(), "ghbdtn!");
    tracker.applyReplacement("привет", "ghbdtn", ru);
    EXPECT_EQ(tracker.tokenText(), "привет!");
    EXPECT_TRUE(tracker.wasConverted());
    EXPECT_FALSE(tracker.isForcedConversion());

    struct Case
    {
        const char* name;
        std::vector<TypedChar> token;
        std::string replaced;
        std::string expected;
    };
    const Case cases[] = {
        {"the token is shorter than the replaced word", chars(U"ghbd", en), "ghbdtn", "привет"},
        {"nothing typed meanwhile", chars(U"ghbdtn", en), "ghbdtn", "привет"},
        {"the token is another word", chars(U"xyzw!", en), "ghbdtn", "привет"},
        {"a malformed byte compares as code point 0", chars(std::u32string(U"gh\0!", 4), en),
         "gh\xff", "привет!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tracker.replaceToken(c.token);
        tracker.applyReplacement("привет", c.replaced, ru);
        EXPECT_EQ(tracker.tokenText(), c.expected);
    }
}

TEST_F(TokenTrackerTest, TokensSetFromTexts)
{
    tracker.setConvertedToken("Ёж A\xC3(\x00z", en, true);
    EXPECT_EQ(tracker.snapshotChars(), (std::vector<TypedChar>{{U'Ё', en, true},
                                                               {U'ж', en, false},
                                                               {U' ', en, false},
                                                               {U'A', en, true},
                                                               {U'(', en, false}}));
    EXPECT_TRUE(tracker.wasConverted() && tracker.isForcedConversion());
    tracker.setTokenFromText(std::string("a\0b", 3), ru);
    EXPECT_EQ(tracker.snapshotChars(), chars(U"ab", ru));
    EXPECT_FALSE(tracker.wasConverted());
    EXPECT_TRUE(tracker.isForcedConversion()); // untouched by setTokenFromText
    tracker.appendChar(U'Ю', ru, true);
    EXPECT_EQ(notices, 1);
    const auto token = tracker.snapshotChars();
    EXPECT_EQ(lastTypedChars(token, 2),
              (std::vector<TypedChar>{{U'b', ru, false}, {U'Ю', ru, true}}));
    EXPECT_EQ(lastTypedChars(token, 9).size(), 3u);
    EXPECT_TRUE(lastTypedChars(token, 0).empty());
    EXPECT_EQ(typedCharsToUtf8(token), "abЮ");
}

TEST_F(TokenTrackerTest, NothingIsTrackedInAPasswordField)
{
    test::InputThread gui(QStringLiteral("GuiThread"));
    WinFocusMonitor monitor;
    tracker.setTrackingAllowedPredicate([&] { return !monitor.isSecureFieldFocused(); });
    bool started = false;
    gui.run([&] { started = monitor.start(); });
    ASSERT_TRUE(started);
    winsim::EditOptions options;
    options.password = true;
    HWND password = winsim::createEditControl(window, options);
    winsim::setFocus(password);
    ASSERT_TRUE(test::waitUntil([&] { return monitor.isSecureFieldFocused(); }));
    winsim::pressKeys("secret");
    EXPECT_EQ(winsim::controlText(password), u"secret");
    EXPECT_TRUE(tracker.isEmpty());
    winsim::pressKeys(" "); // spaces still act on the token
    EXPECT_EQ(tracker.tokenText(), " ");
    winsim::setFocus(edit);
    ASSERT_TRUE(test::waitUntil([&] { return !monitor.isSecureFieldFocused(); }));
    tracker.reset();
    winsim::pressKeys("open");
    EXPECT_EQ(tracker.tokenText(), "open");
    gui.run([&] { monitor.stop(); });
}

} // namespace
} // namespace tolvin
