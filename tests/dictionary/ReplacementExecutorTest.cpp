// ReplacementExecutor driving the real text injector, clipboard and layout manager against a
// simulated edit control and clipboard.
#include "dictionary/ReplacementExecutor.h"

#include "core/ClipboardWorker.h"
#include "core/SoundPlayer.h"
#include "platform/InputMarkers.h"
#include "platform/windows/ClipboardProcessor.h"
#include "platform/windows/WinInputSourceManager.h"
#include "platform/windows/WinTextInjector.h"
#include "speech/text/ProcessedText.h"
#include "support/FakeSoundBackend.h"
#include "support/TestEnvironment.h"
#include "support/WavBuilder.h"

#include <winsim/desktop.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tolvin {
namespace {

using test::waitUntil;

// The real layout manager, noting how many SendInput calls had been made when each switch was
// asked for.
class ObservedInputSources final : public IInputSourceManager
{
public:
    bool isRussianLayoutActive() override { return m_real.isRussianLayoutActive(); }
    bool switchToEnglish() override
    {
        // The count is taken before the call is forwarded, so it covers the input sent up to the
        // request and nothing the switch itself might send.
        switches.push_back({KeyboardLayout::English, winsim::apiCallCount("SendInput")});
        return m_real.switchToEnglish();
    }
    bool switchToRussian() override
    {
        switches.push_back({KeyboardLayout::Russian, winsim::apiCallCount("SendInput")});
        return m_real.switchToRussian();
    }
    bool isAvailable() override { return m_real.isAvailable(); }
    // These two stop here and are not forwarded, so m_real gets the queries and the switches but
    // no refresh or release.
    void refreshSources() override {}
    void releaseSources() override {}

    std::vector<std::pair<KeyboardLayout, std::size_t>> switches;

private:
    WinInputSourceManager m_real;
};

// Copies the UTF-16 code units one by one. That is enough on Windows, where wchar_t is 16 bits
// wide: a surrogate pair stays two units.
std::wstring wide(const QString& text)
{
    std::wstring out;
    for (QChar c : text)
        out.push_back(static_cast<wchar_t>(c.unicode()));
    return out;
}

// Catches the result of one operation. An empty ok means the completion has not run yet, which the
// tests tell apart from false, a refusal or a failure.
struct Outcome
{
    std::optional<bool> ok;
    ReplacementExecutor::Done callback()
    {
        // The lambda keeps a pointer to this Outcome, so the object has to stay in place until the
        // completion has run. Tests whose operation ends later therefore wait for ok before they
        // leave the scope.
        return [this](bool result) { ok = result; };
    }
};

class ReplacementExecutorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        program = winsim::startProgram(u"C:\\Windows\\notepad.exe");
        other = winsim::startProgram(u"C:\\Program Files\\Other\\other.exe");
        winsim::EditOptions options;
        options.multiline = true;
        edit = winsim::createEditControl(winsim::createWindow(program, u"Notepad", u"Notepad"),
                                         options);
        // Injected keys go to the foreground window, so the edit control has to be in front before
        // a test sends anything.
        winsim::setForegroundWindow(edit);
        // The clipboard text belongs to a second program, so it stands for data the user copied
        // elsewhere. userClipboardBack() compares against this same string.
        ASSERT_TRUE(winsim::setClipboardText(other, u"мой текст"));

