// The hook callback's routing on a real input thread, fed by physical keys through winsim's
// keyboard hook: the fixed order of the steps, a program that hangs on layout switches, the
// quiet input while a hotkey action runs, the layout-switch combination's held key, a handler
// that throws or takes the key, and tap suppression. The dispatcher's handlers are scripted.
#include "support/InputThread.h"

#include "core/ClipboardWorker.h"
#include "core/ExclusionService.h"
#include "typing/HookRouter.h"
#include "input/HotkeyDefinitions.h"
#include "input/HotkeyManager.h"
#include "input/IPromptHotkeySource.h"
#include "typing/KeyEventDispatcher.h"
#include "input/PromptHotkeyStorage.h"
#include "input/ReplacementLifecycle.h"
#include "input/TokenTracker.h"
#include "platform/windows/WinInputSourceManager.h"
#include "platform/windows/WinKeyboardHook.h"
#include "support/TestEnvironment.h"
#include "support/WinsimNotepad.h"

#include <winsim/desktop.h>

#include <QSettings>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvin {
namespace {

// A prompt library with one text prompt bound to one hotkey.
class OnePromptHotkey : public IPromptHotkeySource
{
public:
    explicit OnePromptHotkey(std::string hotkey) : m_hotkey(std::move(hotkey)) {}
    std::vector<PromptHotkeyBinding> hotkeyBindings() const override
    {
        // The hotkey string is parsed again on each call and the result dereferenced unchecked, so
        // the constructor must be given a string that parseHotkeyString accepts, such as the
        // fixture's "Ctrl+Alt+P".
        return {{m_hotkey, *parseHotkeyString(m_hotkey)}};
    }
    std::vector<PromptHotkeyBinding> speechHotkeyBindings() const override { return {}; }
    std::optional<std::string> promptIdForHotkey(const std::string&) const override
    {
        // The argument is ignored: whichever hotkey is asked about, the answer is the one prompt.
        // Matching the pressed keys is therefore left to the bindings above.
        return "prompt-1";
    }
    std::optional<std::string> promptIdForSpeechHotkey(const std::string&) const override
    {
        return std::nullopt;
    }

private:
    std::string m_hotkey;
};

// Records every call the routing makes and lets a test replace any handler.
class ScriptedDispatcher : public KeyEventDispatcher
{
public:
    using KeyEventDispatcher::KeyEventDispatcher;
    // Answers instead of the handler; nothing lets the handler itself answer.
    using Script = std::function<std::optional<bool>(const KeyEvent&, const HotkeyDef&)>;

    // One handler call, stored before the handler or its script runs. `hotkey` stays
    // default-constructed for the steps that are given none: prompt, list, modifier, cancelProbe
    // and typing.
    struct Call
    {
        std::string name;
        std::uint16_t virtualKey;
        bool keyDown;
        HotkeyDef hotkey;
    };

    // `name` must be one of the strings the overrides below pass to run(), or the script is never
    // looked up. A second script for the same name replaces the first, and nullptr stores an empty
    // function, which run() treats as no script.
    void script(const std::string& name, Script fn)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_scripts[name] = std::move(fn);
    }
    // Returns a copy made under the lock, because the hook runs on the input thread while the test
    // reads the log from its own.
    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Names of the steps that saw this key in this direction, in call order. Repeated presses are
    // not merged: two presses of 'A' without clearCalls() in between give the whole list twice.
    std::vector<std::string> callNames(std::uint16_t virtualKey, bool keyDown)
    {
        std::vector<std::string> names;
        for (const Call& call : calls())
            if (call.virtualKey == virtualKey && call.keyDown == keyDown)
                names.push_back(call.name);
        return names;
    }
    // Forgets the calls but keeps the scripts, so a test can drop its preparation from the log and
    // leave its handlers in place.
    void clearCalls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

