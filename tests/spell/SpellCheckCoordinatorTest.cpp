// SpellCheckCoordinator end to end: physical keys through the keyboard hook on an input thread,
// whose callback calls the tracker and the coordinator in the order of the program's key-event
// dispatcher; corrections are typed on this (the GUI) thread by the real replacement executor
// into a simulated edit control. The autocorrection manager runs on the shipped dictionaries.
#include "spell/SpellCheckCoordinator.h"
#include "SpellTestSupport.h"
#include "core/CachedSettings.h"
#include "core/ExclusionService.h"
#include "core/SoundPlayer.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/HeldCharBinding.h"
#include "dictionary/ReplacementExecutor.h"
#include "dictionary/SmartDictionaryService.h"
#include "input/LayoutMaps.h"
#include "input/TokenTracker.h"
#include "platform/windows/ClipboardProcessor.h"
#include "platform/windows/WinInputSourceManager.h"
#include "platform/windows/WinKeyboardHook.h"
#include "platform/windows/WinTextInjector.h"
#include "speech/text/ProcessedText.h"
#include "spell/AutoCorrectionManager.h"
#include "support/FakeSoundBackend.h"
#include "support/InputThread.h"
#include "support/WavBuilder.h"
#include "support/WinsimInputLog.h"
#include "support/WinsimNotepad.h"
#include "support/WinsimPasswordField.h"

#include <winsim/desktop.h>

#include <QCoreApplication>
#include <QSettings>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace tolvin {
namespace {

using test::en;
using test::ru;
using test::waitUntil;

// The learning service as built, with the words it was told about.
class RecordingSmartDictionary final : public SmartDictionaryService
{
public:
    using SmartDictionaryService::SmartDictionaryService;
    void recordSpellCheckUndo(const std::string& word) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            undone.push_back(word);
        }
        SmartDictionaryService::recordSpellCheckUndo(word);
    }
    std::vector<std::string> undoneWords()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return undone;
    }

private:
    std::mutex mutex;
    std::vector<std::string> undone;
};

class SpellCheckCoordinatorTest : public test::SpellManagerFixture, protected test::WinsimNotepad
{
protected:
    void SetUp() override
    {
        SpellManagerFixture::SetUp();
        if (HasFatalFailure())
            return;
        // As the composition root wires it: every change of the user dictionary rebuilds the
        // manager's caches.
        dictionaries.addChangeListener([weak = std::weak_ptr(manager)] {
            if (const auto live = weak.lock())
                live->rebuildCaches();
        });
        loadAndWait();
        if (HasFatalFailure())
            return;
        // A correction found earlier (the cache the input thread reads).
        ASSERT_EQ(manager->findCorrection("wrold", "en_US")->correctedWord, "world");

        // Cue files of distinct lengths: cue n holds n + 1 samples.
        for (int id = 0; id < 10; ++id) {
            const auto wav =
                test::wav16(std::vector<std::int16_t>(static_cast<std::size_t>(id + 1), 1000));
            cues.write(cueName(id), std::string(wav.begin(), wav.end()));
        }
        sounds = std::make_unique<SoundPlayer>(QString::fromStdString(cues.path("")).toStdWString(),
                                               [] { return std::int64_t(0); });
        sounds->setBackend(&soundBackend);

        openNotepad();
        ASSERT_TRUE(winsim::setClipboardText(winsim::startProgram(u"C:\\other.exe"), u"[clip]"));

        executor->setTextInjector(injector);
        executor->setInputSourceManager(sources);
        executor->setClipboard(std::make_shared<ClipboardProcessor>());
        tracker->setReplacementExecutor(executor);
        bindHeldCharHandOver(*executor, tracker);
        tracker->setTrackingAllowedPredicate(
            [this] { return !exclusions->isSecureFieldFocused(); });
        exclusions->setActiveProgram(winsim::toUtf8(kNotepad));

        // The learning counters of earlier tests in this process must not add "wrold".
        QSettings(QStringLiteral("Tolvin"), QStringLiteral("SmartDictionary")).clear();
        // The fixture's dictionary manager, lent without ownership (it outlives the service).
        smart = std::make_shared<RecordingSmartDictionary>(
            nullptr, std::shared_ptr<DictionaryManager>(&dictionaries, [](DictionaryManager*) {}),
            [](std::function<void()> job) { job(); });
        coordinator = std::make_shared<SpellCheckCoordinator>(
            tracker, injector, sources, executor, manager, *smart, settings, *exclusions, *sounds,
            [this](bool busy) { busyCalls.push_back(busy); });

        hook.setCallback([this](const KeyEvent& event) { return dispatch(event); });
        bool started = false;
        input.run([&] { started = hook.start(); });
        ASSERT_TRUE(started);
    }
    void TearDown() override
    {
        if (dir.empty())
            return;
        input.run([this] { hook.stop(); });
        waitUntil([this] { return !executor->isBusy(); });
        // As the program's shutdown drains the task runners before its services go: a check
        // still running would use the manager, its dictionaries and the coordinator's services
        // after this fixture released them.
        EXPECT_TRUE(waitUntil([] { return backgroundChecksEnded(); }));
    }