        const QString sounds = test::testFolders().root + QStringLiteral("/Sounds");
        QDir().mkpath(sounds);
        QFile cue(sounds + QStringLiteral("/word_changed.wav"));
        ASSERT_TRUE(cue.open(QIODevice::WriteOnly));
        const auto wav = test::wav16({1000});
        cue.write(reinterpret_cast<const char*>(wav.data()), static_cast<qint64>(wav.size()));
        // Closing flushes the cue to disk, so the file is complete before a player is created on
        // the folder.
        cue.close();
        // Each reading of this clock moves it on by 1,000,000,000 and returns the new value: the
        // first gives 1,000,000,000 and the second 2,000,000,000. Cues therefore never appear to
        // come at the same moment, and no test has to sleep between them.
        player = std::make_unique<SoundPlayer>(wide(sounds),
                                               [this] { return clockNs += 1'000'000'000; });
        player->setBackend(&sound);

        executor->setTextInjector(injector);
        executor->setClipboard(clipboard);
        executor->setInputSourceManager(inputSources);
        executor->setSoundPlayer(player.get());
        // The two callbacks append to events, so a test can check how often an operation began and
        // ended and also how operations interleave.
        executor->setFeedbackCallback(
            {[this] { events.push_back("start"); }, [this] { events.push_back("end"); }});
    }
    void TearDown() override
    {
        // Let restores still pending run before the next test's desktop.
        waitUntil([] { return false; }, 200);
    }

    // Waits for the sent input to be handled before reading; otherwise a comparison could see the
    // control halfway through a replacement.
    std::u16string text()
    {
        winsim::waitForInputIdle();
        return winsim::controlText(edit);
    }
    // Starts a fresh step. The wait comes first so that keys left from the previous step cannot
    // land in the new text, and the log is cleared last so that keyDowns() and pasteSent() count
    // from here. The tests rely on the caret then being at the end of the text, where Backspace
    // erases.
    void setText(std::u16string_view value)
    {
        winsim::waitForInputIdle();
        winsim::setControlText(edit, value);
        winsim::clearInputLog();
    }
    // Compares the text format alone. A clipboard without text gives an empty optional and so
    // counts as not restored.
    static bool userClipboardBack()
    {
        return winsim::clipboardText() == std::optional<std::u16string>(u"мой текст");
    }
    // Key releases are skipped, so one press counts once. The count runs from the last clearing of
    // the log, normally the last setText().
    static std::size_t keyDowns(WORD vk)
    {
        winsim::waitForInputIdle();
        std::size_t count = 0;
        for (const auto& record : winsim::inputLog())
            if (record.keyboard && record.virtualKey == vk && !(record.flags & KEYEVENTF_KEYUP))
                ++count;
        return count;
    }
    static bool pasteSent() { return keyDowns(0x56) > 0; }

    winsim::Program program;
    winsim::Program other;
    HWND edit = nullptr;
    std::int64_t clockNs = 0;
    // Declared before player, which is given its address. Members are destroyed in reverse order,
    // so the player goes before the backend it points to.
    test::FakeSoundBackend sound;
    // The executor gets this as a raw pointer. It is declared further down, so the fixture lets go
    // of the executor before the player is destroyed.
    std::unique_ptr<SoundPlayer> player;
    // Shared so that a test can take a service away from the executor with nullptr and hand the
    // same object back afterwards.
    std::shared_ptr<WinTextInjector> injector = std::make_shared<WinTextInjector>();
    std::shared_ptr<ClipboardProcessor> clipboard = std::make_shared<ClipboardProcessor>();
    std::shared_ptr<ObservedInputSources> inputSources = std::make_shared<ObservedInputSources>();
    std::shared_ptr<ReplacementExecutor> executor = std::make_shared<ReplacementExecutor>();
    std::vector<std::string> events;
};

TEST_F(ReplacementExecutorTest, PlannedReplacementErasesSwitchesTheLayoutThenTypes)
{
    // Seven characters with the trailing space, which is why the plan below erases 7.
    setText(u"ghbdtn ");
    // Windows raises this number whenever the clipboard changes. Finding it unchanged at the end
    // shows that a short text went out without touching the clipboard, which a comparison of the
    // text alone could not prove.
    const DWORD sequence = winsim::clipboardSequenceNumber();
    Outcome done;
    executor->replaceTextForPlan(7, "привет ", KeyboardLayout::Russian, 0, false, done.callback());
    EXPECT_EQ(done.ok, std::optional<bool>(true)); // before the call returned
    EXPECT_EQ(text(), u"привет ");
    // One SendInput (the Backspaces) before the switch, the typing after it.
    ASSERT_EQ(inputSources->switches.size(), 1u);
    EXPECT_EQ(inputSources->switches[0].first, KeyboardLayout::Russian);
    EXPECT_EQ(inputSources->switches[0].second, 1u);
    EXPECT_EQ(winsim::apiCallCount("SendInput"), 2u);
    EXPECT_EQ(keyDowns(VK_BACK), 7u);
    // Polled, because the program's thread may take up the new layout only after the request has
    // returned.
    EXPECT_TRUE(waitUntil(
        [&] { return winsim::threadLayout(program.threadId) == winsim::hkl(winsim::layoutRuRu); }));
    EXPECT_EQ(events, (std::vector<std::string>{"start", "end"}));
    EXPECT_EQ(sound.played().size(), 1u); // the word-changed cue
    EXPECT_EQ(winsim::clipboardSequenceNumber(), sequence);

    // Spell correction: silent, and done has been called when it returns.
    setText(u"превет");
    // Back to empty, so that the true left by the first replacement cannot pass for the result of
    // the second.
    done = {};
    // Only the tail is replaced: erasing 4 of the 6 letters leaves "пр", and "ивет" completes it.
    // The true argument makes it silent, so the number of played cues stays at 1.
    executor->replaceText(4, "ивет", KeyboardLayout::Russian, 0, true, done.callback());
    EXPECT_EQ(done.ok, std::optional<bool>(true));
    EXPECT_EQ(text(), u"привет");
    EXPECT_EQ(sound.played().size(), 1u);
}

TEST_F(ReplacementExecutorTest, LongOrMultiLineTextsArePastedAndTheClipboardComesBack)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool pasted;
        std::u16string shown; // what the control holds afterwards
    };
    // Each letter takes two bytes in UTF-8, so this string is 600 bytes long. It is still typed,
    // which shows that the limit of 300 counts code points and not bytes.
    std::string cyrillic300;
    for (int i = 0; i < 300; ++i)
        cyrillic300 += "ж";
    const Case cases[] = {
        {"300 code points", cyrillic300, false, std::u16string(300, u'ж')},
        {"301 code points", cyrillic300 + "ж", true, std::u16string(301, u'ж')},
        {"a line feed", "строка\nещё", true, u"строка\r\nещё"},
        {"a carriage return", "a\rb", true, u"a\r\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setText(u"x");
        // Read anew for each case, because the paste and restore of an earlier case move the
        // number on.
        const DWORD sequence = winsim::clipboardSequenceNumber();
        Outcome done;
        executor->replaceTextForPlan(1, c.text, KeyboardLayout::English, 0, false, done.callback());
        EXPECT_EQ(done.ok, std::optional<bool>(true));
        EXPECT_EQ(text(), c.shown);
        EXPECT_EQ(pasteSent(), c.pasted);
        EXPECT_EQ(keyDowns(VK_BACK), 1u); // erased once, whichever way the text went
        if (c.pasted) {
            // The completion of a plan comes before the restore, so the user's text has to be
            // waited for. This also keeps the next case from starting with a restore pending.
            EXPECT_TRUE(waitUntil(userClipboardBack));
        } else {
            EXPECT_EQ(winsim::clipboardSequenceNumber(), sequence);
        }
    }

    // Without a clipboard a line break is typed as a character.
    executor->setClipboard(nullptr);
    setText(u"x");
    Outcome done;
    executor->replaceTextForPlan(1, "a\nb", KeyboardLayout::English, 0, false, done.callback());
    EXPECT_EQ(done.ok, std::optional<bool>(true));
    EXPECT_FALSE(pasteSent());
    // Three key-downs are expected: "a", the line feed and "b". The pasteSent() call above has
    // already waited for the input to settle, so the log is complete here.
    std::size_t unicodeKeys = 0;
    for (const auto& record : winsim::inputLog())
        if ((record.flags & KEYEVENTF_UNICODE) && !(record.flags & KEYEVENTF_KEYUP))
            ++unicodeKeys;
    EXPECT_EQ(unicodeKeys, 3u);
}

