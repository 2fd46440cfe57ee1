/*
 * Checks the popup parts of the interface kit, namely the combo box list, its shadow and the
 * tooltip, together with the sidebar. The popups are animated, so the tests look at the state
 * right after a call, then poll until the animation has ended and check the final geometry. The
 * chevron cache and the tooltip instance are shared by the whole process, so tests must allow for
 * earlier use and leave the tooltip hidden.
 */
#include "ui/UiTestSupport.h"

#include "ui/CustomTooltip.h"
#include "ui/FluentComboBox.h"
#include "ui/FluentSidebar.h"

#include <QAbstractItemView>
#include <QGraphicsOpacityEffect>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace tolvin::ui {
namespace {

class KitPopupsTest : public test::FluentUiTest
{
};

TEST_F(KitPopupsTest, ComboBoxDrawsItsChevronOncePerRatio)
{
    // The counter covers the whole process, so only the difference counts. It may be 0 when an
    // earlier combo box has already drawn the chevron for this pixel ratio.
    const int before = FluentComboBox::chevronRenderCount();
    FluentComboBox first;
    FluentComboBox second;
    EXPECT_FALSE(first.chevron().isNull());
    EXPECT_LE(FluentComboBox::chevronRenderCount() - before, 1);
    // Equal cache keys mean that both boxes share the same pixmap, not just one that looks alike.
    EXPECT_EQ(first.chevron().cacheKey(), second.chevron().cacheKey());
}

TEST_F(KitPopupsTest, ComboBoxListSlidesInBelowWithAShadowAndFadesOut)
{
    QWidget window;
    window.resize(300, 200);
    auto* combo = new FluentComboBox(&window);
    combo->setStyleSheet(FluentComboBox::styleSheetText());
    combo->addItems({QStringLiteral("Один"), QStringLiteral("Два"), QStringLiteral("Три")});
    combo->move(20, 20);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    combo->showPopup();
    QWidget* container = combo->popupContainer();
    ASSERT_TRUE(container->isVisible());
    ASSERT_NE(combo->shadowWindow(), nullptr);
    EXPECT_TRUE(combo->isAnimating());
    const QSize shadowSize = combo->shadowWindow()->size();
    // The shadow reaches 18 pixels past the list on each side: a 260x90 list would get a 296x126
    // shadow window. The position check further down uses the same 18.
    EXPECT_EQ(shadowSize, container->size() + QSize(36, 36));
    const int boxBottom = combo->mapToGlobal(QPoint(0, 0)).y() + combo->height();
    // The list is still sliding until now, so its final place, 4 pixels below the box, can only be
    // checked after this wait.
    QTRY_VERIFY(!combo->isAnimating());
    EXPECT_EQ(container->y(), boxBottom + 4);
    // The opacity effect serves the fade alone and must be gone once the list is fully shown.
    EXPECT_EQ(container->graphicsEffect(), nullptr);
    EXPECT_EQ(combo->shadowWindow()->pos(), container->pos() - QPoint(18, 18));

    combo->hidePopup();
    // The list stays open while it fades.
    EXPECT_TRUE(container->isVisible());
    EXPECT_TRUE(combo->isAnimating());
    QTRY_VERIFY(!container->isVisible());
    EXPECT_FALSE(combo->shadowWindow()->isVisible());
}

TEST_F(KitPopupsTest, ClosingWhileFadingInFadesOutFromTheOpacityReached)
{
    QWidget window;
    auto* combo = new FluentComboBox(&window);
    combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    combo->showPopup();
    QWidget* container = combo->popupContainer();
    // Long enough for the fade to begin, short enough that it is normally not yet finished.
    QTest::qWait(40);
    // On a slow machine the fade may be over already; then it fades out from full opacity.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(container->graphicsEffect());
    const qreal reached = effect ? effect->opacity() : 1.0;
    combo->hidePopup();
    // Looked up again because the effect may have been replaced, and the old pointer could then
    // dangle.
    effect = qobject_cast<QGraphicsOpacityEffect*>(container->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    // No events run between closing and this line, so the fade-out cannot have advanced; a jump to
    // full opacity would show here.
    EXPECT_DOUBLE_EQ(effect->opacity(), reached);
    // Opening again while it fades out keeps it open.
    combo->showPopup();
    // Once everything has settled the list must still be there, so the end of the abandoned
    // fade-out may not hide it.
    QTRY_VERIFY(!combo->isAnimating());
    EXPECT_TRUE(container->isVisible());
    combo->hidePopup();
    QTRY_VERIFY(!container->isVisible());
}

TEST_F(KitPopupsTest, EmptyComboBoxOpensNoShadow)
{
    QWidget window;
    auto* combo = new FluentComboBox(&window);
    window.show();
    combo->showPopup();
    // With no items there is nothing to drop down, so the shadow window is not even created.
    EXPECT_EQ(combo->shadowWindow(), nullptr);
    EXPECT_FALSE(combo->isAnimating());
}

TEST_F(KitPopupsTest, PopupShadowHasAHoleWhereTheContentGoes)
{
    const QPixmap shadow = renderPopupShadow(QSize(100, 60), 8, 12, 4.0, colors::shadow);
    // The margin is 18 on each side: 100 + 36 = 136 and 60 + 36 = 96. The content therefore starts
    // at (18, 18) and its centre is (68, 48), which is probed next.
    EXPECT_EQ(shadow.size(), QSize(136, 96));
    const QImage image = shadow.toImage();
    EXPECT_EQ(qAlpha(image.pixel(68, 48)), 0);
    // Below the content the shadow shows.
    EXPECT_GT(qAlpha(image.pixel(68, 18 + 60 + 3)), 0);
}

TEST_F(KitPopupsTest, TooltipWaitsThenMovesAtOnceAndFades)
{
    CustomTooltip* tip = CustomTooltip::instance();
    EXPECT_EQ(tip, CustomTooltip::instance());
    // A tooltip that took the focus would pull it away from the control it describes.
    EXPECT_TRUE(tip->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(tip->testAttribute(Qt::WA_ShowWithoutActivating));

    // Leaving before 400 ms shows nothing.
    tip->showText(QStringLiteral("Копировать"), QPoint(100, 100));
    EXPECT_TRUE(tip->isWaiting());
    tip->hideText();
    EXPECT_FALSE(tip->isWaiting());
    // Waits past the 400 ms delay, so a timer that was not cancelled would have shown the tooltip
    // by now.
    QTest::qWait(450);
    EXPECT_FALSE(tip->isVisible());

    tip->showText(QStringLiteral("Копировать"), QPoint(100, 100));
    QTRY_VERIFY(tip->isShown());
    EXPECT_TRUE(tip->isVisible());
    // The tooltip sits 4 pixels below the anchor and is centred on it, hence 104 here and 54 for
    // the second anchor.
    EXPECT_EQ(tip->y(), 104);
    EXPECT_EQ(tip->x(), 100 - tip->width() / 2);
    EXPECT_EQ(tip->windowOpacity(), 1.0);

    // The next button within the fade: new text at once, full opacity, new anchor.
    tip->hideText();
    // The shown state ends at once, while the window itself stays visible until the fade is over.
    EXPECT_FALSE(tip->isShown());
    tip->showText(QStringLiteral("Удалить"), QPoint(300, 50));
    EXPECT_TRUE(tip->isShown());
    EXPECT_EQ(tip->shownText(), QStringLiteral("Удалить"));
    EXPECT_EQ(tip->windowOpacity(), 1.0);
    EXPECT_EQ(tip->y(), 54);

    tip->hideText();
    QTRY_VERIFY(!tip->isVisible());
    EXPECT_EQ(QApplication::focusWidget() == tip, false);

    // This path skips the delay, so the width can be read straight away. With an empty text only
    // the 16 pixels around it remain.
    tip->prepareImmediate(QString(), QPoint(10, 10));
    tip->showNow();
    EXPECT_EQ(tip->width(), 16);
    tip->hideText();
    QTRY_VERIFY(!tip->isVisible());
}

TEST_F(KitPopupsTest, SidebarMarksTheCurrentSectionAndReportsEveryClick)
{
    FluentSidebar sidebar;
    // The last argument is the section's own index, not its place in the list: the third button
    // stands for 4, and that is the value the signal carries.
    sidebar.addSection(QStringLiteral("Голосовой ввод"), QStringLiteral(":/icons/sidebar/mic.svg"),
                       0);
    sidebar.addSection(QStringLiteral("Общие"), QStringLiteral(":/icons/sidebar/Home.svg"), 1);
    sidebar.addSection(QStringLiteral("Словарь"), QStringLiteral(":/icons/sidebar/Book.svg"), 4);
    sidebar.resize(200, 300);
    sidebar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sidebar));
    EXPECT_EQ(sidebar.width(), 200);
    const auto buttons = sidebar.buttons();
    EXPECT_EQ(buttons[0]->styleSheet(), FluentSidebar::currentStyleSheet());
    EXPECT_EQ(buttons[1]->styleSheet(), FluentSidebar::otherStyleSheet());
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("  Голосовой ввод"));
    EXPECT_EQ(buttons[0]->height(), 34);