    // The overrides from here on share one pattern: run() logs the call, asks the script, and
    // falls back to the lambda. The lambda names the base class explicitly, since an unqualified
    // call would come back to the override and recurse.
    bool handlePromptHotkey(const KeyEvent& e) override
    {
        return run("prompt", e, {}, [&] { return KeyEventDispatcher::handlePromptHotkey(e); });
    }
    bool handleSpeechHotkey(const KeyEvent& e, const HotkeyDef& h) override
    {
        return run("speech", e, h, [&] { return KeyEventDispatcher::handleSpeechHotkey(e, h); });
    }
    bool handleSentencePunctuationHotkey(const KeyEvent& e, const HotkeyDef& h) override
    {
        return run("sentencePunctuation", e, h,
                   [&] { return KeyEventDispatcher::handleSentencePunctuationHotkey(e, h); });
    }
    bool handleAddWordHotkey(const KeyEvent& e, const HotkeyDef& h) override
    {
        return run("addWord", e, h, [&] { return KeyEventDispatcher::handleAddWordHotkey(e, h); });
    }
    bool handleCaseSwitchHotkey(const KeyEvent& e, const HotkeyDef& h) override
    {
        return run("caseSwitch", e, h,
                   [&] { return KeyEventDispatcher::handleCaseSwitchHotkey(e, h); });
    }
    bool handleTranslationHotkey(const KeyEvent& e, const HotkeyDef& h) override
    {
        return run("translation", e, h,
                   [&] { return KeyEventDispatcher::handleTranslationHotkey(e, h); });
    }
    bool handleLayoutSwitchCombo(const KeyEvent& e, const HotkeyDef& h) override
    {
        return run("layoutSwitch", e, h,
                   [&] { return KeyEventDispatcher::handleLayoutSwitchCombo(e, h); });
    }
    bool handleListContinuation(const KeyEvent& e) override
    {
        return run("list", e, {}, [&] { return KeyEventDispatcher::handleListContinuation(e); });
    }
    // The base returns nothing, so the lambda supplies a false that is discarded. A script's
    // answer here decides just whether the base step is skipped; its value has no effect on the
    // routing.
    void handleModifierKey(const KeyEvent& e, const std::weak_ptr<KeyEventDispatcher>& w) override
    {
        run("modifier", e, {}, [&] {
            KeyEventDispatcher::handleModifierKey(e, w);
            return false;
        });
    }
    void cancelPendingProbe(const KeyEvent& e) override
    {
        run("cancelProbe", e, {}, [&] {
            KeyEventDispatcher::cancelPendingProbe(e);
            return false;
        });
    }
    // `layout` and `w` go to the base handler alone; neither the log nor a script sees them.
    bool processTypingKey(const KeyEvent& e, KeyboardLayout layout,
                          const std::weak_ptr<KeyEventDispatcher>& w) override
    {
        return run("typing", e, {},
                   [&] { return KeyEventDispatcher::processTypingKey(e, layout, w); });
    }

private:
    // Records the call, then lets the script or else `base` answer. An exception from either
    // leaves through here to the router, which is what the exception test relies on.
    template <typename Base>
    bool run(const std::string& name, const KeyEvent& e, const HotkeyDef& h, Base base)
    {
        // The script is copied under the lock and called after it is released. A script may thus
        // take its time, throw, or call back into script() and calls() without deadlocking on the
        // non-recursive mutex, and replacing it meanwhile does not destroy the running copy.
        Script script;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back({name, e.virtualKey, e.keyDown, h});
            const auto it = m_scripts.find(name);
            if (it != m_scripts.end())
                script = it->second;
        }
        // An engaged optional is an answer even when it holds false: the key is then not taken,
        // but the base handler is skipped too. Only nullopt goes on to `base`.
        if (script)
            if (const std::optional<bool> answer = script(e, h))
                return *answer;
        return base();
    }

    // Guards both the log and the scripts, which the test thread and the input thread share.
    std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::map<std::string, Script> m_scripts;
};

// The steps that a key taken by nobody passes, in routing order. cancelProbe and modifier are left
// out because they depend on the key and its direction; tests prepend them with withFirst().
const std::vector<std::string> allHandlers = {"prompt",       "speech",     "sentencePunctuation",
                                              "addWord",      "caseSwitch", "translation",
                                              "layoutSwitch", "list",       "typing"};

