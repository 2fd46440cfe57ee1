// The user-interface shell over real services: the settings window made on demand, the tray's
// switches and commands, the settings-changed handler reaching the running services, the focus
// flag of the input thread, the start balloon and the update channel.
#include "app/UiShell.h"
#include "core/CachedSettings.h"
#include "core/ExclusionService.h"
#include "core/SingleInstanceGuard.h"
#include "core/SoundPlayer.h"
#include "app/ServiceEndpoints.h"
#include "cloud/PromptManager.h"
#include "dictionary/AutoReplacementCoordinator.h"
#include "dictionary/AutoReplacer.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/SymbolReplacementStore.h"
#include "input/HotkeyDefinitions.h"
#include "input/HotkeyManager.h"
#include "input/LayoutMaps.h"
#include "input/PromptHotkeyStorage.h"
#include "input/TokenTracker.h"
#include "spell/AutoCorrectionManager.h"
#include "support/FakeSoundBackend.h"
#include "support/TestEnvironment.h"
#include "support/WavBuilder.h"
#include "ui/TrayIcon.h"
#include "ui/TrayServices.h"
#include "ui/pages/GeneralSettingsTab.h"
#include "ui/pages/PageSupport.h"
#include "ui/pages/PagedSettingsWindow.h"
#include "update/AppUpdater.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tolvin::app {
namespace {

// Builds the shell over a real tray, guard and settings store, and in the second fixture over
// running services too. The tests drive it from outside, through tray signals and menu entries, a
// second guard of the same name, or the window's settingsChanged signal. Results are read back
// from the services, the cached settings and the tray's last balloon. Much of the shell's work is
// queued, so a test has to let the event loop run before it checks, and it has to write settings
// before the step that reads them.
const QString kGuardName = QStringLiteral("Tolvin_UiShellTest");
const QString kStartBalloon =
    QStringLiteral("Tolvin работает в фоне. Нажмите на иконку в трее, чтобы открыть настройки.");

class NoRequests final : public ui::IRequestRegistry
{
public:
    bool hasActiveRequests() const override { return false; }
    void setChangedCallback(std::function<void()>) override {}
    void cancelAll() override {}
};

// One stored dictation, as the history file and as the tray's recent dictations.
class OneDictation final : public ui::IHistoryStore, public ui::ISpeechHistorySource
{
public:
    std::vector<ui::HistoryRecord> load() const override { return {}; }
    bool removeItem(const std::string&) override { return false; }
    bool clearAll() override { return false; }
    // The count asked for is ignored. The one text is what the tests look for in the menu to tell
    // whether the tray has this source.
    std::vector<ui::DictationTexts> loadLatestTexts(int) const override
    {
        return {{"недавняя диктовка", {}, {}}};
    }
};

std::wstring wide(const QString& text)
{
    return text.toStdWString();
}

// Finds an entry by its text or its tool tip and returns null when neither matches. The menu is
// rebuilt first, so the search sees the tray's present state and not that of an earlier build.
QAction* menuEntry(ui::TrayIcon& tray, const QString& text)
{
    tray.buildMenu();
    for (QAction* action : tray.menu()->actions()) {
        if (action->text() == text || action->toolTip() == text)
            return action;
    }
    return nullptr;
}

// The menu marks a switch that is on with its check icon.
bool shownOn(const QAction* entry)
{
    return !entry->icon().isNull();
}

class UiShellTest : public ::testing::Test
{
protected:
    // The scoped settings and data folder come first, so they are in place before the services
    // below are constructed and stay until those are destroyed.
    test::ScopedSettingsStore store;
    test::ScopedAppDataDir appData;
    ExclusionService exclusions;
    DictionaryManager dictionary;
    HotkeyManager hotkeys;
    // The first guard under this name and therefore the primary one. A test that makes another
    // with the same name plays a second start of the program.
    SingleInstanceGuard guard{kGuardName};
    NoRequests requests;
    ui::TrayIcon tray{requests};
    // Counts the calls of applySpeechEnabledSetting. As the settings-changed handler makes that
    // call, the tests also use the count to see that the handler has run.
    int speechApplied = 0;

