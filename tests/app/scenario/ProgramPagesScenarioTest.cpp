// The settings window of the running program, driven through its pages' own widgets as the user
// clicks and types them: a switch reaches the typing in the simulated editor, an edit made just
// before quitting from the tray is on disk after the shut-down, and the tray's recent dictations
// show what was dictated in the program.
#include "app/scenario/ProgramDesk.h"

#include "core/CachedSettings.h"
#include "app/UiShell.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/SymbolReplacementStore.h"
#include "support/TestEnvironment.h"
#include "ui/FluentCard.h"
#include "ui/FluentSidebar.h"
#include "ui/FluentToggle.h"
#include "ui/TrayIcon.h"
#include "ui/pages/DictionaryEditorTab.h"
#include "ui/pages/GeneralSettingsTab.h"
#include "ui/pages/PageSupport.h"
#include "ui/pages/PagedSettingsWindow.h"
#include "ui/pages/PromptLibraryTab.h"
#include "ui/pages/ReplacementTextFields.h"
#include "ui/pages/SymbolReplacementTab.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace tolvin {
namespace {

using test::ProgramDesk;
using Route = test::TestService::Route;
using Page = ui::PagedSettingsWindow::Page;

// Types `text` into the focused field key by key (QTest::keyClicks takes ASCII only).
void typeInto(QWidget* field, const QString& text)
{
    field->setFocus();
    for (const QChar ch : text) {
        QTest::sendKeyEvent(QTest::Press, field, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, field, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

class ProgramPagesScenarioTest : public ::testing::Test
{
protected:
    void start()
    {
        desk.start();
        ASSERT_TRUE(
            test::waitUntil([this] { return desk.program().startupWorkerFinished(); }, 30000));
    }
    bool screenBecomes(std::u16string_view text, int timeoutMs = 10000)
    {
        return test::waitUntil([&] { return desk.screen() == text; }, timeoutMs);
    }
    // The window as the tray's "settings" opens it, visible.
    ui::PagedSettingsWindow* openSettingsFromTheTray()
    {
        Q_EMIT desk.program().trayIcon().settingsRequested();
        auto* window =
            dynamic_cast<ui::PagedSettingsWindow*>(desk.program().uiShell().settingsWindow());
        if (!window || !test::waitUntil([window] { return window->isVisible(); }))
            return nullptr;
        return window;
    }
    // Clicks the page's section in the sidebar and returns the page.
    template <typename Tab> static Tab* goTo(ui::PagedSettingsWindow& window, Page page)
    {
        QTest::mouseClick(window.sidebar()->buttons().at(page), Qt::LeftButton);
        return qobject_cast<Tab*>(window.page(page));
    }
    // Closes the window and waits until the typing services see the editor as the focus again.
    bool backToTheEditor(ui::PagedSettingsWindow& window)
    {
        window.close();
        return test::waitUntil(
            [this] { return !desk.program().cachedSettings().settingsWindowFocused.load(); });
    }

    // Whether the settings store's replacement table has `symbol` → `replacement`.
    static bool storesReplacement(const std::string& symbol, const std::string& replacement)
    {
        SymbolReplacementStore stored;
        stored.load();
        for (const SymbolReplacement& entry : stored.entries()) {
            if (entry.symbol == symbol && entry.replacement == replacement)
                return true;
        }
        return false;
    }

    test::ScopedSettingsStore store;
    test::ScopedAppDataDir data;
    ProgramDesk desk;
};

// The list-continuation switch of the General page, clicked off and on again: each click is
// saved and reaches the running typing services, which then leave "- milk" + Enter alone or
// continue the list.
TEST_F(ProgramPagesScenarioTest, ListContinuationSwitchOnTheGeneralPageReachesTheEditor)
{
    start();
    struct Case
    {
        bool on;
        std::u16string shown;
    };
    const Case cases[] = {{false, u"- milk\r\n"}, {true, u"- milk\r\n- "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.on);
        ui::PagedSettingsWindow* window = openSettingsFromTheTray();
        ASSERT_NE(window, nullptr);
        auto* general = goTo<ui::GeneralSettingsTab>(*window, Page::GeneralPage);
        ASSERT_NE(general, nullptr);
        ui::FluentToggle* toggle = ui::toggleOf(general->row("listContinuationEnabled"));
        ASSERT_NE(toggle, nullptr);
        ASSERT_NE(toggle->isChecked(), c.on);
        QTest::mouseClick(toggle, Qt::LeftButton);
        EXPECT_EQ(toggle->isChecked(), c.on);
        EXPECT_EQ(QSettings().value(QStringLiteral("listContinuationEnabled")).toBool(), c.on);
        ASSERT_TRUE(test::waitUntil([&] {
            return desk.program().cachedSettings().listContinuationEnabled.load() == c.on;
        }));
        ASSERT_TRUE(backToTheEditor(*window));

        desk.newDocument();
        desk.setLayout(KeyboardLayout::English);
        winsim::pressKeys("- milk");
        winsim::pressKey(VK_RETURN);
        EXPECT_TRUE(screenBecomes(c.shown)) << desk.screenUtf8();
    }
}

// A symbol replacement added on its page works in the editor at once; a word added on the
// dictionary page, whose save waits for a pause in the editing, is on disk when the user quits
// from the tray right after adding it; the replacement is in the settings store after the quit.
TEST_F(ProgramPagesScenarioTest, PageEditsReachTheEditorAndAreSavedWhenQuittingRightAfter)
{
    start();
    ui::PagedSettingsWindow* window = openSettingsFromTheTray();
    ASSERT_NE(window, nullptr);

    // The replacement: "+ add", the row's trigger, then the detailed editor's text.
    auto* symbols = goTo<ui::SymbolReplacementTab>(*window, Page::SymbolReplacementPage);
    ASSERT_NE(symbols, nullptr);
    QPushButton* add = nullptr;
    for (QPushButton* button : symbols->actionCard()->findChildren<QPushButton*>()) {
        if (button->text().contains(QStringLiteral("Добавить")))
            add = button;
    }
    ASSERT_NE(add, nullptr);
    const std::size_t entriesBefore = symbols->entries().size();
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_EQ(symbols->entries().size(), entriesBefore + 1);
    QWidget* row = symbols->rowWidgets().last();
    auto* trigger = row->findChild<QLineEdit*>();
    ASSERT_NE(trigger, nullptr);
    typeInto(trigger, QStringLiteral("zzq"));
    QPushButton* openEditor = nullptr;
    for (QPushButton* button : row->findChildren<QPushButton*>()) {
        if (button->toolTip() == QStringLiteral("Открыть подробный редактор"))
            openEditor = button;
    }
    ASSERT_NE(openEditor, nullptr);
    QTest::mouseClick(openEditor, Qt::LeftButton);
    ASSERT_EQ(symbols->editingId(), symbols->entries().back().id);
    typeInto(symbols->replacementEditor(), QStringLiteral("Толвин"));
    EXPECT_TRUE(storesReplacement("zzq", "Толвин"));
    // The window's change reaches the services through the event loop (queued).
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(backToTheEditor(*window));
    desk.newDocument();
    desk.setLayout(KeyboardLayout::English);
    winsim::pressKeys("zzq ok");
    EXPECT_TRUE(screenBecomes(u"Толвин ok")) << desk.screenUtf8();

    // The word: typed into the add field and added with the button; the delayed save has not
    // run when the quit comes.
    window = openSettingsFromTheTray();
    ASSERT_NE(window, nullptr);
    auto* dictionary = goTo<ui::DictionaryEditorTab>(*window, Page::DictionaryPage);
    ASSERT_NE(dictionary, nullptr);
    const std::filesystem::path userFile = desk.program().dictionaries().userDictionaryPath();
    typeInto(dictionary->addField(), QStringLiteral("Толвинтест"));
    QTest::mouseClick(dictionary->addButton(), Qt::LeftButton);
    ASSERT_TRUE(dictionary->words().contains(QStringLiteral("Толвинтест")));
    ASSERT_TRUE(dictionary->isDirty());

    EXPECT_EQ(desk.quitFromTray(), 0);
    desk.shutdown();
    desk.release();

    std::ifstream in(userFile);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    EXPECT_NE(content.find("Толвинтест"), std::string::npos) << userFile;
    EXPECT_TRUE(storesReplacement("zzq", "Толвин"));
}

// The stored prompt on Ctrl+Shift+Y rewritten on the prompt page and saved with its button: the
// hotkey in the editor then asks the service with the new text.
TEST_F(ProgramPagesScenarioTest, PromptRewrittenOnItsPageIsWhatTheHotkeyAsks)
{
    ProgramDesk::addPromptOnHotkey();
    start();
    ui::PagedSettingsWindow* window = openSettingsFromTheTray();
    ASSERT_NE(window, nullptr);
    auto* prompts = goTo<ui::PromptLibraryTab>(*window, Page::PromptPage);
    ASSERT_NE(prompts, nullptr);
    int row = -1;
    for (std::size_t i = 0; i < prompts->entries().size(); ++i) {
        if (prompts->entries()[i].title == QStringLiteral("Вежливо"))
            row = static_cast<int>(i);
    }
    ASSERT_GE(row, 0);
    ASSERT_LT(row, prompts->rowWidgets().size());
    // A click on the row opens its editor.
    QTest::mouseClick(prompts->rowWidgets().at(row), Qt::LeftButton, {}, QPoint(30, 10));
    ASSERT_TRUE(test::waitUntil([prompts] { return prompts->stack()->currentIndex() == 1; }));
    QTextEdit* text = prompts->textEditor();
    text->setFocus();
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    typeInto(text, QStringLiteral("Скажи коротко: {{copied_text}}"));
    QPushButton* save = nullptr;
    for (QPushButton* button : prompts->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Сохранить"))
            save = button;
    }
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(save, Qt::LeftButton);
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(backToTheEditor(*window));

    desk.newDocument(u"дай ручку");
    winsim::setSelection(desk.edit, 0, 9);
    winsim::pressCombination({VK_LCONTROL, VK_LSHIFT}, 'Y');
    EXPECT_TRUE(screenBecomes(u"Answer: Скажи коротко: дай ручку", 30000)) << desk.screenUtf8();
    EXPECT_EQ(desk.service.count(Route::Chat), 1);
}

// The tray's recent dictations read the history the settings window shows once the window was
// made: a dictation made afterwards is in the menu, and choosing it copies its text.
TEST_F(ProgramPagesScenarioTest, TrayMenuShowsADictationMadeAfterTheWindowWasOpened)
{
    if (!desk.dictationAvailable())
        GTEST_FAIL() << "synthetic speech model, sherpa-onnx runtime or espeak-ng missing";
    start();
    ui::PagedSettingsWindow* window = openSettingsFromTheTray();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(backToTheEditor(*window));
    desk.newDocument();
    ASSERT_TRUE(desk.dictate());
    ASSERT_EQ(desk.screen(), ProgramDesk::dictatedText());

    const QString dictated = QString::fromStdU16String(ProgramDesk::dictatedText());
    ui::TrayIcon& tray = desk.program().trayIcon();
    QAction* entry = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        tray.buildMenu();
        entry = nullptr;
        for (QAction* action : tray.menu()->actions()) {
            if (action->toolTip() == dictated)
                entry = action;
        }
        return entry != nullptr;
    }));
    entry->trigger();
    EXPECT_TRUE(test::waitUntil([] {
        return winsim::clipboardText() ==
               std::optional<std::u16string>(ProgramDesk::dictatedText());
    })) << winsim::toUtf8(winsim::clipboardText().value_or(u""));
}

} // namespace
} // namespace tolvin
