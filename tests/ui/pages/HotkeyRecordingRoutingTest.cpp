// The hotkey field of the settings recording on the running program's key routing: physical keys
// through winsim's keyboard hook reach the field, while no hotkey acts on them and no program
// sees them.
#include "core/ClipboardWorker.h"
#include "support/RoutedDispatcher.h"
#include "support/TestEnvironment.h"
#include "ui/HotkeyInputWidget.h"
#include "ui/UiTestSupport.h"

#include <winsim/desktop.h>

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace tolvin {
namespace {

using Requests = std::vector<std::string>;

class HotkeyRecordingRoutingTest : public test::FluentUiTest, protected test::RoutedDispatcher
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        app::startClipboardWorkerThread();
        editor = winsim::startProgram(u"C:\\Windows\\notepad.exe");
        edit = winsim::createEditControl(winsim::createWindow(editor, u"Notepad", u"Notepad"));
        winsim::setForegroundWindow(edit);
        exclusions.setActiveProgram("C:\\Windows\\notepad.exe");
        settings->speechRecognitionEnabled = true;

        DispatcherActions actions;
        actions.speechCoordinator = speech;
        ASSERT_TRUE(startRouting(actions, nullptr));
        HotkeyDef dictation;
        HotkeyDef punctuation;
        hotkeys->speechHotkeys(dictation, punctuation);
        ASSERT_EQ(dictation.toString(), "Ctrl+Space");
    }
    void TearDown() override
    {
        stopRouting();
        app::stopClipboardWorkerThread();
    }

    test::ScopedSettingsStore store;
    winsim::Program editor;
    HWND edit = nullptr;
    std::shared_ptr<test::RecordingSpeech> speech = std::make_shared<test::RecordingSpeech>();
};

TEST_F(HotkeyRecordingRoutingTest, RecordingTheDictationHotkeyStartsNoDictation)
{
    ui::HotkeyInputWidget field(hotkeyManager);
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));

    QTest::mouseClick(field.lineEdit(), Qt::LeftButton);
    ASSERT_TRUE(field.isCapturing());
    winsim::pressCombination({VK_LCONTROL}, VK_SPACE);
    QTRY_COMPARE(field.hotkey(), QStringLiteral("Ctrl+Space"));
    EXPECT_FALSE(field.isCapturing());
    EXPECT_TRUE(speech->take().empty());
    EXPECT_EQ(winsim::controlText(edit), u"");

    // Escape ends a recording without reaching the editor.
    QTest::mouseClick(field.lineEdit(), Qt::LeftButton);
    ASSERT_TRUE(field.isCapturing());
    const winsim::PressResult escape = winsim::pressKey(VK_ESCAPE);
    EXPECT_TRUE(escape.downSwallowed);
    QTRY_VERIFY(!field.isCapturing());
    EXPECT_EQ(field.hotkey(), QStringLiteral("Ctrl+Space"));

    // The field is idle: the same keys start a dictation again.
    winsim::pressCombination({VK_LCONTROL}, VK_SPACE);
    const Requests requests = speech->take();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), "start");
}

} // namespace
} // namespace tolvin