    // The four references are required; of the optional services only the tray and the speech
    // callback are set. The result points into the fixture, so a shell built from it must go
    // before the fixture does.
    UiShellDeps deps()
    {
        UiShellDeps deps{exclusions, dictionary, hotkeys, guard};
        deps.tray = &tray;
        deps.applySpeechEnabledSetting = [this] { ++speechApplied; };
        return deps;
    }
};

TEST_F(UiShellTest, HiddenStartMakesNoWindowUntilASecondStartAsksForIt)
{
    ASSERT_TRUE(guard.isPrimary());
    auto shell = buildUiShell(deps(), true);
    EXPECT_EQ(shell->settingsWindow(), nullptr);
    // The start balloon is shown all the same.
    EXPECT_EQ(tray.lastBalloon().title, QStringLiteral("Tolvin"));
    EXPECT_EQ(tray.lastBalloon().text, kStartBalloon);
    EXPECT_EQ(tray.lastBalloon().icon, QSystemTrayIcon::Information);

    // Same name as the fixture's guard, which is primary already, so this one can only pass its
    // request on.
    SingleInstanceGuard second(kGuardName);
    ASSERT_TRUE(second.sendActivate());
    ASSERT_TRUE(test::waitUntil(
        [&] { return shell->settingsWindow() && shell->settingsWindow()->isVisible(); }));
    ui::SettingsWindow* first = shell->settingsWindow();
    // Closing hides the window without destroying it: the pointer stays valid and the next request
    // shows the same object again.
    first->close();
    ASSERT_TRUE(second.sendActivate());
    ASSERT_TRUE(test::waitUntil([&] { return first->isVisible(); }));
    EXPECT_EQ(shell->settingsWindow(), first);
    // Each close reports a settings change; the handler runs on a later turn of the loop.
    EXPECT_EQ(speechApplied, 1);
    // The first close was handled while the wait above ran the loop, hence the count of 1. This
    // close leaves it at 1 until the loop runs again, and then it becomes 2.
    first->close();
    EXPECT_EQ(speechApplied, 1);
    ASSERT_TRUE(test::waitUntil([&] { return speechApplied == 2; })) << speechApplied;
}

TEST_F(UiShellTest, VisibleStartShowsTheWindowAndShutDownDetachesTheGuard)
{
    auto shell = buildUiShell(deps(), false);
    ASSERT_NE(shell->settingsWindow(), nullptr);
    EXPECT_TRUE(shell->settingsWindow()->isVisible());
    // The window is the one with the settings pages, not the bare frame.
    shell->settingsWindow()->showPage(ui::PagedSettingsWindow::ExclusionPage);
    EXPECT_NE(shell->settingsWindow()->page(ui::PagedSettingsWindow::ExclusionPage), nullptr);
    // The shut-down stops the updater before the shell goes; the shell's own stop is harmless.
    shell->updater()->shutdown();
    // The guard belongs to the fixture and outlives the shell, so a second start can still deliver
    // its request. The shell must have taken its handler off the guard by now, or that request
    // would reach a destroyed object.
    shell.reset();
    SingleInstanceGuard second(kGuardName);
    EXPECT_TRUE(second.sendActivate());
    QTest::qWait(50); // the request arrives and finds no shell: nothing happens
}

TEST_F(UiShellTest, TheFirstRunIsRecordedOnceAndTheBalloonShownOnEveryStart)
{
    const QString key = QStringLiteral("app/firstRunComplete");
    EXPECT_FALSE(QSettings().contains(key));
    // The shell is destroyed at once; what matters is the key it leaves in the settings.
    buildUiShell(deps(), true).reset();
    EXPECT_TRUE(QSettings().value(key).toBool());

    // A later start leaves the key as it finds it.
    QSettings().setValue(key, false);
    // Replaces the last balloon, so the check below cannot pass on the one left by the first
    // start.
    tray.showMessage(QStringLiteral("x"), QStringLiteral("y"), QSystemTrayIcon::Warning);
    auto shell = buildUiShell(deps(), true);
    // Compared as a QVariant: a key that had been removed would give an invalid value, which is
    // not equal to false, so this also shows that the key is still there.
    EXPECT_EQ(QSettings().value(key), QVariant(false));
    EXPECT_EQ(tray.lastBalloon().text, kStartBalloon);
}

TEST_F(UiShellTest, TheChannelSettingChoosesTheFeed)
{
    // The beta feed's path ends in "-dev.xml"; the stable one is the same without "-dev".
    EXPECT_EQ(stableFeedUrlFor("https://updates.example/appcast-win-dev.xml"),
              "https://updates.example/appcast-win.xml");
    const struct
    {
        const char* what;
        // No value means that the key is absent from the settings, which is a different case from
        // a stored false.
        std::optional<bool> beta;
        std::string expected;
    } cases[] = {
        {"not set", std::nullopt, stableUpdateFeedUrl()},
        {"off", false, stableUpdateFeedUrl()},
        {"on", true, betaUpdateFeedUrl()},
    };
    // With equal addresses the table would pass whichever channel was chosen.
    ASSERT_NE(stableUpdateFeedUrl(), betaUpdateFeedUrl());
    for (const auto& c : cases) {
        // The store is shared by all rows, so the value of the row before has to go first. The
        // shell is built only after the row's own value is written.
        QSettings().remove(QStringLiteral("betaChannelEnabled"));
        if (c.beta)
            QSettings().setValue(QStringLiteral("betaChannelEnabled"), *c.beta);
        auto shell = buildUiShell(deps(), true);
        EXPECT_EQ(shell->updater()->feedUrl(), c.expected) << c.what;
    }
}

TEST_F(UiShellTest, TheUpdaterTalksThroughTheTrayAndClosesTheGuardBeforeAnInstall)
{
    auto shell = buildUiShell(deps(), true);
    const struct
    {
        const char* what;
        // Sends the updater's signal directly, so no update check runs. A member can bear this
        // name only where Qt's own emit macro is switched off, which is why the signals here are
        // sent with Q_EMIT.
        std::function<void()> emit;
        QString text;
        QSystemTrayIcon::MessageIcon icon;
    } cases[] = {
        {"error", [&] { Q_EMIT shell->updater()->updateError(QStringLiteral("HTTP 500")); },
         QStringLiteral("Не удалось проверить обновления. Проверьте подключение к интернету и "
                        "попробуйте позже."),
         QSystemTrayIcon::Warning},
        {"up to date", [&] { Q_EMIT shell->updater()->noUpdatesAvailable(); },
         QStringLiteral("Вы используете последнюю версию."), QSystemTrayIcon::Information},
    };
    for (const auto& c : cases) {
        c.emit();
        // Checked with no wait, so the balloon has to be shown while the signal is being emitted.
        // The detail "HTTP 500" does not appear in it: the user gets a general text.
        EXPECT_EQ(tray.lastBalloon().text, c.text) << c.what;
        EXPECT_EQ(tray.lastBalloon().icon, c.icon) << c.what;
    }

    // Once the installer is about to start, a second start finds no one to activate.
    Q_EMIT shell->updater()->aboutToInstallUpdate();
    // The fixture's guard object still exists here, so a failed delivery shows that it was closed
    // by the signal and not merely destroyed.
    SingleInstanceGuard second(kGuardName);
    EXPECT_FALSE(second.sendActivate());
}

// ---------------------------------------------------------------------------------------------
// The running services a settings change or a tray switch reaches.

class UiShellServicesTest : public UiShellTest
{
protected:
    // Brings every service to a running state before a shell is built. The player's clock moves on
    // one second with each reading, so cues played back to back in a test never carry the same
    // time.
    UiShellServicesTest()
        : cues(test::testFolders().root + QStringLiteral("/UiShellSounds")),
          player(wide(cues), [] { return ++fakeNs * 1'000'000'000; })
    {
        // The folder has a fixed name, so files left by the test before are removed first.
        QDir(cues).removeRecursively();
        QDir().mkpath(cues);
        // Only the Saved cue gets a file, as it is the only one that cuePlays asks for.
        QFile file(QString::fromStdWString(player.soundFilePath(SoundPlayer::Saved)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        const std::vector<std::uint8_t> cue = test::wav16({1000, -1000});
        file.write(reinterpret_cast<const char*>(cue.data()), static_cast<qint64>(cue.size()));
        file.close();
        player.setBackend(&sound);

        CachedSettings::reload(*cached);
        // The prompts are loaded before the rebuild, because the hotkey storage has a pointer to
        // this library and builds its bindings from it.
        prompts.loadPrompts();
        promptHotkeys->rebuild();
        hotkeyDefinitions->load();
        autoCorrection->setDictionaryFolder(
            QString(test::testFolders().root + QStringLiteral("/UiShellSpell")).toStdString());
        // ASSERT_TRUE returns from the function it stands in, which a constructor does not allow,
        // so the files are written in a void method. A failure there ends that method but not this
        // constructor.
        writeTinyDictionary();
        tracker = std::make_shared<TokenTracker>(layoutMaps);
        replacer = std::make_shared<AutoReplacer>(dictionary);
        // The tracker, the replacer and the cached settings are enough to plan a replacement; the
        // other collaborators are null or callbacks that do nothing.
        autoReplacement = std::make_shared<AutoReplacementCoordinator>(
            tracker, nullptr, replacer, nullptr, nullptr, cached, [](bool) {}, [](bool) {},
            [] { return false; }, nullptr, nullptr, nullptr);
    }

    // Hands the shell the fixture's own objects, so whatever the shell changes in them can be read
    // back through the fixture's members.
    UiShellDeps servicesDeps()
    {
        UiShellDeps all = deps();
        all.prompts = &prompts;
        all.cachedSettings = cached;
        all.autoCorrection = autoCorrection;
        all.autoReplacement = autoReplacement;
        all.hotkeyDefinitions = hotkeyDefinitions;
        all.promptHotkeys = promptHotkeys;
        all.soundPlayer = &player;
        return all;
    }

    // Two tiny Hunspell dictionaries: the spell-check switch has something quick to load.
    void writeTinyDictionary()
    {
        const QString folder = test::testFolders().root + QStringLiteral("/UiShellSpell");
        QDir().mkpath(folder);
        for (const auto& [name, text] :
             {std::pair{"en_US.aff", "SET UTF-8\n"}, std::pair{"en_US.dic", "1\nhouse\n"},
              std::pair{"ru_RU.aff", "SET UTF-8\n"}, std::pair{"ru_RU.dic", "1\nдом\n"}}) {
            QFile file(folder + QLatin1Char('/') + QLatin1String(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // A Hunspell .dic file begins with its word count, here 1, followed by the words. The
            // .aff file does no more than name the encoding.
            file.write(text);
        }
    }

    // The replacement the coordinator plans for `word` typed and followed by a space.
    std::optional<std::string> symbolReplacementOf(const std::string& word)
    {
        tracker->setTokenFromText(word + " ", KeyboardLayout::English);
        // Drops the plan of an earlier call, so an empty result means that this word has no
        // replacement.
        replacer->clearPlannedReplacement();
        autoReplacement->planReplacement(KeyboardLayout::English);
        return autoReplacement->plannedReplacementText();
    }

    bool cuePlays()
    {
        // Compares the number of plays before and after, so earlier cues do not matter. The call
        // itself adds a play whenever sounds are on.
        const std::size_t before = sound.played().size();
        player.play(SoundPlayer::Saved);
        return sound.played().size() > before;
    }

    // Counts the clock's readings, which the lambda turns into seconds. It is static because that
    // lambda captures nothing, and so it also keeps rising from one test to the next.
    static inline std::int64_t fakeNs = 0;
    QString cues;
    test::FakeSoundBackend sound;
    SoundPlayer player;
    std::shared_ptr<CachedSettings> cached = std::make_shared<CachedSettings>();
    // Declared before the hotkey storage, whose initializer takes its address.
    PromptManager prompts;
    std::shared_ptr<PromptHotkeyStorage> promptHotkeys =
        std::make_shared<PromptHotkeyStorage>(&prompts);
    std::shared_ptr<HotkeyDefinitions> hotkeyDefinitions = std::make_shared<HotkeyDefinitions>();
    std::shared_ptr<AutoCorrectionManager> autoCorrection =
        std::make_shared<AutoCorrectionManager>(dictionary, cached);
    // Has to precede the tracker, which is made from it and is destroyed first.
    LayoutMaps layoutMaps;
    std::shared_ptr<TokenTracker> tracker;
    std::shared_ptr<AutoReplacer> replacer;
    std::shared_ptr<AutoReplacementCoordinator> autoReplacement;
};

TEST_F(UiShellServicesTest, ASavedSettingsChangeReachesEveryRunningService)
{
    auto shell = buildUiShell(servicesDeps(), false);
    ui::SettingsWindow* window = shell->settingsWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !autoCorrection->isLoading(); }));
    // The starting state: no replacement for the word, an audible cue and a lit menu entry.
    // Without these checks the later ones could pass although nothing had changed.
    EXPECT_EQ(symbolReplacementOf("zzq"), std::nullopt);
    EXPECT_TRUE(cuePlays());
    QAction* autoReplacementEntry = menuEntry(tray, QStringLiteral("Автоподмена слов"));
    ASSERT_NE(autoReplacementEntry, nullptr);
    EXPECT_TRUE(shownOn(autoReplacementEntry));

    // What the pages saved, each in its own store.
    SymbolReplacementStore symbols;
    // The list is set back as a whole, so the present entries are loaded first and the new one is
    // added to them.
    symbols.load();
    std::vector<SymbolReplacement> entries = symbols.entries();
    SymbolReplacement added;
    added.symbol = "zzq";
    added.replacement = "→";
    entries.push_back(added);
    symbols.setEntries(entries);
    symbols.save();
    QSettings settings;
    settings.setValue(HotkeyDefinitions::LayoutSwitchKey, "Ctrl+Q");
    // A second manager over the same saved library. The running one does not have the new prompt
    // until the handler makes it read the library again.
    PromptManager library;
    library.loadPrompts();
    library.upsertPrompt({"6f1c2b7e-0000-4000-8000-000000000001", "Кратко", "{{copied_text}}",
                          "Ctrl+Alt+P", "", "model"});
    settings.setValue(QStringLiteral("SoundEnabled"), false);
    settings.setValue(QStringLiteral("spellCheckEnabled"), true);
    settings.setValue(QStringLiteral("listContinuationEnabled"), false);
    settings.setValue(QStringLiteral("autoReplacementEnabled"), true);
    // The values are written out before the signal, so the handler finds them all.
    settings.sync();

    // The window's own pages may report a change of theirs as well (a field losing the focus):
    // what counts is that a change reported after the store was written is applied.
    const int appliedBefore = speechApplied;
    Q_EMIT window->settingsChanged();
    // Queued: nothing has changed while the emitting code runs.
    EXPECT_FALSE(cached->spellCheckEnabled.load());
    EXPECT_EQ(speechApplied, appliedBefore);
    ASSERT_TRUE(test::waitUntil([&] { return speechApplied > appliedBefore; })) << speechApplied;

    // The arrow is followed by the space that was typed after the word.
    EXPECT_EQ(symbolReplacementOf("zzq"), "→ ");
    HotkeyDef caseSwitch, translation, addWord, layoutSwitch;
    // Fills all four arguments; only the layout switch was given a new key above.
    hotkeyDefinitions->actionHotkeys(caseSwitch, translation, addWord, layoutSwitch);
    EXPECT_EQ(layoutSwitch, HotkeyDef::fromString("Ctrl+Q"));
    // The prompt library is read again before the prompt hotkeys are rebuilt from it.
    const PromptHotkeyStorage::Snapshot snapshot = promptHotkeys->snapshot();
    ASSERT_TRUE(snapshot);
    // The identifier and the key have to match in the same entry: a prompt listed with another key
    // does not count.
    const bool promptBound =
        std::any_of(snapshot->begin(), snapshot->end(), [](const PromptHotkeyStorage::Entry& e) {
            return e.promptId == "6f1c2b7e-0000-4000-8000-000000000001" &&
                   e.hotkey == HotkeyDef::fromString("Ctrl+Alt+P");
        });
    EXPECT_TRUE(promptBound);
    EXPECT_TRUE(cached->spellCheckEnabled.load());
    EXPECT_FALSE(cached->listContinuationEnabled.load());
    EXPECT_FALSE(cuePlays());
    // Spell checking follows the reloaded snapshot.
    ASSERT_TRUE(test::waitUntil([&] { return autoCorrection->hasDictionaries(); }));

    // The tray menu shows what the window saved.
    settings.setValue(QStringLiteral("autoReplacementEnabled"), false);
    const int appliedOnce = speechApplied;
    Q_EMIT window->settingsChanged();
    ASSERT_TRUE(test::waitUntil([&] { return speechApplied > appliedOnce; })) << speechApplied;
    // This is the entry fetched at the start, read without menuEntry, whose rebuild would refresh
    // the menu by itself. So it is the handler that has to bring it up to date.
    EXPECT_FALSE(shownOn(autoReplacementEntry));
    EXPECT_FALSE(cached->autoReplacementEnabled.load());
}

TEST_F(UiShellServicesTest, TraySwitchesTakeEffectWithoutTheSettingsWindow)
{
    auto shell = buildUiShell(servicesDeps(), true);
    const struct
    {
        const char* what;
        QString entry;
        std::function<bool()> applied;
        // True for a switch that takes effect on a later turn of the event loop. For these the
        // check right after the trigger must still fail.
        bool queued;
    } cases[] = {
        {"auto-replacement", QStringLiteral("Автоподмена слов"),
         [&] { return !cached->autoReplacementEnabled.load(); }, true},
        {"list continuation", QStringLiteral("Автопродолжение списков"),
         [&] { return !cached->listContinuationEnabled.load(); }, true},
        {"sentence punctuation", QStringLiteral("Капитализация предложений"),
         [&] { return cached->sentencePunctuationEnabled.load(); }, true},
        {"sounds", QStringLiteral("Звуковые сигналы"), [&] { return !cuePlays(); }, true},
        {"speech recognition", QStringLiteral("Голосовой ввод"),
         [&] { return cached->speechRecognitionEnabled.load() && speechApplied == 1; }, true},
        // Spell checking answers at once and loads the dictionaries.
        {"spell check", QStringLiteral("Исправление опечаток"),
         [&] { return cached->spellCheckEnabled.load() && autoCorrection->isLoading(); }, false},
    };
    // Each trigger inverts the present value, so the expected results rest on the defaults:
    // auto-replacement, list continuation and sounds begin on, while sentence punctuation, speech
    // recognition and spell check begin off.
    for (const auto& c : cases) {
        QAction* entry = menuEntry(tray, c.entry);
        ASSERT_NE(entry, nullptr) << c.what;
        entry->trigger();
        if (c.queued) {
            EXPECT_FALSE(c.applied()) << c.what;
            EXPECT_TRUE(test::waitUntil(c.applied)) << c.what;
        } else {
            // The dictionaries are so small that the load may be over by now. Then isLoading is
            // false again, and the loaded dictionaries are accepted in its place.
            EXPECT_TRUE(c.applied() || autoCorrection->hasDictionaries()) << c.what;
        }
    }
    ASSERT_TRUE(test::waitUntil([&] { return !autoCorrection->isLoading(); }));
    EXPECT_TRUE(autoCorrection->hasDictionaries());
    // Off again: unloaded at once.
    menuEntry(tray, QStringLiteral("Исправление опечаток"))->trigger();
    // No wait here: the snapshot and the dictionaries must both have changed by the time trigger
    // returns.
    EXPECT_FALSE(cached->spellCheckEnabled.load());
    EXPECT_FALSE(autoCorrection->hasDictionaries());
    EXPECT_EQ(shell->settingsWindow(), nullptr);
}

TEST_F(UiShellServicesTest, ATraySwitchReloadsTheOpenWindowsPagesOnly)
{
    auto shell = buildUiShell(servicesDeps(), false);
    ui::SettingsWindow* window = shell->settingsWindow();
    window->showPage(ui::PagedSettingsWindow::GeneralPage);
    auto* general =
        qobject_cast<ui::GeneralSettingsTab*>(window->page(ui::PagedSettingsWindow::GeneralPage));
    ASSERT_NE(general, nullptr);
    const struct
    {
        const char* what;
        QString entry;
        const char* row;
    } cases[] = {
        {"auto-replacement", QStringLiteral("Автоподмена слов"), "autoReplacementEnabled"},
        {"spell check", QStringLiteral("Исправление опечаток"), "spellCheckEnabled"},
        {"sounds", QStringLiteral("Звуковые сигналы"), "SoundEnabled"},
    };
    for (const auto& c : cases) {
        const bool before = ui::isOn(general->row(c.row));
        menuEntry(tray, c.entry)->trigger();
        // Only a change against the earlier state is asked for, so the table need not know which
        // switches begin on.
        EXPECT_TRUE(test::waitUntil([&] { return ui::isOn(general->row(c.row)) != before; }))
            << c.what;
        // A hidden window's pages are left alone (they are read again when it opens).
        window->hide();
        // Puts the stored value back to what it was before the first trigger, while the page still
        // shows the opposite. If the hidden page were reloaded, its row would equal the earlier
        // state again.
        menuEntry(tray, c.entry)->trigger();
        // Runs the loop for a moment, so that a queued reload would have happened before the
        // check.
        QTest::qWait(20);
        EXPECT_NE(ui::isOn(general->row(c.row)), before) << c.what;
        // The next row begins with a visible window again, since its first trigger has to reach
        // the page.
        window->show();
    }
}

// ---------------------------------------------------------------------------------------------
// Where the keyboard focus is, as the input thread reads it.

TEST_F(UiShellServicesTest, TheFocusFlagIsSetOnlyInsideTheSettingsWindow)
{
    auto shell = buildUiShell(servicesDeps(), true);
    QWidget other;
    auto* otherEdit = new QLineEdit(&other);
    (new QVBoxLayout(&other))->addWidget(otherEdit);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    otherEdit->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return otherEdit->hasFocus(); }));
    EXPECT_FALSE(cached->settingsWindowFocused.load()); // no window yet