TEST_F(ReplacementExecutorTest, CaretBackAfterTypedAndPastedText)
{
    setText(u"зз");
    Outcome typed;
    // The new text has 15 characters and the caret goes back by 1, so it ends at 14, in front of
    // the exclamation mark.
    executor->replaceTextForPlan(2, "Здравствуйте, !", KeyboardLayout::Russian, 1, false,
                                 typed.callback());
    EXPECT_EQ(typed.ok, std::optional<bool>(true));
    EXPECT_EQ(text(), u"Здравствуйте, !");
    EXPECT_EQ(winsim::caretPosition(edit), 14u);
    EXPECT_EQ(keyDowns(VK_LEFT), 1u);

    // A pasted text gets one press more, after a pause for the paste to land.
    setText(u"x");
    const std::string longText(301, 'a');
    QElapsedTimer timer;
    timer.start();
    Outcome pasted;
    // The requested 2 becomes 3 presses of Left after a paste, which takes the caret from 301 to
    // 298.
    executor->replaceTextForPlan(1, longText, KeyboardLayout::English, 2, false, pasted.callback());
    // The timer spans the call alone, so the pause is spent inside it and the caret keys have been
    // sent by the time it returns.
    EXPECT_GE(timer.elapsed(), 50);
    EXPECT_EQ(pasted.ok, std::optional<bool>(true));
    EXPECT_EQ(text(), std::u16string(301, u'a'));
    EXPECT_EQ(keyDowns(VK_LEFT), 3u);
    EXPECT_EQ(winsim::caretPosition(edit), 298u);
}