// `rest` is taken by value, so the shared allHandlers list stays unchanged.
std::vector<std::string> withFirst(const std::string& first, std::vector<std::string> rest)
{
    rest.insert(rest.begin(), first);
    return rest;
}

// Puts the real hook, router, tracker and lifecycle together around the scripted dispatcher. A key
// pressed through winsim reaches the hook's callback, then router.route(), then the dispatcher's
// steps; the result decides whether the key is swallowed or arrives in Notepad's edit control.
class HookRouterTest : public ::testing::Test, protected test::WinsimNotepad
{
protected:
    void SetUp() override
    {
        // Multi-line, so that an Enter which is not swallowed would show up as a line break in the
        // text.
        openNotepad(multilineEdit());
        QSettings settings;
        // Has to be stored before hotkeys->load() below, which reads the configured combinations.
        settings.setValue(HotkeyDefinitions::LayoutSwitchKey, "Ctrl+Q");
        settings.sync();
        hotkeys->load();
        prompts->rebuild();
        app::startClipboardWorkerThread();

        exclusions.setActiveProgram("C:\\Windows\\notepad.exe");

        lifecycle.keyboardHook = &hook;
        // Set before the hook starts, so that the first event already has a route.
        hook.setCallback([this](const KeyEvent& event) { return router.route(event); });
        bool started = false;
        // The result is carried out in a variable because ASSERT_TRUE inside the lambda would
        // return from the lambda only, and SetUp would carry on with a dead hook.
        input.run([&] { started = hook.start(); });
        ASSERT_TRUE(started);
    }
    void TearDown() override
    {
        // The hook stops on the thread that started it, and before the members go: its callback
        // captures `this` and uses `router`, which is declared after `hook` and so destroyed
        // first. The clipboard worker, started before the hook, is stopped after it.
        input.run([this] { hook.stop(); });
        app::stopClipboardWorkerThread();
    }

    // Starts an action the way the combination handlers do; the test ends it.
    bool startAction(const KeyEvent& event, const HotkeyDef& hotkey)
    {
        if (!hotkey.matches(event))
            return false;
        // A key-down starts an action unless one is running. The action body just counts, so
        // isHotkeyInProgress() stays true until the test calls finishHotkeyAction().
        if (event.keyDown && !lifecycle.isHotkeyInProgress())
            lifecycle.executeHotkeyAsync([this] { ++actionsRun; });
        // A matching key-up, or a key-down during a running action, is also taken, so the program
        // sees neither half of the combination.
        return true;
    }
    // Hides the base class's screen(): this one reads the control at once, without waiting for
    // queued input.
    std::u16string screen() { return winsim::controlText(edit); }

    test::ScopedSettingsStore store;
    test::InputThread input;
    WinKeyboardHook hook;
    std::shared_ptr<WinInputSourceManager> sources = std::make_shared<WinInputSourceManager>();
    LayoutMaps maps;
    TokenTracker tracker{maps};
    HotkeyManager hotkeyManager;
    ExclusionService exclusions;
    ReplacementLifecycle lifecycle;
    OnePromptHotkey promptLibrary{"Ctrl+Alt+P"};
    std::shared_ptr<HotkeyDefinitions> hotkeys = std::make_shared<HotkeyDefinitions>();
    std::shared_ptr<PromptHotkeyStorage> prompts =
        std::make_shared<PromptHotkeyStorage>(&promptLibrary);
    // The null arguments are collaborators that these tests do without; the hotkeys, prompts,
    // exclusions and lifecycle are the same objects the router or the fixture works with.
    std::shared_ptr<ScriptedDispatcher> dispatcher = std::make_shared<ScriptedDispatcher>(
        tracker, sources, nullptr, nullptr, nullptr, hotkeys, prompts, &hotkeyManager, &exclusions,
        nullptr, nullptr, &lifecycle);
    HookRouter router{dispatcher, sources, &lifecycle, &hotkeyManager, &exclusions, &tracker};
    // Atomic because the asynchronous action increments it while the test polls it with
    // waitUntil().
    std::atomic<int> actionsRun{0};
};

