/*
 * Builds small settings widgets one at a time, drives them with synthetic clicks or setter calls,
 * and reads the outcome from child widgets, geometry and signals. Signal spies are attached before
 * the action they watch, because a spy records nothing emitted earlier. Widgets are shown before
 * isVisible() is checked, since a child of a hidden parent reports false whatever its own state.
 * The cases share no state beyond the common fixture, so they can run in any order.
 */
#include "ui/UiTestSupport.h"

#include "input/HotkeyManager.h"
#include "ui/FluentToggle.h"
#include "ui/HotkeyInputWidget.h"
#include "ui/SettingRow.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace tolvin::ui {
namespace {

// Adds nothing to FluentUiTest; the separate type gives these cases their own suite name.
class SettingRowTest : public test::FluentUiTest
{
};

TEST_F(SettingRowTest, ToggleRowForwardsOnlyUserChanges)
{
    std::unique_ptr<SettingRow> row(
        SettingRow::createWithToggle(QStringLiteral("Звук"), QStringLiteral("Описание"), true));
    QSignalSpy toggled(row.get(), &SettingRow::toggled);
    auto* toggle = qobject_cast<FluentToggle*>(row->control());
    // The cast yields null when the factory made some other control, and the lines below
    // dereference it, so the test has to stop here rather than carry on.
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(toggle->parentWidget(), row.get());
    EXPECT_EQ(row->titleLabel()->font().weight(), 500);
    EXPECT_EQ(row->descriptionLabel()->palette().color(QPalette::WindowText), QColor(96, 96, 96));
    row->show();
    QTest::mouseClick(toggle, Qt::LeftButton);
    // Asserted before at(0) is read, because indexing an empty spy is out of range. The toggle
    // began checked, so one click turns it off and the forwarded argument is false.
    ASSERT_EQ(toggled.size(), 1);
    EXPECT_FALSE(toggled.at(0).at(0).toBool());

    // With an empty description and no control, the row creates no description label, so
    // descriptionLabel() can return null and callers have to allow for that.
    std::unique_ptr<SettingRow> bare(new SettingRow(QStringLiteral("t"), QString(), nullptr));
    EXPECT_EQ(bare->descriptionLabel(), nullptr);
}

TEST_F(SettingRowTest, HotkeyAndButtonRows)
{
    // Declared before the rows that receive it, so it is destroyed after them.
    HotkeyManager manager;
    std::unique_ptr<SettingRow> empty(
        SettingRow::createWithHotkey(QStringLiteral("a"), QString(), QString(), manager));
    auto* field = qobject_cast<HotkeyInputWidget*>(empty->control());
    ASSERT_NE(field, nullptr);
    // An unset hotkey leaves the text itself empty; the recording prompt appears purely as
    // placeholder text and cannot be mistaken for a value.
    EXPECT_TRUE(field->lineEdit()->text().isEmpty());
    EXPECT_EQ(field->lineEdit()->placeholderText(), QStringLiteral("Нажмите для записи"));

    std::unique_ptr<SettingRow> set(SettingRow::createWithHotkey(
        QStringLiteral("b"), QString(), QStringLiteral("Control+Alt+K"), manager));
    auto* setField = qobject_cast<HotkeyInputWidget*>(set->control());
    // The field shows a normalised spelling: "Control+Alt+K" goes in and "Ctrl+Alt+K" is
    // displayed.
    EXPECT_EQ(setField->lineEdit()->text(), QStringLiteral("Ctrl+Alt+K"));
    QSignalSpy hotkey(set.get(), &SettingRow::hotkeyChanged);
    // Setting the hotkey from code also emits, and the row passes it on once with the new string
    // as its argument.
    setField->setHotkey(QStringLiteral("F5"));
    ASSERT_EQ(hotkey.size(), 1);
    EXPECT_EQ(hotkey.at(0).at(0).toString(), QStringLiteral("F5"));

    std::unique_ptr<SettingRow> button(
        SettingRow::createWithButton(QStringLiteral("c"), QString(), QStringLiteral("Открыть")));
    QSignalSpy clicked(button.get(), &SettingRow::buttonClicked);
    button->show();
    QTest::mouseClick(qobject_cast<QPushButton*>(button->control()), Qt::LeftButton);
    EXPECT_EQ(clicked.size(), 1);
}

TEST_F(SettingRowTest, TitleIconIsTwoAndAHalfTimesItsHeight)
{
    SettingRow row(QStringLiteral("t"), QString(), nullptr);
    row.setTitleIcon(QStringLiteral(":/icons/sidebar/Home.svg"), 16);
    ASSERT_NE(row.titleIconLabel(), nullptr);
    EXPECT_EQ(row.titleIconLabel()->height(), 16);
    // A pixmap's size is in physical pixels; dividing by the device pixel ratio keeps the
    // comparison valid on a scaled display.
    const QSize size = row.titleIconLabel()->pixmap().deviceIndependentSize().toSize();
    // 40 is 16 * 2.5. It is an upper bound, as an icon with a narrower shape may use less, while
    // the height has to be exactly 16.
    EXPECT_LE(size.width(), 40);
    EXPECT_EQ(size.height(), 16);
    QLabel* first = row.titleIconLabel();
    // A second icon replaces the picture inside the existing label, so a pointer obtained earlier
    // stays usable.
    row.setTitleIcon(QStringLiteral(":/icons/sidebar/Book.svg"), 16);
    EXPECT_EQ(row.titleIconLabel(), first);
}

// One click and the separator visibility expected after it. sep_1 lies between segments 0 and 1,
// sep_2 between 1 and 2, so checking 1 hides both, while checking 0 hides just sep_1.
struct SegmentCase
{
    int checked;
    bool sep1Visible;
    bool sep2Visible;
};

TEST_F(SettingRowTest, SegmentedControlHidesTheSeparatorsBesideTheCheckedSegment)
{
    SegmentedControl control;
    for (const char* label : {"A", "B", "C"})
        control.addSegment(QString::fromLatin1(label));
    control.show();
    // The first segment added becomes the checked one without a call to setCurrentIndex().
    EXPECT_EQ(control.currentIndex(), 0);
    const SegmentCase cases[] = {{1, false, false}, {0, false, true}, {2, true, false}};
    for (const SegmentCase& c : cases) {
        QTest::mouseClick(control.segment(c.checked), Qt::LeftButton);
        EXPECT_EQ(control.currentIndex(), c.checked);
        EXPECT_EQ(control.findChild<QFrame*>(QStringLiteral("sep_1"))->isVisible(), c.sep1Visible);
        EXPECT_EQ(control.findChild<QFrame*>(QStringLiteral("sep_2"))->isVisible(), c.sep2Visible);
    }
    QSignalSpy changed(&control, &SegmentedControl::currentIndexChanged);
    // The loop left segment 2 checked, so this call repeats the current index and still emits.
    // Index 7 does not exist among three segments and emits nothing, which gives two signals: 2,
    // then 1.
    control.setCurrentIndex(2);
    control.setCurrentIndex(1);
    control.setCurrentIndex(7);
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 2);
    EXPECT_EQ(changed.at(1).at(0).toInt(), 1);
    control.setFontPixelSize(14);
    EXPECT_TRUE(control.segment(0)->styleSheet().contains(QStringLiteral("font-size: 14px;")));
}

