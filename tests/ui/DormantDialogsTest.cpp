/*
 * Drives the onboarding dialog and the tray setup dialog with simulated clicks and checks the
 * slide, choice and dialog result they report. Each case builds its own dialog on the shared
 * Fluent UI fixture, so no state passes between them. The engine delivery widget is only
 * constructed, to show that it starts hidden.
 */
#include "ui/UiTestSupport.h"

#include "ui/DormantDialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace tolvin::ui {
namespace {

class DormantDialogsTest : public test::FluentUiTest
{
};

TEST_F(DormantDialogsTest, OnboardingSlidesAndCompletion)
{
    OnboardingDialog dialog;
    EXPECT_EQ(dialog.size(), QSize(524, 413));
    // The dialog's own grey shows around the content card.
    dialog.show();
    const QImage image = dialog.grab().toImage();
    EXPECT_EQ(image.pixelColor(4, 4).rgb(), QColor(243, 243, 243).rgb());
    EXPECT_EQ(dialog.leftButton()->text(), QStringLiteral("Пропустить"));
    EXPECT_EQ(dialog.rightButton()->text(), QStringLiteral("Далее"));
    EXPECT_TRUE(
        dialog.contentLabel()->text().contains(QStringLiteral("Добро пожаловать в Tolvin!")));
    QSignalSpy complete(&dialog, &OnboardingDialog::onboardingComplete);
    dialog.show();
    QTest::mouseClick(dialog.rightButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.currentSlide(), 1);
    EXPECT_EQ(dialog.leftButton()->text(), QStringLiteral("Назад"));
    EXPECT_EQ(dialog.rightButton()->text(), QStringLiteral("Готово"));
    QTest::mouseClick(dialog.leftButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.currentSlide(), 0);
    // Going forward and back again must not count as finishing; only the right button on the last
    // slide does.
    EXPECT_EQ(complete.size(), 0);
    // Index 5 is past the two slides and ends up on the last one, whose right button completes the
    // dialog.
    dialog.goToSlide(5);
    EXPECT_TRUE(dialog.contentLabel()->text().contains(QStringLiteral("Горячие клавиши")));
    QTest::mouseClick(dialog.rightButton(), Qt::LeftButton);
    EXPECT_EQ(complete.size(), 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(DormantDialogsTest, AppIndicatorChoices)
{
    struct Case
    {
        // A pointer to the accessor lets one loop click a different button on a fresh dialog each
        // time.
        QPushButton* (AppIndicatorSetupDialog::*button)() const;
        int choice;
        int result;
    };
    const Case cases[] = {{&AppIndicatorSetupDialog::installButton, 0, QDialog::Accepted},
                          {&AppIndicatorSetupDialog::laterButton, 1, QDialog::Rejected},
                          {&AppIndicatorSetupDialog::instructionsButton, 2, QDialog::Rejected}};
    for (const Case& c : cases) {
        AppIndicatorSetupDialog dialog;
        dialog.show();
        QTest::mouseClick((dialog.*c.button)(), Qt::LeftButton);
        EXPECT_EQ(dialog.choice(), c.choice);
        EXPECT_EQ(dialog.result(), c.result);
    }
    // Closing the window without pressing a button gives choice 1, the same as the "later" button.
    AppIndicatorSetupDialog closed;
    closed.show();
    closed.close();
    EXPECT_EQ(closed.choice(), 1);
    EXPECT_EQ(closed.windowTitle(), QStringLiteral("Системный трей недоступен"));
}

TEST_F(DormantDialogsTest, EngineDeliveryCardStaysHidden)
{
    EngineDeliveryWidget widget;
    EXPECT_TRUE(widget.isHidden());
}

} // namespace
} // namespace tolvin::ui
