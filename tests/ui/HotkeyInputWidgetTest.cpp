/*
 * Drives the hotkey recorder field from both of its sides: mouse clicks and focus events on the
 * GUI thread, key events fed straight into HotkeyManager from a second thread. A click starts
 * recording, the manager's capture callback passes the keys on, and the field ends up with a
 * hotkey text, a refusal prompt or its old value. Since the result crosses threads, many checks
 * poll with QTRY macros instead of reading once. The last test needs no fixture, because it
 * destroys the field in the middle of a recording.
 */
#include "ui/UiTestSupport.h"

#include "input/HotkeyDef.h"
#include "input/HotkeyManager.h"
#include "ui/HotkeyInputWidget.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <initializer_list>
#include <thread>
#include <vector>

namespace tolvin::ui {
namespace {

constexpr std::uint16_t kCtrl = 162; // left Control
constexpr std::uint16_t kShift = 160;
// The virtual-key code of a letter equals its upper-case ASCII code, so 'K' can be passed the same
// way below.
constexpr std::uint16_t kZ = 'Z';
constexpr std::uint16_t kEsc = 27;

// One step of what the keyboard hook reports; the modifier states are those after the step.
struct Key
{
    std::uint16_t vk;
    bool down;
    bool ctrl = false;
    bool shift = false;
};

class HotkeyInputWidgetTest : public test::FluentUiTest
{
protected:
    // The manager must stay above the field: the field takes a reference to it, and members are
    // destroyed in reverse order, so the field goes first.
    HotkeyManager manager;
    HotkeyInputWidget field{manager};

