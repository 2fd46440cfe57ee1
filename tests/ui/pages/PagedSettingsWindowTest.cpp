/*
 * Runs the paged settings window over real exclusion, dictionary and hotkey services, with null
 * for its other dependencies except where a test supplies a speech history. Pages are reached
 * through the window and cast to their concrete types, so a null cast means the section made the
 * wrong page. Changes travel outward as the window's settingsChanged signal, and inward from
 * QSettings when the window is shown again or its tabs are reloaded. Dictionary edits wait in
 * their page until the window is flushed.
 */
#include "ui/pages/PagedSettingsWindow.h"

#include "PageTestSupport.h"
#include "core/ExclusionService.h"
#include "dictionary/DictionaryManager.h"
#include "input/HotkeyManager.h"
#include "ui/SpeechHistoryModel.h"
#include "ui/SpeechHistoryPanelWidget.h"
#include "ui/UiTestSupport.h"
#include "ui/pages/DictionaryEditorTab.h"
#include "ui/pages/GeneralSettingsTab.h"
#include "ui/pages/SpeechRecognitionTab.h"

#include <QSignalSpy>

namespace tolvin {
namespace {

using ui::PagedSettingsWindow;

class PagedSettingsWindowTest : public test::FluentUiTest
{
protected:
    // Declared first, so it is in place before the services below are constructed and goes only
    // after they are destroyed.
    test::ScopedSettingsStore store;
    ExclusionService exclusions;
    DictionaryManager dictionary;
    HotkeyManager hotkeys;
};

TEST_F(PagedSettingsWindowTest, SectionsMakeTheirPagesWhichReportAndReload)
{
    PagedSettingsWindow window(nullptr, nullptr, nullptr, nullptr, exclusions, dictionary, nullptr,
                               hotkeys, nullptr, nullptr, nullptr, nullptr);
    QSignalSpy changed(&window, &ui::SettingsWindow::settingsChanged);
    window.showPage(PagedSettingsWindow::GeneralPage);
    auto* general =
        qobject_cast<ui::GeneralSettingsTab*>(window.page(PagedSettingsWindow::GeneralPage));
    ASSERT_NE(general, nullptr);
    test::clickToggle(general->row("translationEnabled"));
    // The count is read with no event loop run after the click, so the page must report this
    // toggle synchronously and exactly once.
    EXPECT_EQ(changed.count(), 1);

    // A change made outside (the tray) shows when the window is shown again.
    QSettings().setValue(QStringLiteral("translationEnabled"), true);
    window.showAndActivate();
    EXPECT_TRUE(ui::isOn(general->row("translationEnabled")));

    window.showPage(PagedSettingsWindow::DictionaryPage);
    EXPECT_NE(
        qobject_cast<ui::DictionaryEditorTab*>(window.page(PagedSettingsWindow::DictionaryPage)),
        nullptr);
}

// Before an update installs (the process then ends without its shut-down) the dictionary edits
// the page still holds back are written.
TEST_F(PagedSettingsWindowTest, PendingEditsAreWrittenWhenTheWindowIsFlushed)
{
    dictionary.load();
    PagedSettingsWindow window(nullptr, nullptr, nullptr, nullptr, exclusions, dictionary, nullptr,
                               hotkeys, nullptr, nullptr, nullptr, nullptr);
    window.flushPendingEdits(); // no dictionary page yet: nothing to write
    window.showPage(PagedSettingsWindow::DictionaryPage);
    auto* page =
        qobject_cast<ui::DictionaryEditorTab*>(window.page(PagedSettingsWindow::DictionaryPage));
    ASSERT_NE(page, nullptr);
    page->addWord(QStringLiteral("flushed"));
    EXPECT_TRUE(page->isDirty());
    window.flushPendingEdits();
    EXPECT_FALSE(page->isDirty());
    // The dictionary is read again before the lookup, so that the word has to come from what the
    // flush wrote.
    dictionary.reload();
    EXPECT_TRUE(dictionary.containsWord("flushed"));
}

// A fixed history of one record, enough to prove that the panel is filled from the store it is
// given. Both removals report failure and change nothing.
class OneRecordHistory : public ui::IHistoryStore
{
public:
    std::vector<ui::HistoryRecord> load() const override
    {
        ui::HistoryRecord record;
        record.id = "r";
        record.processedText = "Текст";
        return {record};
    }
    bool removeItem(const std::string&) override { return false; }
    bool clearAll() override { return false; }
};

TEST_F(PagedSettingsWindowTest, TheVoiceInputPageShowsTheHistoryAndRelaysItsSaves)
{
    OneRecordHistory history;
    PagedSettingsWindow window(nullptr, nullptr, nullptr, nullptr, exclusions, dictionary, nullptr,
                               hotkeys, nullptr, nullptr, nullptr, nullptr);
    window.setSpeechHistory(&history, nullptr);
    // The spy has to exist before the window is shown, as opening the page schedules a save. The
    // wait further down counts only a signal that arrives after it starts, so that save must be a
    // delayed one.
    QSignalSpy changed(&window, &ui::SettingsWindow::settingsChanged);
    window.showAndActivate();
    auto* page =
        qobject_cast<ui::SpeechRecognitionTab*>(window.page(PagedSettingsWindow::VoiceInputPage));
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->historyPanel(), nullptr);
    EXPECT_EQ(page->historyPanel()->model()->rowCount(), 1);
    // The page's opening save reaches the window.
    EXPECT_TRUE(changed.wait(2000));

    // Moves away from section 0 first, otherwise the jump back to the history would prove nothing.
    page->switchSection(1);
    window.showSpeechHistory();
    EXPECT_EQ(page->currentSection(), 0);
    EXPECT_TRUE(page->sectionButton(0)->isChecked());

    // A change made outside shows on reload.
    QSettings().setValue(QStringLiteral("speechConvertNumbers"), false);
    window.reloadTabs();
    EXPECT_FALSE(ui::isOn(page->numbersRow()));
}

} // namespace
} // namespace tolvin
