#include "app/compose/UiShell.h"
#include "app/ExclusionService.h"
#include "app/SingleInstanceGuard.h"
#include "dictionary/DictionaryManager.h"
#include "input/HotkeyManager.h"
#include "ui/pages/PagedSettingsWindow.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tolvin::app {
namespace {

class UiShellTest : public ::testing::Test
{
protected:
    ExclusionService exclusions;
    DictionaryManager dictionary;
    HotkeyManager hotkeys;
    SingleInstanceGuard guard{QStringLiteral("Tolvin_UiShellTest")};
    int reloads = 0;

    UiShellDeps deps()
    {
        // Counted: the last step of applying a settings change.
        return {exclusions, dictionary, hotkeys, guard, nullptr, nullptr, nullptr, {}, nullptr,
                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {}, {}, {}, {}, {}, nullptr,
                [this] { ++reloads; }};
    }
};

TEST_F(UiShellTest, HiddenStartMakesNoWindowUntilASecondStartAsksForIt)
{
    ASSERT_TRUE(guard.isPrimary());
    auto shell = buildUiShell(deps(), true);
    EXPECT_EQ(shell->settingsWindow(), nullptr);
    SingleInstanceGuard second(QStringLiteral("Tolvin_UiShellTest"));
    ASSERT_TRUE(second.sendActivate());
    QTRY_VERIFY(shell->settingsWindow() && shell->settingsWindow()->isVisible());
    ui::SettingsWindow* first = shell->settingsWindow();
    first->close();
    ASSERT_TRUE(second.sendActivate());
    QTRY_VERIFY(first->isVisible());
    EXPECT_EQ(shell->settingsWindow(), first);
    // Each close reports a settings change; the reload runs on a later turn of the loop.
    QTRY_COMPARE(reloads, 1);
    first->close();
    QTRY_COMPARE(reloads, 2);
}

TEST_F(UiShellTest, VisibleStartShowsTheWindowAndShutDownDetachesTheGuard)
{
    auto shell = buildUiShell(deps(), false);
    ASSERT_NE(shell->settingsWindow(), nullptr);
    EXPECT_TRUE(shell->settingsWindow()->isVisible());
    // The window is the one with the settings pages, not the bare frame.
    shell->settingsWindow()->showPage(ui::PagedSettingsWindow::ExclusionPage);
    EXPECT_NE(shell->settingsWindow()->page(ui::PagedSettingsWindow::ExclusionPage), nullptr);
    shell.reset();
    SingleInstanceGuard second(QStringLiteral("Tolvin_UiShellTest"));
    EXPECT_TRUE(second.sendActivate());
    QTest::qWait(50); // the request arrives and finds no shell: nothing happens
}

} // namespace
} // namespace tolvin::app
