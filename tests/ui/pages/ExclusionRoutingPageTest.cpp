// The exclusion page over the running programs of the simulated desktop and the key routing of
// the running program: a program picked on the page is excluded from the next key on.
#include "PageTestSupport.h"
#include "core/ClipboardWorker.h"
#include "platform/windows/WinFocusMonitor.h"
#include "platform/windows/WinProcessEnumerator.h"
#include "support/RoutedDispatcher.h"
#include "typing/CaseSwitchProcessor.h"
#include "ui/UiTestSupport.h"
#include "ui/pages/ExclusionListTab.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

namespace tolvin {
namespace {

constexpr char16_t kEditorPath[] = u"C:\\Program Files\\Editor\\editor.exe";

class ExclusionRoutingPageTest : public test::FluentUiTest, protected test::RoutedDispatcher
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        app::startClipboardWorkerThread();
        editor = winsim::startProgram(kEditorPath);
        edit = winsim::createEditControl(winsim::createWindow(editor, u"Editor", u"Editor"));
        winsim::setForegroundWindow(edit);
        // What the program's focus-change handler does when the editor comes to the front.
        exclusions.setActiveProgram(focus.foregroundProcessPath());

        DispatcherActions actions;
        actions.caseSwitchProcessor = std::make_shared<CaseSwitchProcessor>(clipboard, nullptr);
        ASSERT_TRUE(startRouting(actions, nullptr));
    }
    void TearDown() override
    {
        settle();
        stopRouting();
        app::stopClipboardWorkerThread();
    }
    void settle()
    {
        ASSERT_TRUE(test::waitUntil([this] { return !lifecycle.isHotkeyInProgress(); }, 20000));
        winsim::waitForInputIdle();
    }
    // Selects all of `text` and presses the case-switch hotkey; whether the hook swallowed Z.
    bool caseSwitch(std::u16string_view text)
    {
        settle();
        winsim::setControlText(edit, text);
        winsim::setSelection(edit, 0, text.size());
        winsim::keyDown(VK_LSHIFT);
        winsim::keyDown(VK_LCONTROL);
        const bool swallowed = winsim::keyDown('Z');
        winsim::keyUp('Z');
        winsim::keyUp(VK_LCONTROL);
        winsim::keyUp(VK_LSHIFT);
        settle();
        return swallowed;
    }

    test::ScopedSettingsStore store;
    test::ScopedAppDataDir dataDir;
    WinProcessEnumerator programs;
    WinFocusMonitor focus;
    winsim::Program editor;
    HWND edit = nullptr;
};

TEST_F(ExclusionRoutingPageTest, AProgramPickedFromTheRunningOnesIsExcludedFromTheNextKey)
{
    EXPECT_TRUE(caseSwitch(u"hello"));
    EXPECT_EQ(winsim::controlText(edit), u"HELLO");

    ui::ExclusionListTab page(exclusions, &programs, nullptr);
    int opened = 0;
    test::pickProgramInNextSelector(QString::fromStdU16String(kEditorPath), &opened);
    QTest::mouseClick(page.addButton(), Qt::LeftButton);
    ASSERT_EQ(opened, 1);
    ASSERT_EQ(page.rows().size(), 1u);

    // The hotkey now reaches the editor untouched.
    EXPECT_FALSE(caseSwitch(u"hello"));
    EXPECT_EQ(winsim::controlText(edit), u"hello");

    // Its hotkey switch turned off on the page: the hotkey works there again.
    QTest::mouseClick(page.flagButtons(0).at(4), Qt::LeftButton);
    EXPECT_TRUE(caseSwitch(u"hello"));
    EXPECT_EQ(winsim::controlText(edit), u"HELLO");
}

} // namespace
} // namespace tolvin