    // The background checks run on the default task runner (the global pool) and post their
    // answers to this thread; nothing else of these tests runs there.
    static bool backgroundChecksEnded()
    {
        return QThreadPool::globalInstance()->activeThreadCount() == 0;
    }

    static std::string cueName(int id)
    {
        static const char* names[] = {"swap.wav",      "word_changed.wav",  "send.wav",
                                      "error.wav",     "saved.wav",         "edited.wav",
                                      "revert.wav",    "speech-cancel.wav", "speech-paste.wav",
                                      "processing.wav"};
        return names[id];
    }

    // The key-event dispatcher's spell-checking calls, in its order (the other assistants are
    // off here).
    bool dispatch(const KeyEvent& event)
    {
        tracker->applyPendingReset();
        coordinator->expireStaleState();
        if (!event.keyDown)
            return false;
        const KeyboardLayout layout = sources->isRussianLayoutActive() ? ru : en;
        coordinator->countKeystroke();
        if (tracker->isEmpty()) {
            coordinator->clearJustCorrectedFlag();
            coordinator->clearNavigationFlag();
        }
        if (coordinator->hasLastUndoneWord())
            coordinator->noteKeyAfterCorrection(event);
        const std::string tokenBefore = tracker->tokenText();
        if (coordinator->isUndoKey(event) &&
            coordinator->handleSmartUndoKey(event, layout, tokenBefore))
            return true;
        if (tracker->handleKeyEvent(event, layout))
            return true;
        tracker->onKeyDown(event, layout);
        if (coordinator->handleSmartUndoKey(event, layout, tokenBefore))
            return true;
        if (tracker->length() == 1) {
            coordinator->clearJustCorrectedFlag();
            coordinator->clearNavigationFlag();
        }
        if (event.virtualKey == VK_SPACE)
            coordinator->clearNavigationFlag();
        if (TokenTracker::isModifierKey(event.virtualKey) || event.virtualKey == VK_BACK ||
            event.virtualKey == VK_DELETE)
            return false;
        return coordinator->handleTrackedTextBoundary(tracker->tokenText(), layout);
    }

    // Processes this thread's events until the coordinator has nothing left to do: every
    // background check has ended and its answer, posted to this thread, has been applied. A
    // record that Backspace dropped leaves nothing pending while its check still runs, so the
    // records alone do not tell.
    bool settled()
    {
        return waitUntil([&] {
            winsim::waitForInputIdle();
            if (!backgroundChecksEnded())
                return false;
            QCoreApplication::sendPostedEvents(); // the answers of the checks that ended
            return coordinator->pendingChecks().empty() && !coordinator->isReplacing() &&
                   !executor->isBusy() && backgroundChecksEnded();
        });
    }
    // The cue numbers played so far.
    std::vector<int> playedCues()
    {
        const std::size_t header = test::wav16({}).size();
        std::vector<int> out;
        for (const auto& played : soundBackend.played())
            out.push_back(static_cast<int>((played.image.size() - header) / 2) - 1);
        return out;
    }
    bool windowRussian() { return sources->isRussianLayoutActive(); }
    // Presses the US-keyboard keys of `keys`; capitals and "!?()" with Shift.
    static void typeKeys(std::string_view keys)
    {
        const std::string_view shifted = "!?()";
        const std::string_view base = "1/90";
        for (const char c : keys) {
            std::string key(1, c);
            bool shift = c >= 'A' && c <= 'Z';
            if (shift)
                key[0] = static_cast<char>(c - 'A' + 'a');
            if (const std::size_t at = shifted.find(c); at != std::string_view::npos) {
                key = std::string(base.substr(at, 1));
                shift = true;
            }
            if (shift)
                winsim::keyDown(VK_LSHIFT);
            winsim::pressKeys(key);
            if (shift)
                winsim::keyUp(VK_LSHIFT);
        }
    }