TEST_F(ReplacementExecutorTest, OneOperationAtATimeWhileAPasteWaitsForItsRestore)
{
    setText(u"");
    Outcome paste;
    // On this thread the call returns with the restore still to come, and the executor stays busy
    // until then. Unlike a plan, a dictation paste reports its result after the restore.
    executor->pasteText({"диктовка", {}, false}, paste.callback());
    EXPECT_FALSE(paste.ok); // not before the restore
    const std::size_t sent = winsim::apiCallCount("SendInput");

    Outcome refused;
    // A request made while the executor is busy is turned down within the call. It is not queued,
    // sends no input and runs neither feedback callback, so events still holds the single "start"
    // of the paste.
    executor->replaceText(1, "y", KeyboardLayout::English, 0, false, refused.callback());
    EXPECT_EQ(refused.ok, std::optional<bool>(false));
    Outcome refusedPaste;
    executor->pasteText({"ещё", {}, false}, refusedPaste.callback());
    EXPECT_EQ(refusedPaste.ok, std::optional<bool>(false));
    EXPECT_EQ(winsim::apiCallCount("SendInput"), sent);
    EXPECT_EQ(events, (std::vector<std::string>{"start"}));
    EXPECT_EQ(sound.played().size(), 0u); // a paste plays no cue

    ASSERT_TRUE(waitUntil([&] { return paste.ok.has_value(); }));
    EXPECT_EQ(paste.ok, std::optional<bool>(true));
    // No waiting is needed here, since the completion runs after the restore.
    EXPECT_TRUE(userClipboardBack());
    EXPECT_EQ(text(), u"диктовка");
    EXPECT_EQ(events, (std::vector<std::string>{"start", "end"}));

    Outcome after;
    // Shows that the executor is free again. replaceText accepts an erase count of 0 as long as
    // there is a text, so this simply appends.
    executor->replaceText(0, "!", KeyboardLayout::English, 0, true, after.callback());
    EXPECT_EQ(after.ok, std::optional<bool>(true));
    EXPECT_EQ(text(), u"диктовка!");
}

TEST_F(ReplacementExecutorTest, TwoPastesWithin150MillisecondsLeaveTheUsersClipboard)
{
    setText(u"a b");
    // 302 characters, which is past the typing limit, so the text is pasted. The trailing space is
    // there for the second replacement to erase.
    const std::string first = std::string(301, 'x') + " ";
    executor->setClipboardRestoreDelay(std::chrono::milliseconds(20));
    Outcome one;
    executor->replaceTextForPlan(1, first, KeyboardLayout::English, 0, false, one.callback());
    ASSERT_EQ(one.ok, std::optional<bool>(true));
    winsim::waitForInputIdle();
    // The first restore falls due without being run, then the second paste comes, whose own
    // restore is far away.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // The new delay applies to the next paste. With an hour to go, a restore seen during this test
    // could come only from the first paste's timer or from the dictation.
    executor->setClipboardRestoreDelay(std::chrono::hours(1));
    Outcome two;
    // The line feed forces a paste although the text is short, so both replacements use the
    // clipboard.
    executor->replaceTextForPlan(1, "первая\nвторая", KeyboardLayout::Russian, 0, false,
                                 two.callback());
    ASSERT_EQ(two.ok, std::optional<bool>(true));
    winsim::waitForInputIdle();
    // The first paste's timer fires now; it must not restore over the second paste early.
    QCoreApplication::processEvents();
    // Gives a late timer another 100 ms to show itself before the clipboard is checked.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"первая\r\nвторая"));
    // The second replacement took the space after the first one.
    EXPECT_EQ(text(), u"a " + std::u16string(301, u'x') + u"первая\r\nвторая");

    // A dictation paste coming now runs that pending restore before its backup, so the user's
    // clipboard is what comes back at its end.
    executor->setClipboardRestoreDelay(std::chrono::milliseconds(20));
    Outcome dictation;
    executor->pasteText({"диктовка", {}, false}, dictation.callback());
    ASSERT_TRUE(waitUntil([&] { return dictation.ok.has_value(); }));
    EXPECT_EQ(dictation.ok, std::optional<bool>(true));
    EXPECT_TRUE(userClipboardBack());
}