TEST_F(SettingRowTest, IconButtonLooks)
{
    IconButton button;
    EXPECT_EQ(button.styleSheet(), secondaryButtonStyleSheet());
    button.setVariant(2);
    EXPECT_EQ(button.styleSheet(), dangerButtonStyleSheet());
    // An unknown variant falls back to the secondary look. Coming straight after the danger
    // variant, this shows that the old style is replaced and not merely kept.
    button.setVariant(7);
    EXPECT_EQ(button.styleSheet(), secondaryButtonStyleSheet());
    button.setVariant(3);
    EXPECT_EQ(button.styleSheet(), linkButtonStyleSheet());
    setSquareIconSize(&button, 18);
    EXPECT_EQ(button.iconSize(), QSize(18, 18));
}

TEST_F(SettingRowTest, EmptyStateActionAndIcon)
{
    EmptyState state(QStringLiteral("Пусто"), QStringLiteral("Ничего нет"));
    state.show();
    QSignalSpy action(&state, &EmptyState::actionClicked);
    // The parent is already shown, so false here means the button itself is hidden: without action
    // text there is nothing to click.
    EXPECT_FALSE(state.actionButton()->isVisible());
    EXPECT_TRUE(state.iconLabel()->text().isEmpty());
    state.setActionText(QStringLiteral("Добавить"));
    EXPECT_TRUE(state.actionButton()->isVisible());
    QTest::mouseClick(state.actionButton(), Qt::LeftButton);
    EXPECT_EQ(action.size(), 1);
    // Clearing the text takes the button away again, so its visibility follows the text in both
    // directions.
    state.setActionText(QString());
    EXPECT_FALSE(state.actionButton()->isVisible());
    QPixmap pixmap(8, 8);
    pixmap.fill(Qt::red);
    state.setIconPixmap(pixmap);
    EXPECT_TRUE(state.iconLabel()->isVisible());
    EXPECT_EQ(state.titleLabel()->font().weight(), 600);
}