    test::ScopedSettingsStore settingsStore;
    test::FixtureFiles cues;
    test::FakeSoundBackend soundBackend;
    std::unique_ptr<SoundPlayer> sounds;
    LayoutMaps maps;
    std::shared_ptr<TokenTracker> tracker = std::make_shared<TokenTracker>(maps);
    std::shared_ptr<WinTextInjector> injector = std::make_shared<WinTextInjector>();
    std::shared_ptr<WinInputSourceManager> sources = std::make_shared<WinInputSourceManager>();
    std::shared_ptr<ReplacementExecutor> executor = std::make_shared<ReplacementExecutor>();
    std::shared_ptr<ExclusionService> exclusions = std::make_shared<ExclusionService>();
    std::shared_ptr<RecordingSmartDictionary> smart;
    std::shared_ptr<SpellCheckCoordinator> coordinator;
    std::vector<bool> busyCalls; // written on the input thread, read after it is idle

    test::InputThread input;
    WinKeyboardHook hook;
};

TEST_F(SpellCheckCoordinatorTest, ACachedCorrectionIsTypedAtTheBoundaryAndBackspaceTakesItBack)
{
    winsim::pressKeys("wrold");
    EXPECT_FALSE(winsim::pressKey(VK_OEM_COMMA).downSwallowed); // the boundary key is typed
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen(), u"world,");
    // The 4 letters after the shared "w" and the comma are erased, "orld," typed.
    EXPECT_EQ(injected(VK_BACK), 5u);
    EXPECT_STREQ(tracker->resetReason(), "spellCorrection");
    const std::optional<SmartUndoRecord> undo = coordinator->undoRecord();
    ASSERT_TRUE(undo);
    EXPECT_EQ(undo->typedText, "wrold");
    EXPECT_EQ(undo->correctedText, "world");
    EXPECT_EQ(undo->boundary, ",");
    EXPECT_EQ(undo->caretOffset, 0);
    EXPECT_EQ(undo->layout, 0);
    EXPECT_EQ(playedCues(), (std::vector<int>{SoundPlayer::Edited}));

    // Backspace at once: the word as typed comes back, the key is consumed.
    winsim::clearInputLog();
    EXPECT_TRUE(winsim::pressKey(VK_BACK).downSwallowed);
    EXPECT_EQ(screen(), u"wrold,");
    EXPECT_EQ(injected(VK_BACK), 5u);
    EXPECT_FALSE(coordinator->undoRecord());
    EXPECT_EQ(playedCues(), (std::vector<int>{SoundPlayer::Edited, SoundPlayer::Revert}));
    // Counted off the hook's thread.
    EXPECT_TRUE(waitUntil([&] { return !smart->undoneWords().empty(); }));
    EXPECT_EQ(smart->undoneWords(), (std::vector<std::string>{"wrold"}));
    EXPECT_EQ(tracker->tokenText(), "wrold,");
    EXPECT_EQ(busyCalls, (std::vector<bool>{true, false}));

    // The next key after the undo: a letter leaves checking on.
    winsim::pressKey('A');
    EXPECT_FALSE(coordinator->navigationFlag());
    EXPECT_FALSE(coordinator->hasLastUndoneWord());
}

TEST_F(SpellCheckCoordinatorTest, TheUndoSwitchesBackToTheLayoutOfTheWord)
{
    winsim::pressKeys("wrold,");
    ASSERT_TRUE(settled());
    ASSERT_EQ(screen(), u"world,");
    // The user switched to Russian after the correction.
    winsim::setThreadLayout(program.threadId, winsim::hkl(winsim::layoutRuRu));
    ASSERT_TRUE(windowRussian());
    EXPECT_TRUE(winsim::pressKey(VK_BACK).downSwallowed);
    EXPECT_EQ(screen(), u"wrold,");
    winsim::advanceClock(100);
    EXPECT_FALSE(windowRussian());
    EXPECT_EQ(playedCues().back(), SoundPlayer::Revert);
}

