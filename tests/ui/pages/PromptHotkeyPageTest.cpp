// The prompt library page inside the settings window, over the prompt library the running
// program's key routing reads: a hotkey recorded on the page with physical keys works at once in
// a simulated editor (the prompt goes to the loopback test service and its answer replaces the
// selection), and the old hotkey no longer does.
#include "cloud/PromptHotkeyDesk.h"

#include "dictionary/DictionaryManager.h"
#include "ui/HotkeyInputWidget.h"
#include "ui/UiTestSupport.h"
#include "ui/pages/PagedSettingsWindow.h"
#include "ui/pages/PromptLibraryTab.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <optional>

namespace tolvin {
namespace {

using ui::PagedSettingsWindow;
using ui::PromptLibraryTab;

constexpr char kPromptId[] = "5d2f7c1e-8a43-4b6e-9f10-3c7a2e9b4d51";

class PromptHotkeyPageTest : public test::PromptHotkeyDesk
{
protected:
    static void SetUpTestSuite() { test::FluentUiTest::SetUpTestSuite(); }

    void SetUp() override
    {
        PromptHotkeyDesk::SetUp();
        library.loadPrompts();
        library.upsertPrompt({kPromptId, "Вежливо", "Скажи вежливо: {{copied_text}}", "Ctrl+Alt+1",
                              "", "gpt-5-mini"});
        ASSERT_TRUE(startPromptRouting({}));

        window.emplace(nullptr, nullptr, nullptr, &library, exclusions, dictionary, nullptr,
                       hotkeyManager, nullptr, nullptr, nullptr, nullptr);
        // What the user interface shell runs, queued on the GUI thread, after every
        // settingsChanged of the settings window: the hotkeys and the prompt library are read
        // again and the prompt hotkeys rebuilt.
        QObject::connect(
            &*window, &ui::SettingsWindow::settingsChanged, &*window,
            [this] {
                hotkeys->load();
                library.loadPrompts();
                prompts->rebuild();
                CachedSettings::reload(*settings);
                ++reloads;
            },
            Qt::QueuedConnection);
    }
    void TearDown() override
    {
        settle();
        window.reset();
        PromptHotkeyDesk::TearDown();
    }
    std::size_t chatRequests() const
    {
        return service.requests(test::TestService::Route::Chat).size();
    }
    // Presses the combination with "Привет" selected and waits for what it started.
    std::u16string pressOnSelection(std::initializer_list<WORD> modifiers, WORD key)
    {
        settle();
        editor->select(u"Привет, мир", 0, 6);
        editor->copyUserClipboard();
        winsim::pressCombination(modifiers, key);
        settle();
        return editor->text();
    }

    DictionaryManager dictionary;
    std::optional<PagedSettingsWindow> window;
    int reloads = 0;
};

TEST_F(PromptHotkeyPageTest, AHotkeyRecordedOnThePageWorksAtOnceAndTheOldOneNoLonger)
{
    service.setChatAnswer([](const std::string& content) { return "Ответ на «" + content + "»"; });
    const std::u16string answered = u"Ответ на «Скажи вежливо: Привет», мир";
    EXPECT_EQ(pressOnSelection({VK_LCONTROL, VK_LMENU}, '1'), answered);
    ASSERT_EQ(chatRequests(), 1u);
    EXPECT_TRUE(test::waitUntil([this] { return editor->userClipboardIsBack(); }));

    // The user opens the prompt, clicks the hotkey field and presses the new combination.
    window->showPage(PagedSettingsWindow::PromptPage);
    auto* page = qobject_cast<PromptLibraryTab*>(window->page(PagedSettingsWindow::PromptPage));
    ASSERT_NE(page, nullptr);
    const auto& entries = page->entries();
    const auto entry = std::find_if(entries.begin(), entries.end(), [](const auto& e) {
        return e.id.toString(QUuid::WithoutBraces) == QLatin1String(kPromptId);
    });
    ASSERT_NE(entry, entries.end());
    const int row = static_cast<int>(entry - entries.begin());
    QTest::mouseClick(page->rowWidgets().at(row), Qt::LeftButton, {}, QPoint(30, 10));
    QTRY_COMPARE(page->stack()->currentIndex(), 1);
    EXPECT_EQ(page->hotkeyField()->hotkey(), QStringLiteral("Ctrl+Alt+1"));
    QTest::mouseClick(page->hotkeyField()->lineEdit(), Qt::LeftButton);
    ASSERT_TRUE(page->hotkeyField()->isCapturing());
    winsim::pressCombination({VK_LCONTROL, VK_LMENU}, '2');
    QTRY_COMPARE(page->hotkeyField()->hotkey(), QStringLiteral("Ctrl+Alt+2"));
    QPushButton* save = nullptr;
    for (QPushButton* button : page->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Сохранить"))
            save = button;
    }
    ASSERT_NE(save, nullptr);
    save->click();
    QTRY_COMPARE(reloads, 1);
    EXPECT_EQ(library.findById(kPromptId)->hotkey, "Ctrl+Alt+2");

    // The old combination starts nothing; the new one runs the prompt on the selection.
    const std::size_t sent = chatRequests();
    EXPECT_EQ(pressOnSelection({VK_LCONTROL, VK_LMENU}, '1'), u"Привет, мир");
    EXPECT_EQ(chatRequests(), sent);
    EXPECT_EQ(pressOnSelection({VK_LCONTROL, VK_LMENU}, '2'), answered);
    EXPECT_EQ(chatRequests(), sent + 1);
    EXPECT_TRUE(test::waitUntil([this] { return editor->userClipboardIsBack(); }));
}

} // namespace
} // namespace tolvin