TEST_F(SettingRowTest, EmptyStateDescriptionUsesTheRoomItHas)
{
    // In a 500 px card, a long description wraps at its maximum width, centred, instead of in
    // a narrow column of its own.
    EmptyState state(QStringLiteral("Нет исключенных программ"),
                     QStringLiteral("Добавьте программы, для которых нужно отключить "
                                    "принудительное переключение"));
    state.setDescriptionMaximumWidth(400);
    state.resize(500, 300);
    state.show();
    // Lets pending layout work run, so the label has its final geometry before it is read.
    QCoreApplication::processEvents();
    const QRect text = state.descriptionLabel()->geometry();
    EXPECT_EQ(text.width(), 400);
    // A 400 px label in a 500 px card starts at x = 50 and ends at 449; integer division puts its
    // centre at 249, not 250, hence the tolerance.
    EXPECT_NEAR(text.center().x(), state.width() / 2, 2);
}

TEST_F(SettingRowTest, WarningBannerIsOrange)
{
    WarningBanner banner(QStringLiteral("Внимание"));
    EXPECT_EQ(banner.textLabel()->font().pointSize(), 9);
    const QImage icon = banner.iconLabel()->pixmap().toImage();
    // The triangle's base row is drawn in the warning colour.
    const QColor pixel = icon.pixelColor(icon.width() / 2, icon.height() - 3);
    EXPECT_EQ(pixel.rgb(), QColor(255, 140, 0).rgb());
}

TEST_F(SettingRowTest, ConfirmationPopupRunsItsCallbackOnlyOnConfirm)
{
    int confirmed = 0;
    QWidget parent;
    // The QPointer turns null when the popup is deleted, which is how the test sees it destroy
    // itself. The callback captures the counter by reference, so the counter is declared first and
    // outlives the popup.
    QPointer<ConfirmationPopup> popup = ConfirmationPopup::showAt(
        &parent, QPoint(500, 300), QStringLiteral("Удалить"), [&] { ++confirmed; }, QString(),
        true);
    ASSERT_TRUE(popup);
    // With the last argument true, the popup's right side is tied to the given point and lies 16
    // px past it; its top is 16 px above, 300 - 16 = 284.
    EXPECT_EQ(popup->pos(), QPoint(500 - popup->width() + 16, 284));
    EXPECT_EQ(popup->card()->layout()->contentsMargins(), QMargins(4, 4, 4, 4));
    QTest::mouseClick(popup->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(confirmed, 1);
    // The popup is deleted some time after the click, so the check polls while events are
    // processed.
    QTRY_VERIFY(popup.isNull());

    QPointer<ConfirmationPopup> second = ConfirmationPopup::showAt(
        &parent, QPoint(500, 300), QStringLiteral("Удалить"), [&] { ++confirmed; },
        QStringLiteral("Точно?"), false);
    // With the last argument false, the popup is centred horizontally on the point instead.
    EXPECT_EQ(second->x(), 500 - second->width() / 2);
    // Closing without confirming also destroys the popup, but the counter stays at 1 from the
    // first one.
    second->close();
    QTRY_VERIFY(second.isNull());
    EXPECT_EQ(confirmed, 1);
}

} // namespace
} // namespace tolvin::ui