    shell->showSettings();
    ui::SettingsWindow* window = shell->settingsWindow();
    // A child of the settings window in ownership but a top-level window of its own, so focus
    // inside it must not set the flag. It is deleted together with its parent.
    auto* dialog = new QDialog(window); // owned by the window
    auto* dialogEdit = new QLineEdit(dialog);
    (new QVBoxLayout(dialog))->addWidget(dialogEdit);

    const struct
    {
        const char* what;
        QWidget* topLevel;
        // Null stands for the settings window itself.
        QWidget* focus;
        bool expected;
    } cases[] = {
        {"the settings window", window, nullptr, true},
        {"another window", &other, otherEdit, false},
        {"the settings window again", window, nullptr, true},
        {"a dialog the settings window owns", dialog, dialogEdit, false},
        {"the settings window at last", window, nullptr, true},
    };
    // True and false alternate, so from the second row on each step needs the flag to change; a
    // flag stuck at one value fails.
    for (const auto& c : cases) {
        c.topLevel->show();
        c.topLevel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(c.topLevel)) << c.what;
        QWidget* target = c.focus ? c.focus : window;
        target->setFocus();
        EXPECT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() != nullptr; }))
            << c.what;
        // The flag is waited for on its own, because some widget having the focus does not yet
        // mean that the flag has followed.
        EXPECT_TRUE(test::waitUntil([&] {
            return cached->settingsWindowFocused.load() == c.expected;
        })) << c.what;
    }
    // The window goes with the shell, and with it the focus.
    shell.reset();
    // Read without a wait: the flag has to be down by the time the shell is gone.
    EXPECT_FALSE(cached->settingsWindowFocused.load());
}