TEST_F(ReplacementExecutorTest, AnExecutorThatGoesRunsItsPendingRestore)
{
    // At shut-down the restore timer is dropped with the clipboard worker it was on; the
    // executor then goes, and puts the user's clipboard back as it goes.
    setText(u"x");
    // With the worker running, the completion arrives on another thread. That is why this test
    // uses an atomic in place of an Outcome.
    app::startClipboardWorkerThread();
    auto leaving = std::make_shared<ReplacementExecutor>();
    leaving->setTextInjector(injector);
    leaving->setClipboard(clipboard);
    // Long enough that the timer cannot fire during the test, so a restore seen here must come
    // from the executor's destruction.
    leaving->setClipboardRestoreDelay(std::chrono::hours(1));
    // -1 means not called yet; the completion sets 0 or 1.
    std::atomic<int> pasted{-1}; // set on the worker
    leaving->replaceTextForPlan(1, "a\nb", KeyboardLayout::English, 0, true,
                                [&](bool ok) { pasted = ok ? 1 : 0; });
    ASSERT_TRUE(waitUntil([&] { return pasted.load() >= 0; }));
    ASSERT_EQ(pasted.load(), 1);
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"a\r\nb"));
    leaving.reset(); // the timer still holds it
    EXPECT_FALSE(userClipboardBack());
    // Stopping the worker drops the timer and with it the last reference to the executor. The
    // restore has happened by the time this returns, so the next line checks without waiting.
    app::stopClipboardWorkerThread();
    EXPECT_TRUE(userClipboardBack());
}

