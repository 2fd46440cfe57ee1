// The input thread, the keyboard-hook callback and the input monitors wired as the entry point
// wires them, over the real platform bundle and winsim: a mouse click and a focus change reset
// the typed word and the typing services, the exclusion service follows the program in front,
// a password field stops tracking, a bundle without mouse hook or focus monitor is wired
// without them, and the input thread starts and stops cleanly.
#include "support/InputThread.h"

#include "core/ExclusionService.h"
#include "app/HookPipeline.h"
#include "app/InputMonitors.h"
#include "app/InputThread.h"
#include "dictionary/AutoReplacer.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/ReplacementExecutor.h"
#include "input/HotkeyDefinitions.h"
#include "input/HotkeyManager.h"
#include "typing/KeyEventDispatcher.h"
#include "input/PromptHotkeyStorage.h"
#include "input/ReplacementLifecycle.h"
#include "input/TokenTracker.h"
#include "platform/windows/PlatformFactory.h"
#include "support/TestEnvironment.h"

#include <winsim/desktop.h>

#include <QThread>

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvin {
namespace {

// Records the interruption calls and what the tracker and the auto-replacer looked like when
// the first of them came.
class RecordingDispatcher : public KeyEventDispatcher
{
public:
    using KeyEventDispatcher::KeyEventDispatcher;

    // One shape serves all three overrides; fields that a call has no value for stay empty or
    // false. A pointer interruption is stored as name "interruption", its reason, afterPointer
    // true, then an empty string and false.
    struct Call
    {
        std::string name;
        std::string reason;
        bool afterPointer = false;
        // Seen at discardPendingWords: the reset the tracker was asked for and whether the
        // auto-replacer still had a plan.
        std::string trackerResetReason;
        // Also false when no auto-replacer is set, so a check on it means something only after
        // SetUp has assigned one and the test has made a plan.
        bool planKept = false;
    };

    std::shared_ptr<AutoReplacer> autoReplacer;

    // The tracker and the plan are read during the call itself, so the record shows what had
    // already been done by then. Like the other two overrides it does not call the base class: the
    // call is recorded and nothing else happens.
    void discardPendingWords() override
    {
        record({"discard", "", false, m_tokenTracker.resetReason(),
                autoReplacer && autoReplacer->plannedReplacement().has_value()});
    }
    // The reason is copied into a std::string, so it must not be null but need not outlive the
    // call.
    void resetSentenceState(const char* reason) override
    {
        record({"resetSentence", reason, false, "", false});
    }
    void handleInterruption(const char* reason, bool afterPointer) override
    {
        record({"interruption", reason, afterPointer, "", false});
    }

    // Returns a copy made under the lock, so a test can walk through it while callbacks on another
    // thread go on recording.
    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // The lock is taken inside calls(). Taking it here as well would lock a non-recursive mutex
    // twice on one thread.
    std::size_t count(const std::string& name)
    {
        std::size_t n = 0;
        for (const Call& call : calls())
            n += call.name == name;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

private:
    void record(Call call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// The objects of the entry point's frame that the input pipeline works over, started and
// stopped in the entry point's order.
class InputPipelineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        notepad = winsim::startProgram(u"C:\\Windows\\notepad.exe");
        const HWND notepadWindow = winsim::createWindow(notepad, u"Notepad", u"Untitled");
        plainEdit = winsim::createEditControl(notepadWindow);
        winsim::EditOptions secret;
        secret.password = true;
        secretEdit = winsim::createEditControl(notepadWindow, secret);
        // Zoom is a program for which hangsOnLayoutSwitch() becomes true and Notepad one for which
        // it is false, so that flag tells the tests which of the two the exclusion service holds
        // as active.
        zoom = winsim::startProgram(u"C:\\Program Files\\Zoom\\bin\\Zoom.exe");
        zoomEdit = winsim::createEditControl(winsim::createWindow(zoom, u"ZPContent", u"Zoom"));
        winsim::setForegroundWindow(plainEdit);
        hotkeys->load();
        dispatcher->autoReplacer = autoReplacer;
    }
    // Also runs after tests that never called start() and after one that has already called
    // stop(), so stop() has to cope with both.
    void TearDown() override { stop(); }

    void start()
    {
        // The keyboard pipeline comes first because it brings up the input thread, whose record is
        // then handed to the monitors.
        ASSERT_TRUE(app::startKeyboardPipeline(
            platform, inputThread,
            {dispatcher, platform.inputSources, &lifecycle, &hotkeyManager, &exclusions,
             &tracker}));
        app::wireInputMonitors(
            {platform, inputThread, &tracker, autoReplacer, dispatcher, exclusions, executor});
        hotkeyManager.start();
        hotkeyManager.enable();
    }
    // The sources of events are stopped before the callbacks are detached: once the input thread
    // has finished, no hook callback can be running there while its target is taken away.
    void stop()
    {
        hotkeyManager.disable();
        if (platform.focusMonitor)
            platform.focusMonitor->stop();
        // A bundle without a mouse hook passes a null pointer here, so stopInputThread must accept
        // one.
        app::stopInputThread(inputThread, platform.keyboardHook.get(), platform.mouseHook.get());
        app::detachInputCallbacks(platform, hotkeyManager);
    }

    // Declaration order matters from here on: the initialisers run from top to bottom and the
    // dispatcher's uses platform, tracker, hotkeys and prompts, while tracker needs maps and
    // autoReplacer needs dictionaries. Destruction runs the other way round.
    PlatformServices platform = createPlatformServices();
    ExclusionService exclusions;
    LayoutMaps maps;
    TokenTracker tracker{maps};
    HotkeyManager hotkeyManager;
    ReplacementLifecycle lifecycle;
    DictionaryManager dictionaries;
    std::shared_ptr<AutoReplacer> autoReplacer = std::make_shared<AutoReplacer>(dictionaries);
    std::shared_ptr<ReplacementExecutor> executor = std::make_shared<ReplacementExecutor>();
    std::shared_ptr<HotkeyDefinitions> hotkeys = std::make_shared<HotkeyDefinitions>();
    std::shared_ptr<PromptHotkeyStorage> prompts = std::make_shared<PromptHotkeyStorage>(nullptr);
    // Takes the addresses of hotkeyManager, exclusions and lifecycle, which therefore have to be
    // declared above it.
    std::shared_ptr<RecordingDispatcher> dispatcher = std::make_shared<RecordingDispatcher>(
        tracker, platform.inputSources, nullptr, platform.textInjector, platform.clipboard, hotkeys,
        prompts, &hotkeyManager, &exclusions, nullptr, nullptr, &lifecycle);
    app::InputThreadRecord inputThread;
    winsim::Program notepad;
    winsim::Program zoom;
    HWND plainEdit = nullptr;
    HWND secretEdit = nullptr;
    HWND zoomEdit = nullptr;
};

TEST_F(InputPipelineTest, MouseClickStartsANewWordAndResetsTheTypingServicesInOrder)
{
    start();
    winsim::pressKeys("ab");
    ASSERT_EQ(tracker.tokenText(), "ab");
    // Gives the auto-replacer a plan to lose; without one, planKept would be false whatever the
    // click did.
    ASSERT_TRUE(autoReplacer->planOppositeLayout("ab", KeyboardLayout::Russian));

    winsim::mouseClick(winsim::MouseButton::Left); // a button down and up
    // Read without waiting, so the test also requires the whole reset to be done by the time
    // mouseClick returns.
    const std::vector<RecordingDispatcher::Call> calls = dispatcher->calls();
    // Two button events with three calls for each: indices 0 to 2 belong to the press and 3 to 5
    // to the release.
    ASSERT_EQ(calls.size(), 6u);
    for (std::size_t i = 0; i < calls.size(); i += 3) {
        // The tracker's reset was asked for and the plan forgotten before the dispatcher heard.
        EXPECT_EQ(calls[i].name, "discard");
        EXPECT_EQ(calls[i].trackerResetReason, "mouse_click");
        EXPECT_FALSE(calls[i].planKept);
        EXPECT_EQ(calls[i + 1].name, "resetSentence");
        EXPECT_EQ(calls[i + 1].reason, "pointer interruption");
        EXPECT_EQ(calls[i + 2].name, "interruption");
        EXPECT_EQ(calls[i + 2].reason, "pointer interruption");
        EXPECT_TRUE(calls[i + 2].afterPointer);
    }
    winsim::mouseMove(10, 10); // not a button: nothing
    winsim::mouseWheel(120);
    EXPECT_EQ(dispatcher->calls().size(), 6u);

    winsim::pressKeys("c");
    // The word starts again at "c" while the control shows "abc": the click resets the tracking,
    // not the text.
    EXPECT_EQ(tracker.tokenText(), "c");
    EXPECT_EQ(winsim::controlText(plainEdit), u"abc");
}

TEST_F(InputPipelineTest, FocusChangeResetsAndFollowsTheProgramUnlessItsPathIsUnknown)
{
    start();
    winsim::pressKeys("ab");
    ASSERT_TRUE(autoReplacer->planOppositeLayout("ab", KeyboardLayout::Russian));

    winsim::setForegroundWindow(zoomEdit);
    // The focus change is reported asynchronously, so the test waits for its effect on the
    // exclusion service.
    ASSERT_TRUE(test::waitUntil([&] { return exclusions.hangsOnLayoutSwitch(); }));
    // One switch may be reported more than once, so the count has only a lower bound. The
    // assertion also keeps front() off an empty list.
    ASSERT_GE(dispatcher->count("discard"), 1u);
    EXPECT_EQ(dispatcher->calls().front().trackerResetReason, "focus_change");
    EXPECT_FALSE(dispatcher->calls().front().planKept);
    EXPECT_EQ(dispatcher->count("interruption"), 0u); // a focus change is not a pointer
    winsim::pressKeys("z");
    EXPECT_TRUE(tracker.isEmpty()); // the reset is applied even where keys pass untouched
    EXPECT_EQ(winsim::controlText(zoomEdit), u"z");

    // The foreground program's path cannot be had: the active program stays.
    winsim::setApiFailure("QueryFullProcessImageNameW", true);
    // A further discard is the sign that this focus change has been handled. Without waiting for
    // it, the check below could pass simply because nothing had happened yet.
    const std::size_t before = dispatcher->count("discard");
    winsim::setForegroundWindow(plainEdit);
    ASSERT_TRUE(test::waitUntil([&] { return dispatcher->count("discard") > before; }));
    // Notepad is in front, yet the flag is still the one set for Zoom: an unknown path leaves the
    // previous program in place.
    EXPECT_TRUE(exclusions.hangsOnLayoutSwitch());

    winsim::setApiFailure("QueryFullProcessImageNameW", false);
    // The plain edit is already in front, so focus goes away and back to produce a new change,
    // this time with a readable path.
    winsim::setForegroundWindow(zoomEdit);
    winsim::setForegroundWindow(plainEdit);
    ASSERT_TRUE(test::waitUntil([&] { return !exclusions.hangsOnLayoutSwitch(); }));
    winsim::pressKeys("q");
    EXPECT_EQ(tracker.tokenText(), "q");
}

TEST_F(InputPipelineTest, NothingIsTrackedInAPasswordField)
{
    start();
    // Focus moves between two controls of the same window, so the program in front stays the same
    // and only the field differs.
    winsim::setFocus(secretEdit);
    ASSERT_TRUE(test::waitUntil([&] { return exclusions.isSecureFieldFocused(); }));
    winsim::pressKeys("abc");
    EXPECT_TRUE(tracker.isEmpty());
    EXPECT_EQ(winsim::controlText(secretEdit), u"abc"); // the keys still reach the field

    winsim::setFocus(plainEdit);
    ASSERT_TRUE(test::waitUntil([&] { return !exclusions.isSecureFieldFocused(); }));
    winsim::pressKeys("d");
    // Just "d": the keys pressed in the password field are not added to the word afterwards.
    EXPECT_EQ(tracker.tokenText(), "d");
}

namespace {

// A focus monitor that reports a password field from the start.
class SecureFieldFocusMonitor final : public IFocusMonitor
{
public:
    // The callback is dropped, so no change is ever announced. The password field can be found
    // only by asking isSecureFieldFocused().
    void setFocusChangedCallback(std::function<void()>) override {}
    void setAuxCallback(std::function<void()>) override {}
    bool start() override { return true; }
    void stop() override {}
    bool isRunning() const override { return true; }
    bool isSecureFieldFocused() const override { return true; }
    std::string foregroundProcessPath() const override { return {}; }
    std::uint64_t focusedWindowId() const override { return 0; }
    std::uint32_t focusedProcessId() const override { return 0; }
};

// The real keyboard hook, with a key that arrives the moment the hook is in place.
class KeyOnStartHook final : public IKeyboardHook
{
public:
    explicit KeyOnStartHook(std::shared_ptr<IKeyboardHook> real) : m_real(std::move(real)) {}
    // Keeps a copy for the key sent from start() and passes the callback on to the real hook,
    // which uses it for the keys that follow.
    void setCallback(KeyCallback callback) override
    {
        m_callback = callback;
        m_real->setCallback(std::move(callback));
    }
    bool start() override
    {
        const bool started = m_real->start();
        // The key is delivered before start() returns, so the caller has no chance to set anything
        // up between installing the hook and the first key. No key is sent if the real hook failed
        // or no callback was set.
        if (started && m_callback) {
            KeyEvent key{};
            // Windows virtual-key codes for letters equal the upper-case ASCII characters.
            key.virtualKey = 'A';
            key.scanCode = 0x1E;
            key.keyDown = true;
            key.fromHook = true;
            m_callback(key);
        }
        return started;
    }
    void stop() override { m_real->stop(); }
    bool isRunning() const override { return m_real->isRunning(); }
    void setIgnoreInjectedInput(bool ignore) override { m_real->setIgnoreInjectedInput(ignore); }
    void syncPlatformState() override { m_real->syncPlatformState(); }
    void releaseHeldModifiers() override { m_real->releaseHeldModifiers(); }
    void resetModifierTracking() override { m_real->resetModifierTracking(); }
    void waitForModifiersReleased() override { m_real->waitForModifiersReleased(); }
    void runAfterInjectedInput(std::function<void()> completion) override
    {
        m_real->runAfterInjectedInput(std::move(completion));
    }
    void setAuxCallback(KeyCallback callback) override { m_real->setAuxCallback(callback); }
    void clearCallbacks() override { m_real->clearCallbacks(); }

private:
    std::shared_ptr<IKeyboardHook> m_real;
    KeyCallback m_callback;
};

} // namespace

TEST_F(InputPipelineTest, TheFirstKeyAfterTheHookStartsAlreadyMeetsThePasswordField)
{
    platform.contextValidator.reset(); // it refers to the focus monitor
    platform.focusMonitor = std::make_unique<SecureFieldFocusMonitor>();
    // The argument shares ownership of the real hook before the assignment replaces the pointer,
    // so the hook lives on inside the wrapper.
    platform.keyboardHook = std::make_shared<KeyOnStartHook>(platform.keyboardHook);
    // Called directly instead of through start(), which would also wire the monitors: the password
    // state has to be known from this call alone.
    ASSERT_TRUE(app::startKeyboardPipeline(
        platform, inputThread,
        {dispatcher, platform.inputSources, &lifecycle, &hotkeyManager, &exclusions, &tracker}));
    EXPECT_TRUE(exclusions.isSecureFieldFocused());
    // The hook's "A" has already been through the callback. Had the password state been set only
    // after the hook started, the letter would be in the tracker.
    EXPECT_TRUE(tracker.isEmpty());
}

TEST_F(InputPipelineTest, ABundleWithoutMouseHookAndFocusMonitorIsWiredWithoutThem)
{
    platform.contextValidator.reset(); // it refers to the focus monitor
    platform.mouseHook.reset();
    platform.focusMonitor.reset();
    start();
    EXPECT_FALSE(exclusions.isSecureFieldFocused());
    winsim::pressKeys("ab");
    EXPECT_EQ(tracker.tokenText(), "ab"); // tracking allowed without a focus monitor
    winsim::mouseClick(winsim::MouseButton::Left);
    winsim::setForegroundWindow(zoomEdit);
    // Nothing is expected to happen, so there is no condition to wait for. The predicate never
    // holds and the wait just gives a late notification time to show up; its result is not needed.
    test::waitUntil([] { return false; }, 100);
    EXPECT_TRUE(dispatcher->calls().empty());
    EXPECT_FALSE(exclusions.hangsOnLayoutSwitch());
    // Stopped here so that the record can be checked; TearDown then stops it a second time.
    stop();
    EXPECT_TRUE(inputThread.stopped);
}

TEST_F(InputPipelineTest, MissingServiceIsRefusedWhenTheCallbackIsBuilt)
{
    // The null exclusion service, and the null dispatcher below, must be refused while the
    // callback is being built, before any key could reach it. No thread or hook is started for
    // this.
    EXPECT_THROW(app::makeHookCallback({dispatcher, platform.inputSources, &lifecycle,
                                        &hotkeyManager, nullptr, &tracker}),
                 std::invalid_argument);
    EXPECT_THROW(app::makeHookCallback({nullptr, platform.inputSources, &lifecycle, &hotkeyManager,
                                        &exclusions, &tracker}),
                 std::invalid_argument);
}

// Uses no fixture: each case gets a fresh desktop, bundle and record. The failing case shows that
// the thread itself starts, runs work and stops even when no hook could be installed.
TEST(InputThread, StartsHooksOnItselfAndStopsOnce)
{
    struct Case
    {
        const char* name;
        bool hookFails;
    };
    for (const Case c : {Case{"hooks start", false}, Case{"hooks fail to start", true}}) {
        SCOPED_TRACE(c.name);
        winsim::resetDesktop();
        winsim::setApiFailure("SetWindowsHookExW", c.hookFails);
        PlatformServices platform = createPlatformServices();
        app::InputThreadRecord record;
        app::startInputThread(record);
        ASSERT_TRUE(record.thread && record.thread->isRunning());
        EXPECT_EQ(record.thread->objectName(), "TolvinInputThread");
        EXPECT_EQ(record.thread->priority(), QThread::HighestPriority);

        DWORD inputThreadId = 0;
        // The id is compared further down without any other synchronisation, so runOnInputThread
        // must not return before the function has run.
        EXPECT_TRUE(app::runOnInputThread(record, [&] { inputThreadId = GetCurrentThreadId(); }));
        EXPECT_EQ(app::startKeyboardHook(record, *platform.keyboardHook), !c.hookFails);
        app::runOnInputThread(record, [&] { platform.mouseHook->start(); });
        if (!c.hookFails) {
            const auto keyboard = winsim::installedHooks(WH_KEYBOARD_LL);
            ASSERT_EQ(keyboard.size(), 1u);
            // Windows calls a low-level hook on the thread that installed it, so the hook has to
            // be installed from the input thread and not from the caller's.
            EXPECT_EQ(keyboard.front().threadId, inputThreadId);
            EXPECT_EQ(winsim::installedHooks(WH_MOUSE_LL).size(), 1u);
        }

        app::stopInputThread(record, platform.keyboardHook.get(), platform.mouseHook.get());
        EXPECT_TRUE(record.stopped);
        EXPECT_TRUE(record.thread->isFinished());
        EXPECT_TRUE(winsim::installedHooks(WH_KEYBOARD_LL).empty());
        EXPECT_TRUE(winsim::installedHooks(WH_MOUSE_LL).empty());
        EXPECT_FALSE(platform.keyboardHook->isRunning());
        // Nothing more runs there, and a second stop does nothing.
        EXPECT_FALSE(app::runOnInputThread(record, [] {}));
        app::stopInputThread(record, platform.keyboardHook.get(), platform.mouseHook.get());
        // Lifts the simulated failure so that it does not carry over into later tests.
        winsim::setApiFailure("SetWindowsHookExW", false);
    }
}

} // namespace
} // namespace tolvin
