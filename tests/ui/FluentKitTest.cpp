/*
 * Checks the toggle, card, progress bar, scroll bar and icon button by their reported values and
 * by pixels of their grabbed images. Hover is produced by sending enter and leave events directly
 * to a widget. Animated values are either read straight after an event, to see where a movement
 * starts, or polled with QTRY_COMPARE, which keeps the event loop running until the movement ends.
 */
#include "ui/UiTestSupport.h"

#include "ui/AnimatedIconButton.h"
#include "ui/FluentCard.h"
#include "ui/FluentProgressBar.h"
#include "ui/FluentScrollBar.h"
#include "ui/FluentToggle.h"

#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

namespace tolvin::ui {
namespace {

using test::FluentUiTest;
using test::grabImage;

class FluentKitTest : public FluentUiTest
{
};

TEST_F(FluentKitTest, ToggleIsFortyByTwentyAndJumpsWhenSetInCode)
{
    FluentToggle toggle;
    EXPECT_EQ(toggle.size(), QSize(40, 20));
    EXPECT_EQ(toggle.sizeHint(), QSize(40, 20));
    EXPECT_TRUE(toggle.isCheckable());
    EXPECT_EQ(toggle.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(toggle.knobPosition(), 0.0);
    // The position is read with no event loop in between, so a change made in code has to take
    // effect at once and not through an animation.
    toggle.setChecked(true);
    EXPECT_EQ(toggle.knobPosition(), 1.0);
    toggle.setChecked(false);
    EXPECT_EQ(toggle.knobPosition(), 0.0);
}

TEST_F(FluentKitTest, ToggleClickGlidesAndASecondClickReversesFromWhereTheKnobIs)
{
    FluentToggle toggle;
    toggle.show();
    QSignalSpy toggled(&toggle, &FluentToggle::toggled);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle.isChecked());
    ASSERT_EQ(toggled.size(), 1);
    EXPECT_TRUE(toggled.at(0).at(0).toBool());
    // Right after the click the knob has not arrived yet.
    EXPECT_LT(toggle.knobPosition(), 1.0);
    // qWait runs the event loop, so the glide advances before its position is taken as the point
    // of reversal.
    QTest::qWait(30);
    const double midway = toggle.knobPosition();
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_FALSE(toggle.isChecked());
    // The reverse glide starts where the knob was.
    EXPECT_DOUBLE_EQ(toggle.knobPosition(), midway);
    QTRY_COMPARE(toggle.knobPosition(), 0.0);

    // The space bar takes the same animated path as a click.
    QTest::keyClick(&toggle, Qt::Key_Space);
    EXPECT_TRUE(toggle.isChecked());
    QTRY_COMPARE(toggle.knobPosition(), 1.0);
}

TEST_F(FluentKitTest, TogglePaintsTrackByStateAndHover)
{
    FluentToggle toggle;
    toggle.show();
    toggle.setChecked(true);
    QImage image = grabImage(&toggle);
    // With the toggle on, the knob is at the right, so x = 4 samples the track.
    EXPECT_EQ(image.pixelColor(4, 10).rgb(), QColor(0, 103, 192).rgb());
    QTest::mouseMove(&toggle, QPoint(20, 10));
    // Sent by hand so that the hover state does not depend on the window system delivering an
    // enter event for the simulated pointer.
    QEnterEvent enter(QPointF(20, 10), QPointF(20, 10), QPointF(20, 10));
    QApplication::sendEvent(&toggle, &enter);
    EXPECT_TRUE(toggle.isHovered());
    image = grabImage(&toggle);
    EXPECT_EQ(image.pixelColor(4, 10).rgb(), QColor(0, 91, 170).rgb());
    // The knob on the right is white when on.
    EXPECT_EQ(image.pixelColor(30, 10).rgb(), QColor(Qt::white).rgb());
    toggle.setChecked(false);
    image = grabImage(&toggle);
    // Switched off, the knob has jumped to the left, so x = 9 samples the grey knob and not the
    // track.
    EXPECT_EQ(image.pixelColor(9, 10).rgb(), QColor(92, 100, 107).rgb());
}

// A card with a header and three rows. The row pointers are kept because the card looks up
// dividers and visibility by row widget.
struct CardFixture
{
    FluentCard card{QStringLiteral("Заголовок"), QStringLiteral("Описание")};
    QLabel* rows[3];
    CardFixture()
    {
        for (int i = 0; i < 3; ++i) {
            rows[i] = new QLabel(QStringLiteral("row %1").arg(i));
            card.addRow(rows[i]);
        }
    }
    // isHidden() reads the divider's own flag, so the answer does not depend on whether the card
    // itself is on screen.
    bool dividerShown(int i) const { return !card.dividerAfter(rows[i])->isHidden(); }
};

TEST_F(FluentKitTest, CardDividersFollowVisibleRowsOnly)
{
    CardFixture f;
    f.card.show();
    EXPECT_TRUE(f.dividerShown(0));
    EXPECT_TRUE(f.dividerShown(1));
    // A divider separates a row from the next visible one, so the last visible row has none.
    EXPECT_FALSE(f.dividerShown(2));

    f.card.setRowVisible(f.rows[2], false);
    EXPECT_TRUE(f.dividerShown(0));
    // With row 2 hidden, row 1 becomes the last visible row and loses its divider.
    EXPECT_FALSE(f.dividerShown(1));
    f.card.setRowVisible(f.rows[2], true);
    EXPECT_TRUE(f.dividerShown(0));
    EXPECT_TRUE(f.dividerShown(1));

    // A null row is ignored: the card keeps its rows and dividers as they were.
    f.card.addRow(nullptr);
    EXPECT_TRUE(f.dividerShown(1));
    EXPECT_EQ(f.card.titleLabel()->text(), QStringLiteral("Заголовок"));
    EXPECT_EQ(f.card.titleLabel()->font().weight(), 600);
    EXPECT_EQ(f.card.descriptionLabel()->palette().color(QPalette::WindowText), QColor(96, 96, 96));
}

TEST_F(FluentKitTest, CardSuppressedDividerAndNoHeaderWithoutTitle)
{
    // An empty title drops the whole header, even though a description was given.
    FluentCard card(QString(), QStringLiteral("ignored"));
    EXPECT_EQ(card.titleLabel(), nullptr);
    EXPECT_EQ(card.descriptionLabel(), nullptr);
    auto* first = new QLabel(QStringLiteral("a"));
    auto* second = new QLabel(QStringLiteral("b"));
    card.addRow(first);
    card.addRow(second);
    card.suppressDividerAfter(first);
    // This divider would show between the two rows but was suppressed; the second one is hidden
    // because its row is the last.
    EXPECT_TRUE(card.dividerAfter(first)->isHidden());
    EXPECT_TRUE(card.dividerAfter(second)->isHidden());
}

TEST_F(FluentKitTest, ProgressBarClampsAndPaintsItsFill)
{
    FluentProgressBar bar;
    bar.resize(100, 4);
    EXPECT_EQ(bar.sizeHint(), QSize(200, 4));
    EXPECT_EQ(bar.minimumSizeHint(), QSize(40, 4));
    // Values are limited to 0 to 1: -0.2 becomes 0.0 and 1.7 becomes 1.0.
    bar.setValue(-0.2);
    EXPECT_EQ(bar.value(), 0.0);
    QImage image = grabImage(&bar);
    // At value 0 the middle pixel shows just the faint track, with alpha 20 of 255.
    EXPECT_EQ(image.pixelColor(50, 2).alpha(), 20);
    bar.setValue(1.7);
    EXPECT_EQ(bar.value(), 1.0);
    bar.setColor(QColor(255, 0, 0));
    image = grabImage(&bar);
    // x = 95 of 100 is near the right end, so strong red there means that the fill covers the full
    // length.
    EXPECT_GT(image.pixelColor(95, 2).red(), 190);
    EXPECT_GT(image.pixelColor(95, 2).alpha(), 190);
}

TEST_F(FluentKitTest, ScrollAreasGetThinBarsThatWidenUnderThePointer)
{
    QListWidget list;
    for (int i = 0; i < 100; ++i)
        list.addItem(QStringLiteral("item %1").arg(i));
    list.resize(200, 100);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    auto* bar = qobject_cast<FluentScrollBar*>(list.verticalScrollBar());
    // A null cast would mean that the list still has an ordinary scroll bar; the test itself
    // installs none.
    ASSERT_NE(bar, nullptr);
    EXPECT_NE(qobject_cast<FluentScrollBar*>(list.horizontalScrollBar()), nullptr);
    EXPECT_EQ(bar->sizeHint().width(), 14);
    // The bar asks for a width of 14, while the thumb is drawn 3 wide at rest and grows to 8 under
    // the pointer.
    EXPECT_EQ(bar->thumbWidth(), 3.0);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(bar, &enter);
    QTRY_COMPARE(bar->thumbWidth(), 8.0);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(bar, &leave);
    QTRY_COMPARE(bar->thumbWidth(), 3.0);
}

TEST_F(FluentKitTest, EmptyRangeScrollBarPaintsNothingButStillAnimates)
{
    FluentScrollBar bar(Qt::Vertical);
    // A range of 0 to 0 means there is nothing to scroll, so every pixel must equal the first one.
    bar.setRange(0, 0);
    bar.resize(14, 100);
    const QImage image = grabImage(&bar);
    bool painted = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            painted = painted || image.pixelColor(x, y) != image.pixelColor(0, 0);
    EXPECT_FALSE(painted);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&bar, &enter);
    QTRY_COMPARE(bar.thumbWidth(), 8.0);
}

TEST_F(FluentKitTest, AnimatedIconButtonFadesToRedAndBackFromWhereItWas)
{
    AnimatedIconButton button;
    EXPECT_FALSE(button.icon().isNull());
    EXPECT_EQ(button.currentColor(), QColor(0x8C, 0x97, 0xA2));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    QTRY_COMPARE(button.currentColor(), QColor(0xE3, 0x1E, 0x32));
    // A second enter event when the button is already red must not disturb the fade that follows.
    QApplication::sendEvent(&button, &enter);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    // 60 ms into the fade the colour has left red, which gives the next enter event a distinct
    // starting colour.
    QTest::qWait(60);
    const QColor midway = button.currentColor();
    EXPECT_NE(midway, QColor(0xE3, 0x1E, 0x32));
    // Entering again starts the fade to red from the colour reached, not from grey.
    QApplication::sendEvent(&button, &enter);
    // Compared before the event loop runs again, so the animation has had no chance to move on
    // from its start colour.
    EXPECT_EQ(button.currentColor(), midway);
    QTRY_COMPARE(button.currentColor(), QColor(0xE3, 0x1E, 0x32));
}

} // namespace
} // namespace tolvin::ui