TEST_F(ReplacementExecutorTest, RefusedRequestsChangeNothing)
{
    setText(u"abc");
    struct Case
    {
        const char* name;
        std::function<void(ReplacementExecutor::Done)> call;
    };
    // replaceText is refused only when there is nothing to erase and nothing to insert, whereas a
    // plan needs both an erase count above 0 and a text.
    const Case cases[] = {
        {"replaceText with nothing to do",
         [&](auto done) { executor->replaceText(0, "", KeyboardLayout::English, 0, false, done); }},
        {"plan without an erase",
         [&](auto done) {
             executor->replaceTextForPlan(0, "x", KeyboardLayout::English, 0, false, done);
         }},
        {"plan without a text",
         [&](auto done) {
             executor->replaceTextForPlan(1, "", KeyboardLayout::English, 0, false, done);
         }},
        {"paste of an empty text", [&](auto done) { executor->pasteText({}, done); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome done;
        // The refusal is reported within the call, so the result can be read at once.
        c.call(done.callback());
        EXPECT_EQ(done.ok, std::optional<bool>(false));
        c.call({}); // an empty completion is allowed
    }
    // A refused request does not count as an operation: it runs no feedback callback, sends no key
    // and asks for no layout switch.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(winsim::apiCallCount("SendInput"), 0u);
    EXPECT_TRUE(inputSources->switches.empty());

    Outcome valid;
    // Goes through after eight refusals, so none of them left the executor marked as busy.
    executor->replaceText(1, "C", KeyboardLayout::English, 0, true, valid.callback());
    EXPECT_EQ(valid.ok, std::optional<bool>(true));
    EXPECT_EQ(text(), u"abC");
}

TEST_F(ReplacementExecutorTest, FailuresEndTheOperationAndKeepTheUsersClipboard)
{
    // Missing services: both callbacks run and done(false).
    executor->setTextInjector(nullptr);
    Outcome noInjector;
    executor->replaceText(1, "x", KeyboardLayout::English, 0, false, noInjector.callback());
    EXPECT_EQ(noInjector.ok, std::optional<bool>(false));
    // typeText has no completion and reports failure by its return value.
    EXPECT_FALSE(executor->typeText("x"));
    executor->setTextInjector(injector);
    executor->setClipboard(nullptr);
    Outcome noClipboard;
    executor->pasteText({"текст", {}, false}, noClipboard.callback());
    EXPECT_EQ(noClipboard.ok, std::optional<bool>(false));
    // One pair for each of the three failed calls, typeText included. A missing service is found
    // after the operation has begun, unlike an invalid request, which runs no callbacks at all.
    EXPECT_EQ(events, (std::vector<std::string>{"start", "end", "start", "end", "start", "end"}));
    executor->setClipboard(clipboard);

    // A paste that cannot be sent puts the user's clipboard back at once.
    winsim::setSendInputBlocked(true);
    Outcome blocked;
    executor->pasteText({"текст", {}, false}, blocked.callback());
    EXPECT_EQ(blocked.ok, std::optional<bool>(false));
    // Checked without waiting: after a failed send the restore does not sit out its usual delay.
    EXPECT_TRUE(userClipboardBack());
    winsim::setSendInputBlocked(false);

    // The clipboard cannot be written: the plan falls back to typing, without erasing twice.
    setText(u"слово");
    winsim::setApiFailure("EmptyClipboard", true);
    Outcome fallback;
    executor->replaceTextForPlan(5, "строка\nещё", KeyboardLayout::Russian, 0, true,
                                 fallback.callback());
    winsim::setApiFailure("EmptyClipboard", false);
    EXPECT_EQ(fallback.ok, std::optional<bool>(true));
    // Five presses for the five letters. The erase happens once, and the typing that replaces the
    // failed paste must not repeat it, or it would eat into the text before the word.
    EXPECT_EQ(keyDowns(VK_BACK), 5u);
    EXPECT_FALSE(pasteSent());
    EXPECT_TRUE(userClipboardBack());
    EXPECT_EQ(text(), u"строка\r\nещё"); // the multi-line control turns the typed LF into CRLF

    // The user's clipboard holds a format that cannot be kept: nothing is pasted over it.
    const std::vector<winsim::ClipboardItem> unkeepable = {
        {CF_UNICODETEXT, winsim::unicodeTextBytes(u"мой текст")}, {CF_OWNERDISPLAY, {1, 2}}};
    // CF_OWNERDISPLAY is drawn by the program that owns the clipboard, so its contents cannot be
    // saved and put back later. The text next to it could be, but restoring that alone would lose
    // the other format.
    ASSERT_TRUE(winsim::setClipboard(other, unkeepable));
    const DWORD sequence = winsim::clipboardSequenceNumber();
    setText(u"x");
    Outcome typedInstead;
    executor->replaceTextForPlan(1, "a\nb", KeyboardLayout::English, 0, true,
                                 typedInstead.callback());
    EXPECT_EQ(typedInstead.ok, std::optional<bool>(true));
    EXPECT_FALSE(pasteSent());
    EXPECT_EQ(text(), u"a\r\nb");
    Outcome refusedDictation;
    // Dictation has no fallback to typing, so where the plan above succeeded this one fails.
    executor->pasteText({"текст", {}, false}, refusedDictation.callback());
    EXPECT_EQ(refusedDictation.ok, std::optional<bool>(false));
    // The number is unchanged and both formats are still present, so neither attempt wrote to the
    // clipboard, not even briefly.
    EXPECT_EQ(winsim::clipboardSequenceNumber(), sequence);
    EXPECT_EQ(winsim::clipboardContents().size(), 2u);
}

TEST_F(ReplacementExecutorTest, TypeTextRunsBesideAnOperationAndPlaysNothing)
{
    setText(u"");
    Outcome paste;
    executor->pasteText({"диктовка", {}, false}, paste.callback());
    // Typing is not held up by the pending paste and completes within the call, unlike replaceText
    // and pasteText, which are refused at this point.
    EXPECT_TRUE(executor->typeText("ы"));
    // The second "start" and the "end" belong to typeText and fall inside the paste, whose own
    // "end" comes after its restore. Code using these callbacks has to cope with such nesting.
    EXPECT_EQ(events, (std::vector<std::string>{"start", "start", "end"}));
    ASSERT_TRUE(waitUntil([&] { return paste.ok.has_value(); }));
    EXPECT_EQ(text(), u"диктовкаы");
    EXPECT_TRUE(sound.played().empty());
}

TEST_F(ReplacementExecutorTest, AHeldCharacterGoesOutWithTheReplacementInItsLayout)
{
    int takes = 0;
    std::optional<std::tuple<char32_t, KeyboardLayout, bool>> taken;
    std::optional<HeldChar> held = HeldChar{U'x', KeyboardLayout::English, KeyboardLayout::Russian};
    // The first function hands the character over and empties held in the same step, so it cannot
    // be sent twice. The second is told which character went out, in which layout and whether it
    // was upper case.
    executor->setHeldCharHandOver({[&] {
                                       ++takes;
                                       return std::exchange(held, std::nullopt);
                                   },
                                   [&](char32_t cp, KeyboardLayout layout, bool upper) {
                                       taken = {cp, layout, upper};
                                   }});
    setText(u"ghbdtn");
    Outcome done;
    executor->replaceTextForPlan(6, "привет", KeyboardLayout::Russian, 0, false, done.callback());
    EXPECT_EQ(done.ok, std::optional<bool>(true));
    // The held x shares its key with ч on the Russian layout, so it follows the word as ч.
    EXPECT_EQ(text(), u"приветч");
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, std::make_tuple(U'ч', KeyboardLayout::Russian, false));

    // Nothing held: nothing added. With a caret move the character is left to the tracker.
    setText(u"ghbdtn");
    executor->replaceTextForPlan(6, "привет", KeyboardLayout::Russian, 0, false, {});
    EXPECT_EQ(text(), u"привет");
    held = HeldChar{U'X', KeyboardLayout::English, KeyboardLayout::Russian};
    setText(u"зз");
    // The caret ends up before the exclamation mark, so a character appended to the text would
    // land on the wrong side of it.
    executor->replaceTextForPlan(2, "Здравствуйте, !", KeyboardLayout::Russian, 1, false, {});
    EXPECT_EQ(text(), u"Здравствуйте, !");
    // One take for the first replacement and one for the second, which found nothing. The third,
    // with its caret move, did not ask, so held still has its character.
    EXPECT_EQ(takes, 2);
    EXPECT_TRUE(held);
}

TEST_F(ReplacementExecutorTest, PasteTextInsertsTheLineBreaksOfTheChangeRecords)
{
    setText(u"");
    speech::ProcessedText processed{"абв", {}, true};
    // The positions are byte offsets into UTF-8 text, where each of these letters takes two bytes:
    // 2 is after "а" and 4 is after "б". A line break adds one line feed and a paragraph two. The
    // symbol adds nothing, and the offset 99, past the end, puts its break at the end of the text.
    processed.changes = {{speech::VoiceCommandKind::LineBreak, 2},
                         {speech::VoiceCommandKind::Paragraph, 4},
                         {speech::VoiceCommandKind::Symbol, 0},
                         {speech::VoiceCommandKind::LineBreak, 99}};
    Outcome done;
    executor->pasteText(processed, done.callback());
    ASSERT_TRUE(waitUntil([&] { return done.ok.has_value(); }));
    EXPECT_EQ(done.ok, std::optional<bool>(true));
    EXPECT_EQ(text(), u"а\nб\n\nв\n");
    EXPECT_TRUE(userClipboardBack());
}

TEST_F(ReplacementExecutorTest, PasteTextOnAThreadWithoutAnEventLoopWaitsForItsRestore)
{
    setText(u"");
    std::optional<bool> ok;
    std::thread worker([&] {
        // Without an event loop no timer could run the restore later, so the call blocks until it
        // is done and the completion has run.
        executor->pasteText({"из потока", {}, false}, [&](bool r) { ok = r; });
    });
    worker.join();
    // The join orders the worker's write before this read, so a plain optional is enough.
    EXPECT_EQ(ok, std::optional<bool>(true));
    EXPECT_TRUE(userClipboardBack());
    EXPECT_EQ(text(), u"из потока");
}

} // namespace
} // namespace tolvin