TEST_F(SpellCheckCoordinatorTest, TheCaretMustStandRightAfterTheCorrection)
{
    winsim::pressKeys("wrold,");
    ASSERT_TRUE(settled());
    // One letter typed: the first Backspace erases it, the second undoes.
    winsim::pressKeys("x");
    EXPECT_EQ(coordinator->undoRecord()->caretOffset, 1);
    EXPECT_FALSE(winsim::pressKey(VK_BACK).downSwallowed);
    EXPECT_EQ(screen(), u"world,");
    EXPECT_TRUE(winsim::pressKey(VK_BACK).downSwallowed);
    EXPECT_EQ(screen(), u"wrold,");

    // Left at offset 0 disarms; Shift alone changes nothing.
    winsim::setControlText(edit, u"");
    tracker->reset();
    coordinator->reset();
    winsim::pressKeys(" wrold,");
    ASSERT_TRUE(settled());
    ASSERT_EQ(screen(), u" world,");
    winsim::pressKey(VK_LSHIFT);
    EXPECT_EQ(coordinator->undoRecord()->caretOffset, 0);
    EXPECT_FALSE(winsim::pressKey(VK_LEFT).downSwallowed);
    EXPECT_FALSE(coordinator->undoRecord());
    EXPECT_FALSE(winsim::pressKey(VK_BACK).downSwallowed);
}

// The undo types through the replacement executor, one operation at a time: while another
// operation holds the executor it is refused; the key is consumed and the undo stays armed.
TEST_F(SpellCheckCoordinatorTest, AnUndoNeverInterleavesWithARunningReplacement)
{
    winsim::pressKeys("wrold,");
    ASSERT_TRUE(settled());
    ASSERT_EQ(screen(), u"world,");
    std::atomic<bool> pasted{false};
    executor->pasteText({"!", {}, false}, [&](bool) { pasted = true; });
    ASSERT_TRUE(executor->isBusy());
    winsim::clearInputLog();
    EXPECT_TRUE(winsim::pressKey(VK_BACK).downSwallowed);
    EXPECT_EQ(injected(VK_BACK), 0u);
    EXPECT_EQ(screen(), u"world,!");
    ASSERT_TRUE(coordinator->undoRecord());
    EXPECT_EQ(coordinator->undoRecord()->caretOffset, 0);
    EXPECT_EQ(playedCues(), (std::vector<int>{SoundPlayer::Edited}));
    EXPECT_TRUE(smart->undoneWords().empty());
    EXPECT_FALSE(coordinator->isReplacing());
    ASSERT_TRUE(waitUntil([&] { return pasted.load(); }));
}

TEST_F(SpellCheckCoordinatorTest, UserWordsExcludedProgramsAndPasswordFieldsAreNeverCorrected)
{
    // A word of the user dictionary: the change listener drops the cached correction.
    ASSERT_EQ(dictionaries.addWord("wrold"), DictionaryManager::AddWordResult::Added);
    winsim::pressKeys("wrold, ");
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen(), u"wrold, ");
    EXPECT_EQ(injectedTotal(), 0u);

    // An excluded program.
    ASSERT_EQ(manager->findCorrection("recieve", "en_US")->correctedWord, "receive");
    ExclusionService::Entry entry;
    entry.name = "Notepad";
    entry.bundleIdentifier = winsim::toUtf8(kNotepad);
    entry.blockSpellCheck = true;
    exclusions->replaceEntries({entry});
    ASSERT_TRUE(exclusions->blocksSpellCheck());
    winsim::pressKeys("recieve, ");
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen(), u"wrold, recieve, ");
    EXPECT_EQ(injectedTotal(), 0u);
    exclusions->replaceEntries({});

    // A password field.
    test::FocusedPasswordField password(window, *exclusions);
    ASSERT_TRUE(password.ready());
    tracker->reset();
    winsim::pressKeys("recieve, ");
    ASSERT_TRUE(settled());
    EXPECT_EQ(winsim::controlText(password.edit()), u"recieve, ");
    EXPECT_EQ(injectedTotal(), 0u);
    EXPECT_TRUE(playedCues().empty());
}

