// The whole program in this process, as `main` creates it after the single-instance check, on
// a scripted winsim desktop with a simulated editor in front and the loopback service: what a
// user does from a hidden start to quitting from the tray.
#include "app/scenario/ProgramDesk.h"

#include "core/CachedSettings.h"
#include "core/SingleInstanceGuard.h"
#include "app/UiShell.h"
#include "dictionary/DictionaryManager.h"
#include "speech/dictation/SpeechCoordinator.h"
#include "support/TestEnvironment.h"
#include "ui/SettingsWindow.h"
#include "ui/TrayIcon.h"

#include <QDir>
#include <QSettings>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace tolvin {
namespace {

using test::ProgramDesk;
using Route = test::TestService::Route;

// The names of this process's threads (as the kernel has them: 15 characters at most).
std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task"))
                                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream comm("/proc/self/task/" + task.toStdString() + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

std::size_t threadsNamed(const std::string& prefix)
{
    std::size_t count = 0;
    for (const std::string& name : threadNames())
        count += name.rfind(prefix, 0) == 0;
    return count;
}

// The program running over a fresh desk, its start-up worker done.
class ProgramScenarioTest : public ::testing::Test
{
protected:
    void start()
    {
        desk.start();
        ASSERT_TRUE(test::waitUntil([this] { return desk.program().startupWorkerFinished(); },
                                    30000));
    }
    void type(std::string_view keys) { winsim::pressKeys(keys); }
    bool screenBecomes(std::u16string_view text, int timeoutMs = 10000)
    {
        return test::waitUntil([&] { return desk.screen() == text; }, timeoutMs);
    }
    // Selects the whole text of a fresh document.
    void select(std::u16string_view text)
    {
        desk.newDocument(text);
        winsim::setSelection(desk.edit, 0, text.size());
    }

    test::ScopedSettingsStore store;
    test::ScopedAppDataDir data;
    ProgramDesk desk;
};

TEST_F(ProgramScenarioTest, HiddenStartThenTypingCorrectionsAndListsInTheEditor)
{
    {
        QSettings settings;
        settings.setValue(QStringLiteral("spellCheckEnabled"), true);
        settings.sync();
    }
    start();
    // Hidden: the tray only; the device got its token from the service.
    EXPECT_TRUE(desk.program().trayIcon().systemTrayIcon()->isVisible());
    EXPECT_EQ(desk.program().uiShell().settingsWindow(), nullptr);
    EXPECT_GE(desk.service.count(Route::DeviceToken), 1);

    // A word typed on the wrong layout is retyped on the right one.
    type("ghbdtn ");
    EXPECT_TRUE(screenBecomes(u"привет ")) << desk.screenUtf8();
    desk.setLayout(KeyboardLayout::English);

    // A misspelt word is corrected at its boundary; Backspace right after takes it back. The
    // spelling dictionaries load in the background: a word typed before they are there is left
    // alone, so the word is typed afresh until the correction comes.
    bool corrected = false;
    for (int attempt = 0; attempt < 20 && !corrected; ++attempt) {
        desk.newDocument();
        type("recieve ");
        corrected = screenBecomes(u"receive ", 3000);
    }
    ASSERT_TRUE(corrected) << desk.screenUtf8();
    winsim::pressKey(VK_BACK);
    EXPECT_TRUE(screenBecomes(u"recieve ")) << desk.screenUtf8();
    // The undone word is not corrected again when typing goes on.
    type("it ");
    EXPECT_EQ(desk.screen(), u"recieve it ");

    // A list goes on after Enter with the next item's marker.
    desk.newDocument();
    type("- milk");
    winsim::pressKey(VK_RETURN);
    EXPECT_TRUE(screenBecomes(u"- milk\r\n- ")) << desk.screenUtf8();
    type("bread");
    EXPECT_TRUE(screenBecomes(u"- milk\r\n- bread")) << desk.screenUtf8();
    EXPECT_TRUE(desk.userClipboardBack());
}

TEST_F(ProgramScenarioTest, DictationWithTheSyntheticModelIsPastedIntoTheEditor)
{
    if (!desk.dictationAvailable())
        GTEST_FAIL() << "synthetic speech model, sherpa-onnx runtime or espeak-ng missing";
    start();
    ASSERT_NE(desk.program().speechCoordinator(), nullptr);
    desk.newDocument();
    ASSERT_TRUE(desk.dictate());
    EXPECT_EQ(desk.screen(), ProgramDesk::dictatedText());
    EXPECT_TRUE(desk.userClipboardBack());
    // The next key starts a new word: no wrong-layout conversion reaches back into the
    // dictation.
    type(" ghbdtn ");
    EXPECT_TRUE(screenBecomes(ProgramDesk::dictatedText() + u" привет ")) << desk.screenUtf8();
}

// The speech hotkey (Ctrl+Space, toggle mode) starts and stops the dictation from the input
// thread.
TEST_F(ProgramScenarioTest, SpeechHotkeyDictatesIntoTheEditor)
{
    if (!desk.dictationAvailable())
        GTEST_FAIL() << "synthetic speech model, sherpa-onnx runtime or espeak-ng missing";
    start();
    desk.newDocument();
    ASSERT_TRUE(desk.dictate(2.5, true));
    EXPECT_EQ(desk.screen(), ProgramDesk::dictatedText());
}

TEST_F(ProgramScenarioTest, PromptHotkeyAsksTheServiceAndPastesTheAnswer)
{
    ProgramDesk::addPromptOnHotkey();
    start();
    select(u"дай ручку");
    winsim::pressCombination({VK_LCONTROL, VK_LSHIFT}, 'Y');
    EXPECT_TRUE(screenBecomes(u"Answer: Скажи вежливо: дай ручку", 30000)) << desk.screenUtf8();
    EXPECT_TRUE(test::waitUntil([this] { return desk.userClipboardBack(); }));
    ASSERT_EQ(desk.service.count(Route::Chat), 1);
    EXPECT_FALSE(desk.service.requests(Route::Chat)[0].header("Authorization").isEmpty());
}

// After each hotkey action the keyboard is the user's again: the next word is typed, tracked and
// converted as usual (no modifier of the hotkey is taken as still held).
TEST_F(ProgramScenarioTest, TypingGoesOnAfterEveryHotkeyAction)
{
    ProgramDesk::addPromptOnHotkey();
    start();
    struct Case
    {
        const char* name;
        std::vector<WORD> modifiers;
        WORD key;
    };
    const Case cases[] = {
        {"layout switch (Alt tap)", {}, VK_LMENU},
        {"case switch", {VK_LSHIFT, VK_LCONTROL}, 'Z'},
        {"prompt", {VK_LCONTROL, VK_LSHIFT}, 'Y'},
        {"add word", {VK_LCONTROL}, 'D'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        select(u"слово");
        if (c.modifiers.empty()) {
            winsim::pressKey(c.key);
        } else {
            for (WORD modifier : c.modifiers)
                winsim::keyDown(modifier);
            winsim::pressKey(c.key);
            for (auto it = c.modifiers.rbegin(); it != c.modifiers.rend(); ++it)
                winsim::keyUp(*it);
        }
        ASSERT_TRUE(desk.settle());
        desk.newDocument();
        desk.setLayout(KeyboardLayout::English);
        type("ghbdtn ");
        EXPECT_TRUE(screenBecomes(u"привет ")) << desk.screenUtf8();
    }
}

TEST_F(ProgramScenarioTest, SettingsFromTheTrayApplyToTheRunningServicesAndASecondStartShowsThem)
{
    start();
    ui::TrayIcon& tray = desk.program().trayIcon();
    // Automatic replacement switched off in the window, then on again: each time the window
    // is opened from the tray, the setting changed, the window closed and a wrong-layout word
    // typed in the editor.
    struct Case
    {
        bool autoReplacement;
        std::u16string shown;
    };
    const Case cases[] = {{false, u"ghbdtn "}, {true, u"привет "}};
    ui::SettingsWindow* window = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.autoReplacement);
        Q_EMIT tray.settingsRequested();
        window = desk.program().uiShell().settingsWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(test::waitUntil([window] { return window->isVisible(); }));
        {
            QSettings settings;
            settings.setValue(QStringLiteral("autoReplacementEnabled"), c.autoReplacement);
            settings.sync();
        }
        Q_EMIT window->settingsChanged();
        ASSERT_TRUE(test::waitUntil([&] {
            return desk.program().cachedSettings().autoReplacementEnabled.load() ==
                   c.autoReplacement;
        }));
        // Back to the editor: the program's own window no longer has the focus.
        window->hide();
        ASSERT_TRUE(test::waitUntil(
            [this] { return !desk.program().cachedSettings().settingsWindowFocused.load(); }));
        desk.newDocument();
        desk.setLayout(KeyboardLayout::English);
        type("ghbdtn ");
        EXPECT_TRUE(screenBecomes(c.shown)) << desk.screenUtf8();
    }

    // A second start of the program brings the closed window back.
    SingleInstanceGuard second(desk.instanceKey());
    EXPECT_FALSE(second.isPrimary());
    EXPECT_TRUE(second.sendActivate());
    EXPECT_TRUE(test::waitUntil([window] { return window->isVisible(); }));
}

TEST_F(ProgramScenarioTest, QuitFromTheTrayEndsEveryThreadAndSavesTheUserDictionary)
{
    // A thread started from another one inherits its name: threads of the pools that an
    // earlier program of this process started from its input thread may carry that name too.
    const std::size_t inputThreadsBefore = threadsNamed("TolvinInputThre");
    const std::size_t clipboardThreadsBefore = threadsNamed("TolvinClipboard");
    start();
    // Activation works while the program runs, before the window was ever made.
    {
        SingleInstanceGuard second(desk.instanceKey());
        ASSERT_TRUE(second.sendActivate());
        ASSERT_TRUE(test::waitUntil([this] {
            ui::SettingsWindow* window = desk.program().uiShell().settingsWindow();
            return window && window->isVisible();
        }));
        desk.program().uiShell().settingsWindow()->hide();
    }
    EXPECT_EQ(threadsNamed("TolvinInputThre"), inputThreadsBefore + 1);
    EXPECT_EQ(threadsNamed("TolvinClipboard"), clipboardThreadsBefore + 1);

    // A word added with the add-word hotkey just before quitting.
    select(u"Толвинка");
    winsim::pressCombination({VK_LCONTROL}, 'D');
    ASSERT_TRUE(test::waitUntil([this] { return desk.program().dictionaries().containsWord("Толвинка"); }));
    const std::filesystem::path userFile = desk.program().dictionaries().userDictionaryPath();

    // The tray's quit ends the event loop; then the shut-down.
    EXPECT_EQ(desk.quitFromTray(), 0);
    desk.shutdown();
    EXPECT_TRUE(desk.program().startupWorkerFinished());
    // A joined thread's kernel task may linger for a moment after the join returns.
    EXPECT_TRUE(test::waitUntil([&] {
        return threadsNamed("TolvinInputThre") == inputThreadsBefore &&
               threadsNamed("TolvinClipboard") == clipboardThreadsBefore;
    })) << threadsNamed("TolvinInputThre") << " input, " << threadsNamed("TolvinClipboard")
        << " clipboard threads";
    EXPECT_TRUE(desk.userClipboardBack());
    desk.release();

    std::ifstream in(userFile);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(content.find("Толвинка"), std::string::npos) << userFile;
}

} // namespace
} // namespace tolvin
