// The prompt library page over the real prompt library in the settings store: a hotkey edited
// on the page works at once through the prompt hotkey store, new prompts, deletion, the
// built-in prompts, previews and badges.
#include "ui/pages/PromptLibraryTab.h"

#include "PageTestSupport.h"
#include "cloud/PromptManager.h"
#include "input/HotkeyManager.h"
#include "input/PromptHotkeyStorage.h"
#include "ui/FluentComboBox.h"
#include "ui/HotkeyInputWidget.h"
#include "ui/UiTestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>

namespace tolvin {
namespace {

using ui::PromptLibraryTab;

// The page works on a real prompt library, next to the hotkey store that is built from it. The
// page does not refresh that store itself: a test that looks into the store has to call
// connectReload first, while the others see the page's writes directly in `prompts`.
class PromptLibraryTabTest : public test::FluentUiTest
{
protected:
    test::ScopedSettingsStore settings;
    PromptManager prompts;
    HotkeyManager hotkeys;
    // Holds a pointer to `prompts`, so it must stay declared after it to be destroyed first.
    PromptHotkeyStorage hotkeyStore{&prompts};

    void SetUp() override { prompts.loadPrompts(); }
    // The composition root's reload on settingsChanged.
    void connectReload(PromptLibraryTab& page)
    {
        // The library is loaded before the store is rebuilt, because the rebuild takes its entries
        // from the library; the other order would leave the old hotkeys in place. The lambda
        // captures the fixture without a context object, which holds because each page is local to
        // its test and takes the connection with it.
        QObject::connect(&page, &PromptLibraryTab::settingsChanged, [this] {
            prompts.loadPrompts();
            hotkeyStore.rebuild();
        });
    }
    bool hotkeyStoreHas(const std::string& promptId)
    {
        // The snapshot is kept in a local so that both iterators come from the same one. Only the
        // Text kind counts: a prompt that has just a speech hotkey is not found.
        const auto entries = hotkeyStore.snapshot();
        return std::any_of(entries->begin(), entries->end(), [&](const auto& entry) {
            return entry.promptId == promptId &&
                   entry.kind == PromptHotkeyStorage::Entry::Kind::Text;
        });
    }
};

TEST_F(PromptLibraryTabTest, AnEditedHotkeyWorksAtOnce)
{
    PromptLibraryTab page(prompts, hotkeys);
    connectReload(page);
    ASSERT_FALSE(page.entries().empty());
    const std::string id = page.entries()[0].id.toString(QUuid::WithoutBraces).toStdString();
    page.onEditPrompt(0);
    page.hotkeyField()->setHotkey(QStringLiteral("Ctrl+Shift+Y"));
    page.onSavePrompt();
    // No event loop runs between the save and this check, so the save, the signal and the rebuild
    // must all happen inside onSavePrompt.
    EXPECT_TRUE(hotkeyStoreHas(id));
    EXPECT_EQ(prompts.promptIdForHotkey("Ctrl+Shift+Y"), id);
    EXPECT_EQ(prompts.findByHotkey("Ctrl+Shift+Y")->id, id);

    // A second library with its own load shows that the hotkey reached the settings store and not
    // just the memory of `prompts`.
    PromptManager reread;
    reread.loadPrompts();
    EXPECT_EQ(reread.findByHotkey("Ctrl+Shift+Y")->id, id);
}

TEST_F(PromptLibraryTabTest, NewPromptsAreTrimmedAndEmptyOnesRefused)
{
    PromptLibraryTab page(prompts, hotkeys);
    QSignalSpy changed(&page, &PromptLibraryTab::settingsChanged);
    const std::size_t before = page.entries().size();
    page.onAddPrompt();
    // A new prompt starts with a prepared text of 53 characters, so the save below is refused for
    // the missing title and not for an empty text.
    EXPECT_EQ(page.textEditor()->toPlainText().size(), 53);
    EXPECT_EQ(page.modelBox()->currentIndex(), 1);
    EXPECT_TRUE(page.deleteButton()->isHidden());
    page.onSavePrompt(); // no title
    EXPECT_EQ(changed.count(), 0);
    page.titleField()->setText(QStringLiteral("  Письмо  "));
    // Only the ends are trimmed: the leading line break and blank and the trailing blanks go,
    // while the empty line between the two paragraphs stays.
    page.textEditor()->setPlainText(QStringLiteral("\n Сделай письмо:\n\n{{copied_text}}  \n"));
    page.speechHotkeyField()->setHotkey(QStringLiteral("Ctrl+Alt+M"));
    page.onSavePrompt();
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(page.entries().size(), before + 1);
    // A new prompt is added at the end of the library, and model index 1 is stored as
    // "gpt-5-mini".
    const auto stored = prompts.prompts().back();
    EXPECT_EQ(stored.title, "Письмо");
    EXPECT_EQ(stored.content, "Сделай письмо:\n\n{{copied_text}}");
    EXPECT_EQ(stored.model, "gpt-5-mini");
    EXPECT_EQ(stored.speechHotkey, "Ctrl+Alt+M");
    EXPECT_EQ(page.rowWidgets().size(), static_cast<int>(before + 1));
}

TEST_F(PromptLibraryTabTest, DeletingABuiltInShowsRestoreWhichBringsItBack)
{
    PromptLibraryTab page(prompts, hotkeys);
    // The page needs a real size and has to be shown, since the test clicks a row at a position
    // inside it.
    page.resize(550, 480);
    page.show();
    EXPECT_FALSE(page.restoreButton()->isVisibleTo(&page));
    const std::size_t count = page.entries().size();
    // A click anywhere on a row opens its editor.
    QTest::mouseClick(page.rowWidgets().at(0), Qt::LeftButton, {}, QPoint(30, 10));
    QTRY_COMPARE(page.stack()->currentIndex(), 1);
    page.onDeletePrompt();
    EXPECT_EQ(prompts.prompts().size(), count - 1);
    EXPECT_TRUE(page.restoreButton()->isVisibleTo(&page));
    // The switch back to the list is polled, as it need not be complete when the deletion returns,
    // whereas the library is already one prompt shorter.
    QTRY_COMPARE(page.stack()->currentIndex(), 0);
    page.onRestoreSeedPrompts();
    EXPECT_EQ(page.entries().size(), count);
    EXPECT_FALSE(page.restoreButton()->isVisibleTo(&page));
}

TEST_F(PromptLibraryTabTest, StoredFormsAreShownAndWrittenInTheCurrentForm)
{
    // Both prompts go in before the page is made, which reads them on construction. The first has
    // an older modifier spelling, blank text and an unknown model; the second has a known model,
    // two hotkeys and a text of 136 characters.
    prompts.upsertPrompt({"2b9f8a34-0d6c-4e0b-9a55-6ad0b6f0a001", "Старый", "   ",
                          "Control+Shift+P", "", "unknown-model"});
    prompts.upsertPrompt({"2b9f8a34-0d6c-4e0b-9a55-6ad0b6f0a002", "Оба",
                          QString(QStringLiteral("a").repeated(136)).toStdString(), "Ctrl+1",
                          "Ctrl+2", "gpt-5.1"});
    PromptLibraryTab page(prompts, hotkeys);
    const auto& entries = page.entries();
    const auto old = std::find_if(entries.begin(), entries.end(), [](const auto& e) {
        return e.title == QStringLiteral("Старый");
    });
    ASSERT_NE(old, entries.end());
    EXPECT_EQ(old->hotkey, QStringLiteral("Ctrl+Shift+P"));
    EXPECT_EQ(PromptLibraryTab::previewText(old->content), QStringLiteral("Пустой промпт"));
    // The limit is 135 characters with the ellipsis included: 135 pass whole, while 136 are cut to
    // 134 plus one ellipsis character.
    EXPECT_EQ(PromptLibraryTab::previewText(QString(135, QLatin1Char('b'))).size(), 135);
    EXPECT_EQ(PromptLibraryTab::previewText(QString(136, QLatin1Char('b'))),
              QString(134, QLatin1Char('b')) + QChar(0x2026));

    const int row = static_cast<int>(old - entries.begin());
    page.onEditPrompt(row);
    // An unknown model falls back to index 1, so saving this prompt replaces the stored name with
    // "gpt-5-mini".
    EXPECT_EQ(page.modelBox()->currentIndex(), 1);
    page.textEditor()->setPlainText(QStringLiteral("Текст"));
    page.onSavePrompt();
    const auto saved = prompts.findById("2b9f8a34-0d6c-4e0b-9a55-6ad0b6f0a001");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->hotkey, "Ctrl+Shift+P");
    EXPECT_EQ(saved->model, "gpt-5-mini");
    // Saving one prompt must not rewrite the model of another: this one keeps its own "gpt-5.1".
    EXPECT_EQ(prompts.findById("2b9f8a34-0d6c-4e0b-9a55-6ad0b6f0a002")->model, "gpt-5.1");

    // Both hotkeys: two stacked badges.
    QWidget* both = page.rowWidgets().at(row + 1);
    // The two prompts were inserted one after the other, so the one with both hotkeys sits in the
    // row after `row`, and the save has not moved either.
    EXPECT_EQ(both->findChildren<QWidget*>(QStringLiteral("badge")).size(), 2);
    EXPECT_EQ(page.rowWidgets().at(row)->findChildren<QWidget*>(QStringLiteral("badge")).size(), 1);
}

} // namespace
} // namespace tolvin