TEST_F(SpellCheckCoordinatorTest, AWordCheckedInTheBackgroundIsCorrectedAfterItsBoundary)
{
    // Not cached: checked on the task runner, the answer applied on this thread.
    ASSERT_FALSE(manager->cachedCorrection("recieve"));
    winsim::pressKeys("recieve ");
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen(), u"receive ");
    EXPECT_EQ(playedCues(), (std::vector<int>{SoundPlayer::Edited}));
    EXPECT_TRUE(manager->cachedCorrection("recieve"));
    // A correct word stays as typed.
    winsim::pressKeys("house ");
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen(), u"receive house ");
}

TEST_F(SpellCheckCoordinatorTest, TheTextTypedAfterASentenceEndStartsWithACapital)
{
    settings->sentencePunctuationEnabled = true; // «Капитализация предложений»
    // Typed before the GUI thread looked at the record: "this" is rewritten as "This".
    winsim::pressKeys("hello. this");
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen(), u"hello. This");
    EXPECT_EQ(tracker->tokenText(), "This");
    EXPECT_EQ(playedCues(), (std::vector<int>{SoundPlayer::Edited}));

    // A question mark alone before the next word: a space is put in.
    winsim::setControlText(edit, u"");
    tracker->reset();
    coordinator->reset();
    typeKeys("again?that");
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen(), u"again? That");

    // A comma ends no sentence.
    winsim::setControlText(edit, u"");
    tracker->reset();
    coordinator->reset();
    winsim::pressKeys("again, that");
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen(), u"again, that");
}

} // namespace
} // namespace tolvin

namespace tolvin {
namespace {

TEST_F(SpellCheckCoordinatorTest, ASecondBoundaryCharacterGrowsThePendingRecord)
{
    // Comma and space reach the hook before this thread looks at the record.
    winsim::pressKeys("wrold, ");
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen(), u"world, ");
    EXPECT_EQ(injected(VK_BACK), 6u);
    ASSERT_TRUE(coordinator->undoRecord());
    EXPECT_EQ(coordinator->undoRecord()->boundary, ", ");
    EXPECT_TRUE(winsim::pressKey(VK_BACK).downSwallowed);
    EXPECT_EQ(screen(), u"wrold, ");

    // A word first reported with a two-character boundary is not checked.
    EXPECT_FALSE(coordinator->handleSpellCheckBoundary(
        "wrold", ", ", en, "", SpellCheckCoordinator::BoundaryDelivery::Typed));
    EXPECT_TRUE(coordinator->pendingChecks().empty());
}

TEST_F(SpellCheckCoordinatorTest, TheWordIsHandedOverWithItsContextAndLanguage)
{
    winsim::pressKeys("hello wrold,");
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen(), u"hello world,");

    // On the Russian layout the word is checked in ru_RU.
    ASSERT_EQ(manager->findCorrection("здраствуйте", "ru_RU")->correctedWord, "здравствуйте");
    winsim::setControlText(edit, u"");
    tracker->reset();
    coordinator->reset();
    winsim::setThreadLayout(program.threadId, winsim::hkl(winsim::layoutRuRu));
    winsim::pressKeys("plhfcndeqnt ");
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen(), u"здравствуйте ");
    EXPECT_EQ(coordinator->undoRecord()->layout, 1);
}

TEST_F(SpellCheckCoordinatorTest, WordsTypedFasterThanTheirChecksAreCorrectedInOneReplacement)
{
    ASSERT_TRUE(manager->isCorrect("house", "en_US")); // known from the cache at its boundary
    ASSERT_FALSE(manager->cachedCorrection("recieve"));
    winsim::pressKeys("recieve house and");
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen(), u"receive house and");
    EXPECT_EQ(playedCues(), (std::vector<int>{SoundPlayer::Edited}));
    EXPECT_EQ(tracker->tokenText(), "and");
    // The undo covers the corrected word; the retyped text after it counts into the offset.
    ASSERT_TRUE(coordinator->undoRecord());
    EXPECT_EQ(coordinator->undoRecord()->typedText, "recieve");
    EXPECT_EQ(coordinator->undoRecord()->caretOffset, 9);
}