    QSignalSpy changed(&sidebar, &FluentSidebar::sectionChanged);
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    EXPECT_EQ(sidebar.currentIndex(), 4);
    EXPECT_EQ(buttons[2]->styleSheet(), FluentSidebar::currentStyleSheet());
    EXPECT_EQ(buttons[0]->styleSheet(), FluentSidebar::otherStyleSheet());
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    // The second click hit the section that was already current and is reported all the same.
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed.at(1).at(0).toInt(), 4);

    // Keyboard: focus moves with Tab, Space chooses.
    buttons[0]->setFocus();
    QTest::keyClick(buttons[0], Qt::Key_Tab);
    EXPECT_TRUE(buttons[1]->hasFocus());
    QTest::keyClick(buttons[1], Qt::Key_Space);
    EXPECT_EQ(sidebar.currentIndex(), 1);
    EXPECT_EQ(changed.last().at(0).toInt(), 1);

    // No section has index 9, so no button stays marked. A change made from code sends no signal
    // either, and the count remains at the two clicks and the Space key.
    sidebar.setCurrentIndex(9);
    for (QPushButton* b : buttons)
        EXPECT_EQ(b->styleSheet(), FluentSidebar::otherStyleSheet());
    EXPECT_EQ(changed.size(), 3);

    // Background: the window colour when active.
    EXPECT_EQ(sidebar.palette().color(QPalette::Active, QPalette::Window), QColor(239, 244, 249));
    // The sidebar sets its own colour for the active group only; the inactive one has to follow
    // the application.
    EXPECT_EQ(sidebar.palette().color(QPalette::Inactive, QPalette::Window),
              QApplication::palette().color(QPalette::Inactive, QPalette::Window));
}

} // namespace
} // namespace tolvin::ui
