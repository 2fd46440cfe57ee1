#include "ui/pages/PagedSettingsWindow.h"

#include "PageTestSupport.h"
#include "app/ExclusionService.h"
#include "dictionary/DictionaryManager.h"
#include "input/HotkeyManager.h"
#include "ui/UiTestSupport.h"
#include "ui/pages/DictionaryEditorTab.h"
#include "ui/pages/GeneralSettingsTab.h"

#include <QSignalSpy>

namespace tolvin {
namespace {

using ui::PagedSettingsWindow;

class PagedSettingsWindowTest : public test::FluentUiTest
{
protected:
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

} // namespace
} // namespace tolvin