TEST_F(HookRouterTest, EveryKeyPassesTheStepsInTheirFixedOrder)
{
    const winsim::PressResult letter = winsim::pressKey('A');
    EXPECT_FALSE(letter.downSwallowed);
    EXPECT_FALSE(letter.upSwallowed);
    // A key-down cancels a waiting probe, then meets every hotkey handler and the typing keys;
    // its key-up skips the probe but still reaches the handlers and the typing keys.
    EXPECT_EQ(dispatcher->callNames('A', true), withFirst("cancelProbe", allHandlers));
    EXPECT_EQ(dispatcher->callNames('A', false), allHandlers);
    // The typing step ran for both the key-down and the key-up, yet the letter is tracked once.
    EXPECT_EQ(tracker.tokenText(), "a");
    EXPECT_EQ(screen(), u"a");

    // A modifier goes to the modifier step, down and up, and on to the handlers.
    winsim::pressKey(VK_LSHIFT);
    // The list has no cancelProbe: unlike a letter, a modifier's key-down leaves a waiting probe
    // alone.
    EXPECT_EQ(dispatcher->callNames(VK_LSHIFT, true), withFirst("modifier", allHandlers));
    EXPECT_EQ(dispatcher->callNames(VK_LSHIFT, false), withFirst("modifier", allHandlers));
    EXPECT_EQ(tracker.tokenText(), "a");

    // Each handler is given its own configured hotkey.
    const std::map<std::string, std::string> expected = {
        {"speech", "Ctrl+Space"},        {"sentencePunctuation", "Ctrl+."},
        {"addWord", "Ctrl+D"},           {"caseSwitch", "Shift+Ctrl+Z"},
        {"translation", "Shift+Ctrl+T"}, {"layoutSwitch", "Ctrl+Q"}};
    // Steps missing from the map are skipped, as they receive no hotkey of their own. Ctrl+Q comes
    // from SetUp; the other combinations are not set by this fixture.
    for (const ScriptedDispatcher::Call& call : dispatcher->calls()) {
        const auto it = expected.find(call.name);
        if (it != expected.end()) {
            EXPECT_EQ(call.hotkey, HotkeyDef::fromString(it->second)) << call.name;
        }
    }
}

TEST_F(HookRouterTest, ProgramThatHangsOnLayoutSwitchGetsEveryKeyUntouchedYetResetsApply)
{
    std::atomic<int> captured{0};
    // Returns false so that it counts the events it is shown without taking them.
    hotkeyManager.setCaptureCallback([&](const KeyEvent&) {
        ++captured;
        return false;
    });
    winsim::pressKeys("ab");
    ASSERT_EQ(tracker.tokenText(), "ab");
    const int capturedBefore = captured;
    // Even a dispatcher that would take every key sees none.
    dispatcher->script("typing",
                       [](const KeyEvent&, const HotkeyDef&) { return std::optional<bool>(true); });
    dispatcher->clearCalls();

    exclusions.setActiveProgram("C:\\Program Files\\Zoom\\bin\\Zoom.exe");
    ASSERT_TRUE(exclusions.hangsOnLayoutSwitch());
    // The tracker still holds "ab" here. If the router returned for this program before applying
    // the pending reset, the tracker would not be empty at the end.
    tracker.requestReset("focus_change");
    const winsim::PressResult press = winsim::pressKey('C');
    EXPECT_FALSE(press.downSwallowed);
    EXPECT_FALSE(press.upSwallowed);
    winsim::pressCombination({VK_LSHIFT, VK_LCONTROL}, 'Z'); // a hotkey, too, passes
    EXPECT_TRUE(dispatcher->calls().empty());
    EXPECT_EQ(captured, capturedBefore);
    EXPECT_TRUE(tracker.isEmpty()); // the reset was applied, nothing new tracked
    EXPECT_EQ(screen(), u"abc");
}