// ---------------------------------------------------------------------------------------------
// The tray's commands.

TEST_F(UiShellTest, TrayCommandsOpenTheWindowAndQuit)
{
    // Declared before the shell, which gets a plain pointer to it, so it is still alive when the
    // shell is destroyed.
    OneDictation history;
    UiShellDeps withHistory = deps();
    withHistory.speechHistory = &history;
    QSettings().setValue(QStringLiteral("speechRecognitionEnabled"), true);
    auto shell = buildUiShell(std::move(withHistory), true);
    // The recent dictations have no source until the window exists.
    EXPECT_EQ(menuEntry(tray, QStringLiteral("недавняя диктовка")), nullptr);

    Q_EMIT tray.openSpeechHistorySettingsRequested();
    ui::SettingsWindow* window = shell->settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->pageStack()->currentIndex(), ui::PagedSettingsWindow::VoiceInputPage);
    EXPECT_NE(menuEntry(tray, QStringLiteral("недавняя диктовка")), nullptr);

    window->close();
    // The page is changed while the window is closed. The plain settings command must then show
    // the window on this page and not go back to the voice page of the command before.
    window->showPage(ui::PagedSettingsWindow::GeneralPage);
    Q_EMIT tray.settingsRequested();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(shell->settingsWindow(), window);
    EXPECT_EQ(window->pageStack()->currentIndex(), ui::PagedSettingsWindow::GeneralPage);

    // Quit ends the event loop; a stray timer would end it with another code.
    QTimer fallback;
    fallback.setSingleShot(true);
    // Exit code 7 differs from the expected 0, so a quit command that does nothing fails the test
    // after 10 s instead of hanging it.
    QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    fallback.start(10000);
    // Posted so that it runs once exec has started the loop; a quit asked for before that has no
    // effect in Qt.
    QTimer::singleShot(0, &tray, [this] { Q_EMIT tray.quitRequested(); });
    EXPECT_EQ(QCoreApplication::exec(), 0);

    // The shell gives the history back when it goes.
    shell.reset();
    // The history object still exists and menuEntry has just rebuilt the menu, so the missing
    // entry shows that the tray no longer has the source.
    EXPECT_EQ(menuEntry(tray, QStringLiteral("недавняя диктовка")), nullptr);
}

} // namespace
} // namespace tolvin::app