TEST_F(SpellCheckCoordinatorTest, BackspaceIntoAWordUnderCheckDropsItsRecord)
{
    // The check's answer reaches this thread only after the Backspace.
    ASSERT_FALSE(manager->cachedCorrection("recieve"));
    winsim::pressKeys("recieve ");
    ASSERT_EQ(coordinator->pendingChecks().size(), 1u);
    EXPECT_FALSE(winsim::pressKey(VK_BACK).downSwallowed);
    EXPECT_TRUE(coordinator->pendingChecks().empty());
    ASSERT_TRUE(settled());
    // The check ran to its end (it cached the correction) and its answer found no record.
    EXPECT_TRUE(manager->cachedCorrection("recieve"));
    EXPECT_EQ(screen(), u"recieve");
    EXPECT_EQ(injectedTotal(), 0u);
    EXPECT_TRUE(playedCues().empty());
}

TEST_F(SpellCheckCoordinatorTest, DeleteRightAfterACorrectionAlsoUndoesIt)
{
    winsim::pressKeys("wrold,");
    ASSERT_TRUE(settled());
    ASSERT_EQ(screen(), u"world,");
    EXPECT_TRUE(winsim::pressKey(VK_DELETE).downSwallowed);
    EXPECT_EQ(screen(), u"wrold,");
    // Counted off the hook's thread.
    EXPECT_TRUE(waitUntil([&] { return !smart->undoneWords().empty(); }));
    EXPECT_EQ(smart->undoneWords(), (std::vector<std::string>{"wrold"}));
}

} // namespace
} // namespace tolvin

namespace tolvin {
namespace {

TEST_F(SpellCheckCoordinatorTest, AnAnswerLaterThanThreeSecondsLeavesTheWordAsTyped)
{
    // The background check reads the clock 4 s after the boundary: on the pool's threads the
    // steady clock stands 4 s ahead of the input and GUI threads.
    QThread* gui = QThread::currentThread();
    QThread* inputThread = input.thread();
    coordinator->setClock([gui, inputThread] {
        QThread* now = QThread::currentThread();
        const bool late = now != gui && now != inputThread;
        return std::chrono::steady_clock::time_point(std::chrono::seconds(late ? 104 : 100));
    });
    winsim::pressKeys("recieve ");
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen(), u"recieve ");
    EXPECT_EQ(injectedTotal(), 0u);
    EXPECT_TRUE(playedCues().empty());
}

// Backspace over the boundary of a word that is no longer pending a check: when the tracker
// has lost the word (it was reset after a correction) the word is carried over and checked
// with what is typed next; when the tracker still holds it, the word is checked from the
// tracker alone. Carrying it over then as well put it in twice ("househouses"), and the
// correction of that rewrote the text wrongly.
TEST_F(SpellCheckCoordinatorTest, BackspaceOverABoundaryResumesTheWordOnce)
{
    ASSERT_TRUE(manager->isCorrect("house", "en_US"));
    winsim::pressKeys("house ");
    ASSERT_EQ(coordinator->pendingChecks().size(), 1u);
    EXPECT_FALSE(winsim::pressKey(VK_BACK).downSwallowed);
    EXPECT_EQ(tracker->tokenText(), "house");
    EXPECT_TRUE(coordinator->pendingChecks().empty());
    EXPECT_EQ(coordinator->resumedPrefix(), "");
    winsim::pressKeys("s ");
    ASSERT_EQ(coordinator->pendingChecks().size(), 1u);
    EXPECT_EQ(coordinator->pendingChecks().front().word, "houses");
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen(), u"houses ");
    EXPECT_EQ(tracker->tokenText(), "houses ");
    EXPECT_EQ(injectedTotal(), 0u);

    // The tracker lost the word: its one pending record becomes the resumed prefix.
    ASSERT_TRUE(manager->isCorrect("world", "en_US"));
    winsim::setControlText(edit, u"world ");
    tracker->reset();
    coordinator->reset();
    ASSERT_FALSE(coordinator->handleSpellCheckBoundary(
        "world", " ", en, "", SpellCheckCoordinator::BoundaryDelivery::Typed));
    EXPECT_FALSE(winsim::pressKey(VK_BACK).downSwallowed);
    EXPECT_EQ(coordinator->resumedPrefix(), "world");
    EXPECT_TRUE(coordinator->pendingChecks().empty());
    winsim::pressKeys("s ");
    ASSERT_EQ(coordinator->pendingChecks().size(), 1u);
    EXPECT_EQ(coordinator->pendingChecks().front().word, "worlds");
    EXPECT_EQ(tracker->tokenText(), "worlds ");
}

} // namespace
} // namespace tolvin