TEST_F(HookRouterTest, WhileAnActionRunsItsHotkeysAreSwallowedAndLettersPassUntracked)
{
    // The script answers for each key, with false when the combination does not match, so the real
    // case-switch handler never runs in this test.
    dispatcher->script("caseSwitch", [this](const KeyEvent& e, const HotkeyDef& h) {
        return std::optional<bool>(startAction(e, h));
    });
    winsim::pressCombination({VK_LSHIFT, VK_LCONTROL}, 'Z');
    ASSERT_TRUE(test::waitUntil([&] { return actionsRun == 1; }));
    // The counter has been raised, but the action counts as running until finishHotkeyAction();
    // the checks below depend on that state.
    ASSERT_TRUE(lifecycle.isHotkeyInProgress());
    // The action's own release of the held modifiers races with the combination's key-ups:
    // whichever comes first, the modifiers pressed below are seen as held.
    dispatcher->clearCalls();

    // The same combination again, any other configured hotkey and a prompt's hotkey: swallowed
    // on down and up, and no handler is asked.
    struct Combo
    {
        // In the order they are pressed; they are released in reverse.
        std::vector<WORD> modifiers;
        WORD key;
    };
    // In order: the running action's own combination, add word, speech, layout switch, and the
    // Ctrl+Alt+P of the prompt library.
    const Combo combos[] = {{{VK_LSHIFT, VK_LCONTROL}, 'Z'},
                            {{VK_LCONTROL}, 'D'},
                            {{VK_LCONTROL}, VK_SPACE},
                            {{VK_LCONTROL}, 'Q'},
                            {{VK_LCONTROL, VK_LMENU}, 'P'}};
    for (const Combo& combo : combos) {
        for (WORD modifier : combo.modifiers)
            EXPECT_FALSE(winsim::keyDown(modifier)); // modifiers themselves pass
        EXPECT_TRUE(winsim::keyDown(combo.key)) << combo.key;
        EXPECT_TRUE(winsim::keyUp(combo.key)) << combo.key;
        for (auto it = combo.modifiers.rbegin(); it != combo.modifiers.rend(); ++it)
            EXPECT_FALSE(winsim::keyUp(*it));
    }
    // Letters reach the program but no typing assistant and not the tracker.
    winsim::pressKeys("qw");
    EXPECT_EQ(screen(), u"qw");
    EXPECT_TRUE(tracker.isEmpty());
    for (const ScriptedDispatcher::Call& call : dispatcher->calls())
        EXPECT_TRUE(call.name == "modifier" || call.name == "cancelProbe") << call.name;
    EXPECT_EQ(actionsRun.load(), 1); // no second action

    // The action ends: typing is routed and tracked again.
    lifecycle.finishHotkeyAction();
    winsim::pressKeys("e");
    EXPECT_EQ(tracker.tokenText(), "e");
    EXPECT_EQ(dispatcher->callNames('E', true).back(), "typing");
}

TEST_F(HookRouterTest, LayoutSwitchComboRepeatIsSwallowedUntilTheKeyIsReleased)
{
    // Records the held key on the matching key-down, before the action starts, so that repeats can
    // be recognised after Ctrl is up.
    dispatcher->script("layoutSwitch", [this](const KeyEvent& e, const HotkeyDef& h) {
        if (h.matches(e) && e.keyDown)
            lifecycle.heldComboKey = e.virtualKey;
        return std::optional<bool>(startAction(e, h));
    });
    ASSERT_FALSE(winsim::keyDown(VK_LCONTROL));
    EXPECT_TRUE(winsim::keyDown('Q'));
    ASSERT_TRUE(test::waitUntil([&] { return actionsRun == 1; }));
    EXPECT_FALSE(winsim::keyUp(VK_LCONTROL));
    // Without Ctrl this no longer matches Ctrl+Q, and a plain letter passes while an action runs.
    // The recorded held key is what makes the router swallow it.
    EXPECT_TRUE(winsim::keyDown('Q')); // auto-repeat, Ctrl already let go
    EXPECT_TRUE(winsim::keyDown('Q'));
    EXPECT_FALSE(winsim::keyUp('Q')); // its release clears the held key and passes
    EXPECT_EQ(lifecycle.heldComboKey.load(), 0);
    // The action is still running, as it was for the repeats above. The difference is that
    // heldComboKey is 0 by now, so the same key reaches the program and gives the single "q".
    const winsim::PressResult again = winsim::pressKey('Q'); // a new press without Ctrl passes
    EXPECT_FALSE(again.downSwallowed);
    EXPECT_EQ(screen(), u"q");
    EXPECT_EQ(actionsRun.load(), 1);
    lifecycle.finishHotkeyAction();
}