    void SetUp() override
    {
        field.show();
        field.activateWindow();
        // A fatal failure here makes GoogleTest skip the test body, so no test clicks into a
        // window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    }

    // Feeds the events to the manager from another thread, as the input thread does.
    void press(std::initializer_list<Key> keys)
    {
        std::vector<Key> list(keys);
        std::thread input([&] {
            for (const Key& k : list) {
                // The event is filled by position, with shift before ctrl and the pair given
                // twice. Key has them the other way round, so take care when adding a modifier.
                manager.handleKeyEvent({k.vk, 0, k.down, k.shift, k.ctrl, false, false, false,
                                        k.shift, k.ctrl, false, false, true});
            }
        });
        // After the join the manager has seen the whole sequence; processEvents then runs what was
        // queued for the GUI thread. Callers that depend on a result still poll for it.
        input.join();
        QCoreApplication::processEvents();
    }

    void clickField() { QTest::mouseClick(field.lineEdit(), Qt::LeftButton); }
};

TEST_F(HotkeyInputWidgetTest, RecordsCtrlShiftZThroughTheCaptureCallback)
{
    QSignalSpy changed(&field, &HotkeyInputWidget::hotkeyChanged);
    clickField();
    EXPECT_TRUE(field.isCapturing());
    EXPECT_EQ(field.lineEdit()->placeholderText(), QStringLiteral("Комбинация клавиш..."));
    EXPECT_TRUE(field.lineEdit()->styleSheet().contains(QStringLiteral("rgb(255,255,240)")));
    // The flags grow with each step: Ctrl, then Ctrl+Shift, then Z with both held. No release is
    // sent, so recording has to finish on the press of Z.
    press({{kCtrl, true, true}, {kShift, true, true, true}, {kZ, true, true, true}});
    QTRY_COMPARE(field.hotkey(), QStringLiteral("Ctrl+Shift+Z"));
    EXPECT_FALSE(field.isCapturing());
    EXPECT_EQ(field.lineEdit()->text(), QStringLiteral("Ctrl+Shift+Z"));
    EXPECT_EQ(field.lineEdit()->placeholderText(), QStringLiteral("Нажмите для записи"));
    // Asserted rather than expected, because the next line indexes into the spy.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("Ctrl+Shift+Z"));
    // The text is one the hotkey parser reads back as the same combination.
    const HotkeyDef parsed = HotkeyDef::fromString("Ctrl+Shift+Z");
    EXPECT_TRUE(parsed.valid);
    // Compared for equality, so a stray extra modifier would fail as well as a missing one.
    EXPECT_EQ(parsed.modifiers, HotkeyDef::Ctrl | HotkeyDef::Shift);
    EXPECT_EQ(parsed.virtualKey, kZ);

    // Recording the same combination again still reports it.
    clickField();
    press({{kCtrl, true, true}, {kShift, true, true, true}, {kZ, true, true, true}});
    QTRY_COMPARE(changed.size(), 2);
}

TEST_F(HotkeyInputWidgetTest, EveryKeyIsSwallowedWhileRecordingAndNoneAfterwards)
{
    // Filled on the helper threads and read here only after a join, so it needs no lock.
    std::vector<std::uint16_t> taps;
    manager.enable();
    clickField();
    // While recording the manager's own hotkeys see nothing: a lone Ctrl tap records "Ctrl".
    std::thread input([&] {
        manager.setHotkeyCallback([&](std::uint16_t key) { taps.push_back(key); });
        manager.handleKeyEvent(
            {kCtrl, 0, true, false, true, false, false, false, false, true, false, false, true});
        // The release belongs to the tap: pressing a modifier cannot end the recording, or
        // Ctrl+Shift+Z would be cut short at "Ctrl".
        manager.handleKeyEvent(
            {kCtrl, 0, false, false, false, false, false, false, false, false, false, false, true});
    });
    input.join();
    QTRY_COMPARE(field.hotkey(), QStringLiteral("Ctrl"));
    EXPECT_TRUE(taps.empty());
    // Idle again: the callback stays installed but lets keys through.
    std::thread after([&] {
        manager.handleKeyEvent(
            {kCtrl, 0, true, false, true, false, false, false, false, true, false, false, true});
        manager.handleKeyEvent(
            {kCtrl, 0, false, false, false, false, false, false, false, false, false, false, true});
    });
    after.join();
    // The events carry 162 for the left key, but the callback gets 17, the Control code that names
    // no side. A single entry also shows that press and release together count as one tap.
    EXPECT_EQ(taps, std::vector<std::uint16_t>{17});
}

TEST_F(HotkeyInputWidgetTest, TwoModifiersAloneAreRefusedAndRecordingGoesOn)
{
    clickField();
    // Ctrl and Shift go down and come up again with no other key between them. One modifier alone
    // is a valid hotkey, two are not.
    press({{kCtrl, true, true}, {kShift, true, true, true}, {kShift, false, true}, {kCtrl, false}});
    QTRY_COMPARE(field.lineEdit()->placeholderText(), QStringLiteral("Добавьте клавишу"));
    EXPECT_TRUE(field.lineEdit()->toolTip().contains(QStringLiteral("добавьте к ним клавишу")));
    EXPECT_TRUE(field.isCapturing());
    EXPECT_TRUE(field.hotkey().isEmpty());
    // There is no second click here, so the keys can only be taken by the recording that refused
    // the first attempt.
    press({{kCtrl, true, true}, {kShift, true, true, true}, {kZ, true, true, true}});
    QTRY_COMPARE(field.hotkey(), QStringLiteral("Ctrl+Shift+Z"));
}

TEST_F(HotkeyInputWidgetTest, EveryPromptFitsTheField)
{
    // However narrow the row, the field keeps room for its prompts, so none is cut off.
    QLineEdit* edit = field.lineEdit();
    // Measured with the field's own font, after the fixture has shown it. The text width plus 24
    // pixels must fit the minimum width, which holds in any layout.
    const QFontMetrics metrics(edit->font());
    for (const QString& text : {QStringLiteral("Нажмите для записи"),
                                QStringLiteral("Комбинация клавиш..."),
                                QStringLiteral("Добавьте клавишу")})
        EXPECT_LE(metrics.horizontalAdvance(text) + 24, edit->minimumWidth()) << text.toStdString();
}

TEST_F(HotkeyInputWidgetTest, EscapeAndFocusLossKeepTheOldHotkeyWithoutASignal)
{
    field.setHotkey(QStringLiteral("Alt"));
    // The spy comes after setHotkey, whose own signal would otherwise spoil the zero counts below.
    QSignalSpy changed(&field, &HotkeyInputWidget::hotkeyChanged);
    clickField();
    // Only the display is cleared while recording; the stored hotkey has to survive, as it is what
    // a cancel puts back.
    EXPECT_TRUE(field.lineEdit()->text().isEmpty());
    press({{kEsc, true}});
    QTRY_VERIFY(!field.isCapturing());
    QTRY_COMPARE(field.lineEdit()->text(), QStringLiteral("Alt"));
    EXPECT_EQ(changed.size(), 0);

    QLineEdit other;
    other.show();
    clickField();
    EXPECT_TRUE(field.isCapturing());
    // The focus loss is sent by hand, so the test does not depend on the window system moving the
    // focus. sendEvent is synchronous, which is why the checks after it do not poll.
    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(field.lineEdit(), &focusOut);
    EXPECT_FALSE(field.isCapturing());
    EXPECT_EQ(field.lineEdit()->text(), QStringLiteral("Alt"));
    EXPECT_EQ(changed.size(), 0);
}

TEST_F(HotkeyInputWidgetTest, AKeyWithoutANameIsRefusedAndRecordingGoesOn)
{
    QSignalSpy changed(&field, &HotkeyInputWidget::hotkeyChanged);
    clickField();
    // 0xFF has no entry in the key-name table.
    press({{0xFF, true}, {0xFF, false}});
    EXPECT_TRUE(field.isCapturing());
    EXPECT_EQ(changed.size(), 0);
    // The recording that refused the nameless key must still accept a proper combination.
    press({{kCtrl, true, true}, {'K', true, true}});
    QTRY_COMPARE(field.hotkey(), QStringLiteral("Ctrl+K"));
}

TEST_F(HotkeyInputWidgetTest, SetHotkeyNormalisesAndTheClearButtonAlwaysReports)
{
    QSignalSpy changed(&field, &HotkeyInputWidget::hotkeyChanged);
    field.setHotkey(QStringLiteral("Control+Shift+Z"));
    EXPECT_EQ(field.hotkey(), QStringLiteral("Ctrl+Shift+Z"));
    field.setHotkey(QStringLiteral("Control+Shift+Z"));
    EXPECT_EQ(changed.size(), 1);
    // Stored texts in another modifier order read as the recorder writes them; the same hotkey
    // in another spelling is no change.
    field.setHotkey(QStringLiteral("Shift+Ctrl+Z"));
    EXPECT_EQ(changed.size(), 1);
    field.setHotkey(QStringLiteral("shift+alt+ctrl+space"));
    EXPECT_EQ(field.lineEdit()->text(), QStringLiteral("Ctrl+Alt+Shift+Space"));
    field.setHotkey(QStringLiteral("Ctrl+Shift+Z"));
    // The count so far: one for the first text, none for its repeat or for the reordered spelling,
    // one for Space, one for the return to Z.
    EXPECT_EQ(changed.size(), 3);
    QTest::mouseClick(field.clearButton(), Qt::LeftButton);
    QTest::mouseClick(field.clearButton(), Qt::LeftButton);
    // Two clicks add two signals, although the second finds the field already empty.
    ASSERT_EQ(changed.size(), 5);
    EXPECT_TRUE(changed.at(4).at(0).toString().isEmpty());
    EXPECT_EQ(field.clearButton()->toolTip(), QStringLiteral("Очистить горячую клавишу"));
}

TEST(HotkeyInputWidgetLifetime, DestroyedFieldIsNeverCalledAgain)
{
    HotkeyManager manager;
    {
        HotkeyInputWidget field(manager);
        // Recording is still active when the scope ends, so the destructor itself has to detach
        // the field from the manager.
        field.startCapture();
    }
    // The manager answers with its own logic; nothing calls into the destroyed field.
    manager.handleKeyEvent(
        {'A', 0, true, false, false, false, false, false, false, false, false, false, true});
    // Reaching this line without a crash is the whole check.
    SUCCEED();
}

} // namespace
} // namespace tolvin::ui