namespace tolvin {
namespace {

// The undo types back exactly what was typed, also when the correction changed only capitals.
TEST_F(SpellCheckCoordinatorTest, TheUndoRestoresACorrectionOfCapitalsOnly)
{
    ASSERT_EQ(dictionaries.addWord("GitHub"), DictionaryManager::AddWordResult::Added);
    struct Case
    {
        std::string typed;
        std::u16string corrected;
        std::u16string restored;
    };
    const std::vector<Case> cases = {
        {"moscow ", u"Moscow ", u"moscow "},
        {"github ", u"GitHub ", u"github "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        winsim::setControlText(edit, u"");
        tracker->reset();
        coordinator->reset();
        winsim::pressKeys(c.typed);
        ASSERT_TRUE(settled());
        ASSERT_EQ(screen(), c.corrected);
        EXPECT_TRUE(winsim::pressKey(VK_BACK).downSwallowed);
        EXPECT_EQ(screen(), c.restored);
        EXPECT_EQ(tracker->tokenText(), winsim::toUtf8(c.restored));
    }
    // The undo reaches the user dictionary off the hook thread.
    EXPECT_TRUE(waitUntil([&] { return smart->undoneWords().size() >= 2; }));
    EXPECT_EQ(smart->undoneWords(), (std::vector<std::string>{"moscow", "github"}));
}

// A cached correction takes the capitals typed now.
TEST_F(SpellCheckCoordinatorTest, ACachedCorrectionTakesTheCapitalsTypedNow)
{
    // "Recieve" is checked in the background; "RECIEVE" finds its correction in the cache.
    typeKeys("Recieve ");
    ASSERT_TRUE(settled());
    ASSERT_TRUE(manager->cachedCorrection("RECIEVE"));
    typeKeys("RECIEVE ");
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen(), u"Receive RECEIVE ");
}

// A name typed with its capital needs no correction: nothing is erased or retyped, no sound,
// no undo, also when more is typed before its check ends.
TEST_F(SpellCheckCoordinatorTest, ACorrectlyCapitalisedNameIsLeftAlone)
{
    typeKeys("Moscow is big");
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen(), u"Moscow is big");
    EXPECT_EQ(injectedTotal(), 0u);
    EXPECT_TRUE(playedCues().empty());
    EXPECT_FALSE(coordinator->undoRecord());
}

// Capitals after a sentence end only with «Капитализация предложений» on; never after a
// full stop inside a token or after an abbreviation; an opening bracket keeps a typed capital.
TEST_F(SpellCheckCoordinatorTest, SentenceCapitalsFollowTheSettingAndLeaveTokensAlone)
{
    const auto typeFresh = [&](const std::string& keys) {
        winsim::setControlText(edit, u"");
        tracker->reset();
        coordinator->reset();
        typeKeys(keys);
        return settled();
    };
    settings->sentencePunctuationEnabled = false;
    ASSERT_TRUE(typeFresh("hello. this"));
    EXPECT_EQ(screen(), u"hello. this");
    EXPECT_EQ(injectedTotal(), 0u);

    settings->sentencePunctuationEnabled = true;
    struct Case
    {
        std::string typed;
        std::u16string shown;
    };
    const std::vector<Case> cases = {
        {"hello. this", u"hello. This"},
        {"example.com", u"example.com"},
        {"bye. (When", u"bye. (When"},
        {"e.g. this", u"e.g. this"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(typeFresh(c.typed));
        EXPECT_EQ(screen(), c.shown);
    }
    // On the Russian layout: "т.е. это".
    winsim::setThreadLayout(program.threadId, winsim::hkl(winsim::layoutRuRu));
    ASSERT_TRUE(typeFresh("n/t/ 'nj"));
    EXPECT_EQ(screen(), u"т.е. это");
}

} // namespace
} // namespace tolvin