TEST_F(HookRouterTest, AnExceptionAnywhereLetsTheKeyPassAndTheNextKeyIsRouted)
{
    struct Case
    {
        const char* handler;
        bool standardException;
    };
    // Steps from the start, middle and end of the routing, alternating between std::runtime_error
    // and a thrown int, which a handler for std::exception alone would not catch.
    const Case cases[] = {{"cancelProbe", true},
                          {"prompt", false},
                          {"translation", true},
                          {"list", false},
                          {"typing", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handler);
        winsim::setControlText(edit, u"");
        tracker.reset();
        dispatcher->script(c.handler,
                           [c](const KeyEvent& e, const HotkeyDef&) -> std::optional<bool> {
                               // Only 'T' fails; for 'y' the script gives no answer and the real
                               // step runs.
                               if (e.virtualKey != 'T')
                                   return std::nullopt;
                               if (c.standardException)
                                   throw std::runtime_error("handler failed");
                               throw 42;
                           });
        const winsim::PressResult failed = winsim::pressKey('T');
        EXPECT_FALSE(failed.downSwallowed);
        EXPECT_FALSE(failed.upSwallowed);
        winsim::pressKeys("y");
        EXPECT_EQ(screen(), u"ty");
        // Checks just the last character, leaving open whether the 't' was tracked, since that key
        // failed on its way.
        EXPECT_EQ(tracker.tokenText().back(), 'y');
        // Removes the script, so that each case has a single failing step.
        dispatcher->script(c.handler, nullptr);
    }
}

TEST_F(HookRouterTest, AHandlerThatTakesTheKeyEndsTheRouting)
{
    // Answers for other keys too: the 'a' gets false, passes on to the typing step and is tracked.
    dispatcher->script("list", [](const KeyEvent& e, const HotkeyDef&) {
        return std::optional<bool>(e.virtualKey == VK_RETURN);
    });
    winsim::pressKeys("a");
    const winsim::PressResult enter = winsim::pressKey(VK_RETURN);
    EXPECT_TRUE(enter.downSwallowed);
    EXPECT_TRUE(enter.upSwallowed);
    EXPECT_EQ(screen(), u"a"); // no line break reached the program
    // "list" comes right before "typing" in the fixed order, so its being last shows that the
    // typing step was not reached.
    EXPECT_EQ(dispatcher->callNames(VK_RETURN, true).back(), "list");
    // The token survives because the typing step never saw the Enter.
    EXPECT_EQ(tracker.tokenText(), "a");
}

TEST_F(HookRouterTest, WhileATapIsSuppressedEveryKeyPassesUntouched)
{
    // Suppression outlasts one key: both 'a' and 'b' below pass, and it holds until
    // clearTapSuppression().
    hotkeyManager.suppressNextTap();
    dispatcher->script("caseSwitch",
                       [](const KeyEvent&, const HotkeyDef&) { return std::optional<bool>(true); });
    winsim::pressKeys("ab");
    EXPECT_EQ(screen(), u"ab");
    EXPECT_TRUE(tracker.isEmpty());
    // The probe is cancelled even now, so that step comes before the suppression check and the
    // hotkey handlers come after it.
    for (const ScriptedDispatcher::Call& call : dispatcher->calls())
        EXPECT_EQ(call.name, "cancelProbe");

    hotkeyManager.clearTapSuppression();
    winsim::pressKeys("c");
    EXPECT_EQ(screen(), u"ab"); // the case-switch script now takes every key
}

} // namespace
} // namespace tolvin
