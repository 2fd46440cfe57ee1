/*
 * Pins the application-wide look: palette colours, fonts, recoloured SVG icons and the window
 * backdrop. The palette and font tests build plain widgets and read back what they inherit, so
 * they rely on the fixture having applied the style beforehand. The icon tests render to an image
 * and compare pixels, while the backdrop test installs a hook shared by all windows and has to
 * drop it again.
 */
#include "ui/UiTestSupport.h"

#include "ui/FluentStyle.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace tolvin::ui {
namespace {

using test::FluentUiTest;

class FluentStyleTest : public FluentUiTest
{
};

TEST_F(FluentStyleTest, PaletteRolesAreTheTokens)
{
    QWidget widget;
    const QPalette palette = widget.palette();
    struct Case
    {
        QPalette::ColorRole role;
        QColor color;
    };
    const Case cases[] = {
        {QPalette::WindowText, QColor(26, 26, 26)},
        {QPalette::Base, QColor(255, 255, 255)},
        {QPalette::AlternateBase, QColor(249, 249, 249)},
        {QPalette::Text, QColor(26, 26, 26)},
        {QPalette::PlaceholderText, QColor(96, 96, 96)},
        {QPalette::Button, QColor(251, 251, 251)},
        {QPalette::Highlight, QColor(0, 103, 192)},
        {QPalette::HighlightedText, QColor(Qt::white)},
        {QPalette::Mid, QColor(200, 200, 200)},
        {QPalette::Dark, QColor(160, 160, 160)},
        {QPalette::Shadow, QColor(0, 0, 0, 40)},
    };
    // Both groups are compared, so these roles must not change colour when a window loses focus.
    // Window stays out of the table because it is pinned for the active group only.
    for (const Case& c : cases) {
        EXPECT_EQ(palette.color(QPalette::Active, c.role), c.color) << c.role;
        EXPECT_EQ(palette.color(QPalette::Inactive, c.role), c.color) << c.role;
    }
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Window), QColor(239, 244, 249));
}

TEST_F(FluentStyleTest, ClassFontsAndApplicationFont)
{
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("OK"), &window);
    auto* label = new QLabel(QStringLiteral("text"), &window);
    auto* edit = new QLineEdit(&window);
    // Showing the window polishes its children, so the fonts are read after the style sheet has
    // reached them.
    window.show();
    EXPECT_EQ(button->font().pointSize(), 11);
    EXPECT_EQ(edit->font().pointSize(), 11);
    EXPECT_EQ(label->font().pointSize(), 9);
    EXPECT_EQ(button->font().family(), QStringLiteral("Segoe UI Variable"));
    // 20 characters of the outline rule plus the first two of the next selector make 22, so
    // nothing, not even a space, may stand between the two rules.
    EXPECT_EQ(qApp->styleSheet().left(22), QStringLiteral("* { outline: none; }QT"));
}

TEST_F(FluentStyleTest, FontRoles)
{
    struct Case
    {
        QFont font;
        int points;
        int weight;
    };
    // Weights are on Qt 6's numeric scale: 400 is normal, 500 medium, 600 demi-bold.
    const Case cases[] = {{bodyFont(), 11, 400},        {inputFont(), 11, 400},
                          {titleFont(), 11, 600},       {rowTitleFont(), 11, 500},
                          {descriptionFont(), 10, 400}, {secondaryFont(), 10, 400},
                          {captionFont(), 9, 400},      {smallFont(), 8, 400}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.font.family(), QStringLiteral("Segoe UI Variable"));
        EXPECT_EQ(c.font.pointSize(), c.points);
        EXPECT_EQ(c.font.weight(), c.weight);
        EXPECT_EQ(c.font.hintingPreference(), QFont::PreferNoHinting);
        // The strategy is a set of flags, so other bits may be set beside this one.
        EXPECT_TRUE(c.font.styleStrategy() & QFont::PreferAntialias);
    }
}

TEST_F(FluentStyleTest, RecolorSvgIconPaintsTheGreyInTheWantedColour)
{
    const QIcon icon =
        recolorSvgIcon(QStringLiteral(":/icons/sidebar/mic.svg"), QColor(0, 103, 192), 20);
    ASSERT_FALSE(icon.isNull());
    // On a scaled screen the pixmap can be larger than 20x20, so the sample point follows the
    // image's own size: (10, 5) at ratio 1, (20, 10) at ratio 2.
    const QImage image = icon.pixmap(20, 20).toImage();
    // The microphone's body is a filled rectangle across the middle.
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 4);
    EXPECT_EQ(centre.rgb(), QColor(0, 103, 192).rgb());
}

TEST_F(FluentStyleTest, RecolorSvgIconPaintsBlackInkToo)
{
    // The delete icon is drawn in black: on the red delete button it must come out white.
    const QImage image =
        recolorSvgIcon(QStringLiteral(":/icons/actions/Trash.svg"), Qt::white, 20)
            .pixmap(20, 20)
            .toImage();
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Partly covered edge pixels are skipped, since rounding in the blending can shift
            // their colour slightly.
            if (pixel.alpha() == 255) {
                ++ink;
                EXPECT_EQ(pixel.rgb(), QColor(Qt::white).rgb()) << x << "," << y;
            }
        }
    }
    // Without this count an entirely transparent image would pass, as the loop would have compared
    // nothing.
    EXPECT_GT(ink, 40);
}

TEST_F(FluentStyleTest, RecolorSvgIconLeavesLowerCaseGreyAndRejectsBadFiles)
{
    QTemporaryDir dir;
    const QString lower = dir.filePath(QStringLiteral("lower.svg"));
    QFile file(lower);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect width=\"10\" "
        "height=\"10\" fill=\"#8c97a2\"/></svg>");
    // Closing flushes the buffered text; the icon is loaded by path and would otherwise find an
    // incomplete file.
    file.close();
    const QImage image = recolorSvgIcon(lower, Qt::red, 10).pixmap(10, 10).toImage();
    // The digits spell 140, 151, 162 in lower case, and that spelling must come through unpainted
    // even though red was asked for.
    EXPECT_EQ(image.pixelColor(5, 5).rgb(), QColor(0x8c, 0x97, 0xa2).rgb());

    const QString broken = dir.filePath(QStringLiteral("broken.svg"));
    QFile bad(broken);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not svg");
    bad.close();
    EXPECT_TRUE(recolorSvgIcon(broken, Qt::red, 10).isNull());
    EXPECT_TRUE(recolorSvgIcon(dir.filePath(QStringLiteral("missing.svg")), Qt::red, 10).isNull());
}

TEST_F(FluentStyleTest, BackdropOnlyWhenThePlatformGivesOne)
{
    // A null window has to be tolerated; the check is simply that the call returns.
    applyWindowBackdrop(nullptr);
    QWidget refused;
    setBackdropApplier([](QWidget*) { return false; });
    applyWindowBackdrop(&refused);
    EXPECT_FALSE(refused.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(refused.styleSheet().isEmpty());

    QWidget granted;
    setBackdropApplier([](QWidget*) { return true; });
    applyWindowBackdrop(&granted);
    EXPECT_TRUE(granted.testAttribute(Qt::WA_TranslucentBackground));
    // The hook outlives this test, so it is emptied for the tests that follow. Only EXPECT checks
    // stand above, so a failed one still lets this line run.
    setBackdropApplier({});
}

} // namespace
} // namespace tolvin::ui
