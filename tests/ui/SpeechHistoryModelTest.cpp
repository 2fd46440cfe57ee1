/*
 * Checks the history list from data to mouse: the model that pages records and chooses which text
 * to show, the delegate that lays out, paints and hit-tests a row, and the blur helper. Records
 * enter through setEntries(), and the delegate reads them back through model roles. Delegate tests
 * ask computeLayout() for the rectangles of a row and then click at their centres in a real list
 * view, so layout and hit-testing have to agree. The view must be shown before those rectangles
 * are taken.
 */
#include "ui/UiTestSupport.h"

#include "ui/CustomTooltip.h"
#include "ui/HistoryItemDelegate.h"
#include "ui/SpeechHistoryModel.h"

#include <QAbstractItemModelTester>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

namespace tolvin::ui {
namespace {

using Model = SpeechHistoryModel;

// The smallest record that shows text: no error, no audio and no other text variants. Tests fill
// in those fields where they need them.
HistoryRecord record(const std::string& id, const std::string& processed)
{
    HistoryRecord r;
    r.id = id;
    r.processedText = processed;
    r.timestamp = std::chrono::system_clock::now();
    return r;
}

std::vector<HistoryRecord> records(int count)
{
    std::vector<HistoryRecord> list;
    for (int i = 0; i < count; ++i)
        list.push_back(record("id" + std::to_string(i), "текст " + std::to_string(i)));
    return list;
}

class SpeechHistoryModelTest : public test::FluentUiTest
{
protected:
    Model model;
    // Watches the model's signals and checks its consistency as rows change. In Warning mode a
    // violation is logged and does not fail the test. It takes the model's address, so it is
    // declared after it and destroyed before it.
    QAbstractItemModelTester tester{&model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning};

    // Reads from rows currently shown; a row past rowCount() gives an invalid index.
    QVariant at(int row, int role) const { return model.data(model.index(row), role); }
};

TEST_F(SpeechHistoryModelTest, PagesOfTwentyAndRowsOutsideTheVisibleCount)
{
    model.setEntries(records(45));
    EXPECT_EQ(model.rowCount(), 20);
    EXPECT_EQ(model.totalCount(), 45);
    // "Last" refers to the rows shown, not to all the records: row 19 is last while 20 are visible
    // and stops being last when 40 are.
    EXPECT_TRUE(at(19, Model::IsLastRole).toBool());
    model.showMore();
    EXPECT_EQ(model.rowCount(), 40);
    EXPECT_FALSE(at(19, Model::IsLastRole).toBool());
    model.showMore();
    // The last page is a partial one: 40 + 20 is capped at the 45 records that exist, and a
    // further call changes nothing.
    EXPECT_EQ(model.rowCount(), 45);
    model.showMore();
    EXPECT_EQ(model.rowCount(), 45);
    // Row 45 is one past the end, and data() answers with an invalid value instead of touching the
    // list.
    EXPECT_FALSE(model.data(model.index(45, 0), Model::TextRole).isValid());
    EXPECT_EQ(at(0, Qt::DisplayRole).toString(), QStringLiteral("текст 0"));
}

TEST_F(SpeechHistoryModelTest, TextVariantsAndFallbacks)
{
    std::vector<HistoryRecord> list;
    HistoryRecord empty = record("e1", "");
    // This error text has its own message, for a recording with no speech in it. Other errors,
    // such as the one below, share a general message.
    empty.error = "No speech recognized";
    list.push_back(empty);
    HistoryRecord failed = record("e2", "");
    failed.error = "decoder failed";
    list.push_back(failed);
    HistoryRecord same = record("s", "Привет");
    // An original equal to the processed text adds nothing to choose from, so the record has no
    // variants.
    same.originalText = "Привет";
    list.push_back(same);
    HistoryRecord ai = record("a", "привет мир");
    ai.aiProcessedText = "Привет, мир!";
    // The processed text repeats the original here, so just two labels remain, AI and original.
    // The next record has three different texts and keeps three labels.
    ai.originalText = "привет мир";
    list.push_back(ai);
    HistoryRecord all = record("b", "Три");
    all.aiProcessedText = "3";
    all.originalText = "три";
    list.push_back(all);
    model.setEntries(list);

    EXPECT_EQ(at(0, Model::TextRole).toString(), QStringLiteral("Пустое аудио"));
    EXPECT_EQ(at(1, Model::TextRole).toString(), QStringLiteral("Ошибка распознавания речи"));
    EXPECT_FALSE(at(2, Model::HasVariantsRole).toBool());
    EXPECT_EQ(at(3, Model::VariantLabelsRole).toStringList(),
              (QStringList{QStringLiteral("AI"), QStringLiteral("Оригинал")}));
    // Until the user chooses, the first variant is shown, which is the AI text when there is one.
    EXPECT_EQ(at(3, Model::TextRole).toString(), QStringLiteral("Привет, мир!"));
    EXPECT_EQ(at(4, Model::VariantLabelsRole).toStringList(),
              (QStringList{QStringLiteral("AI"), QStringLiteral("Обработанный"),
                           QStringLiteral("Оригинал")}));

    QSignalSpy changed(&model, &Model::dataChanged);
    // The number is a position in the record's own list of labels. In row 3 position 1 is the
    // original text, while in row 4, with three labels, it is the processed one.
    EXPECT_TRUE(model.setData(model.index(3), 1, Model::SelectedVariantRole));
    EXPECT_EQ(at(3, Model::TextRole).toString(), QStringLiteral("привет мир"));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(model.setData(model.index(4), 1, Model::SelectedVariantRole));
    EXPECT_EQ(at(4, Model::TextRole).toString(), QStringLiteral("Три"));
    // Writing is accepted for the selected variant but refused for the text role.
    EXPECT_FALSE(model.setData(model.index(4), 1, Model::TextRole));

    // The selection follows its record when a new one arrives at the top or one above goes.
    model.prependEntry(record("new", "новый"));
    EXPECT_EQ(at(4, Model::SelectedVariantRole).toInt(), 1);
    EXPECT_EQ(at(4, Model::TextRole).toString(), QStringLiteral("привет мир"));
    model.removeEntry(QStringLiteral("e1"));
    EXPECT_EQ(at(3, Model::TextRole).toString(), QStringLiteral("привет мир"));
    // An unknown id removes nothing, so the count is 5 + 1 - 1 = 5.
    model.removeEntry(QStringLiteral("nope"));
    EXPECT_EQ(model.rowCount(), 5);
}

TEST_F(SpeechHistoryModelTest, PlayingMarkAndDates)
{
    model.setEntries(records(3));
    QSignalSpy changed(&model, &Model::dataChanged);
    model.setPlayingId(QStringLiteral("id1"));
    EXPECT_TRUE(at(1, Model::IsPlayingRole).toBool());
    model.setPlayingId(QStringLiteral("id2"));
    EXPECT_FALSE(at(1, Model::IsPlayingRole).toBool());
    EXPECT_TRUE(at(2, Model::IsPlayingRole).toBool());
    // The first mark changes one row. Moving it changes two, the row that loses it and the row
    // that gains it: 1 + 2 = 3.
    EXPECT_EQ(changed.size(), 3);

    // Built from local time and converted to an absolute instant, so the expected text holds
    // whatever time zone the test runs in.
    const QDateTime local(QDate(2026, 3, 5), QTime(9, 7));
    const auto time =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
    // The day has no leading zero, the hour does, and the year is left out.
    EXPECT_EQ(Model::timestampText(time), QStringLiteral("5 марта 09:07"));
}

TEST(HistoryDurations, SuffixesOfTheAudioLine)
{
    // Tenths are cut, not rounded: 5.37 gives 5.3, and 59.95 gives 59.9 instead of jumping to
    // 60.0. From one minute on, the form is minutes and two-digit seconds. The double nearest 2.3
    // lies slightly below it, yet the result must not drop to 2.2. Zero gives no suffix.
    const struct
    {
        double seconds;
        const char* suffix;
    } cases[] = {{5.37, "  5.3s"},   {65.4, "  1:05.4"}, {59.95, "  59.9s"},
                 {60.0, "  1:00.0"}, {2.3, "  2.3s"},    {0.0, ""}};
    // Streaming the input into the expectation names the failing case, which a loop would
    // otherwise hide.
    for (const auto& c : cases)
        EXPECT_EQ(HistoryItemDelegate::durationSuffix(c.seconds), QString::fromUtf8(c.suffix))
            << c.seconds;
}

class HistoryItemDelegateTest : public test::FluentUiTest
{
protected:
    // A view owns neither its model nor its delegate. Declared in this order, the view is
    // destroyed first and never outlives what it points to.
    Model model;
    HistoryItemDelegate delegate;
    QListView view;

    void SetUp() override
    {
        view.setModel(&model);
        view.setItemDelegate(&delegate);
        // Without tracking, the view gets mouse moves only while a button is held, and hovering
        // would go unnoticed.
        view.setMouseTracking(true);
        view.resize(500, 600);
    }
    // Rebuilds the part of the style option that the layout depends on. The rectangle is in
    // viewport coordinates, so rectangles derived from it can be used directly as click positions.
    // It has to be requested again for a different row or after the rows move.
    QStyleOptionViewItem optionFor(int row)
    {
        QStyleOptionViewItem option;
        option.initFrom(view.viewport());
        option.rect = view.visualRect(model.index(row));
        option.widget = &view;
        return option;
    }
};

TEST_F(HistoryItemDelegateTest, LayoutWithAndWithoutAudio)
{
    HistoryRecord withAudio = record("a", "короткий текст");
    withAudio.originalAudioFilename = "a_original.pcm";
    withAudio.originalAudioDuration = 5.37;
    HistoryRecord longText = record("l", "");
    std::string words;
    for (int i = 0; i < 200; ++i)
        words += "слово ";
    longText.processedText = words;
    model.setEntries({withAudio, record("p", "без звука"), longText});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    QStyleOptionViewItem option = optionFor(0);
    const auto audio = delegate.computeLayout(option, model.index(0));
    EXPECT_FALSE(audio.playRect.isNull());
    // The fixed part is 82 px with audio and 58 px without, so the audio line adds 24 px.
    EXPECT_EQ(audio.height, audio.textRect.height() + 82);
    // The buttons are 30 px apart. When there is no audio, the reprocess button is absent and the
    // copy button moves into its place, from 104 to 74 px off the right edge.
    EXPECT_EQ(audio.reprocessRect.left(), option.rect.right() - 74);
    EXPECT_EQ(audio.copyRect.left(), option.rect.right() - 104);

    option = optionFor(1);
    const auto plain = delegate.computeLayout(option, model.index(1));
    EXPECT_TRUE(plain.playRect.isNull());
    EXPECT_TRUE(plain.reprocessRect.isNull());
    EXPECT_EQ(plain.copyRect.left(), option.rect.right() - 74);
    EXPECT_EQ(plain.height, plain.textRect.height() + 58);

    option = optionFor(2);
    // The 200 words far exceed the space available, so the text height stops at five lines of the
    // caption font enlarged by two points.
    const auto tall = delegate.computeLayout(option, model.index(2));
    QFont textFont = captionFont();
    textFont.setPointSize(textFont.pointSize() + 2);
    EXPECT_EQ(tall.textRect.height(), 5 * QFontMetrics(textFont).lineSpacing());

    // A text longer than five lines: the fifth ends in an ellipsis, and every line fits.
    const QString text = model.data(model.index(2), SpeechHistoryModel::TextRole).toString();
    const QStringList lines = HistoryItemDelegate::textLines(text, tall.textRect.width());
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral("…"))) << lines.back().toStdString();
    for (const QString& line : lines)
        EXPECT_LE(QFontMetrics(textFont).horizontalAdvance(line), tall.textRect.width());
    // Text that fits comes back as a single unchanged line with no ellipsis.
    EXPECT_EQ(HistoryItemDelegate::textLines(QStringLiteral("Коротко"), 300),
              QStringList{QStringLiteral("Коротко")});
}

TEST_F(HistoryItemDelegateTest, ClicksBecomeSignalsAndChipsSelectVariants)
{
    HistoryRecord r = record("x", "обработанный");
    r.originalAudioFilename = "x_original.pcm";
    r.aiProcessedText = "AI текст";
    model.setEntries({r, record("y", "второй")});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Taken once and reused for the clicks below. That works because the delegate just announces
    // what was clicked: even a delete request leaves the row in the model.
    const auto layout = delegate.computeLayout(optionFor(0), model.index(0));

    QSignalSpy copy(&delegate, &HistoryItemDelegate::copyClicked);
    QSignalSpy remove(&delegate, &HistoryItemDelegate::deleteRequested);
    QSignalSpy reprocess(&delegate, &HistoryItemDelegate::reprocessClicked);
    QSignalSpy play(&delegate, &HistoryItemDelegate::playClicked);
    QSignalSpy stop(&delegate, &HistoryItemDelegate::stopClicked);
    QWidget* viewport = view.viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, layout.copyRect.center());
    ASSERT_EQ(copy.size(), 1);
    // The copy signal carries the text being shown, here the AI variant, not the record's id.
    EXPECT_EQ(copy.at(0).at(0).toString(), QStringLiteral("AI текст"));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, layout.deleteRect.center());
    ASSERT_EQ(remove.size(), 1);
    EXPECT_EQ(remove.at(0).at(0).toString(), QStringLiteral("x"));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, layout.reprocessRect.center());
    EXPECT_EQ(reprocess.size(), 1);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, layout.playRect.center());
    ASSERT_EQ(play.size(), 1);
    // Play passes the audio filename, whereas delete passes the record's id.
    EXPECT_EQ(play.at(0).at(0).toString(), QStringLiteral("x_original.pcm"));
    // The same rectangle now means stop, because the delegate looks at the model's playing mark.
    // The play count stays at 1.
    model.setPlayingId(QStringLiteral("x"));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, layout.playRect.center());
    EXPECT_EQ(stop.size(), 1);
    EXPECT_EQ(play.size(), 1);

    // The record has no original text, so there are two chips, AI and processed, and the second
    // selects the processed text.
    ASSERT_EQ(layout.chips.size(), 2);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, layout.chips[1].rect.center());
    EXPECT_EQ(model.data(model.index(0), Model::TextRole).toString(),
              QStringLiteral("обработанный"));
}

TEST_F(HistoryItemDelegateTest, HoverShowsButtonsAndTheTooltipFollows)
{
    model.setEntries({record("x", "текст"), record("y", "ещё")});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const auto layout = delegate.computeLayout(optionFor(0), model.index(0));
    QTest::mouseMove(view.viewport(), layout.copyRect.center());
    // Hovering and the tooltip take effect through later events, so both are polled.
    QTRY_COMPARE(delegate.hoveredArea(), HistoryItemDelegate::HitArea::Copy);
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::PointingHandCursor);
    QTRY_VERIFY(CustomTooltip::instance()->isShown());
    EXPECT_EQ(CustomTooltip::instance()->shownText(), QStringLiteral("Копировать"));
    // Row text is not a hit area: moving onto it clears the hovered area and hides the tooltip.
    QTest::mouseMove(view.viewport(), layout.textRect.center());
    QTRY_COMPARE(delegate.hoveredArea(), HistoryItemDelegate::HitArea::None);
    EXPECT_FALSE(CustomTooltip::instance()->isShown());

    // A pinned row paints its buttons without the mouse: the delete icon's red shows.
    delegate.setPinnedRow(1);
    const QImage image = view.viewport()->grab().toImage();
    const auto second = delegate.computeLayout(optionFor(1), model.index(1));
    // Looks for one clearly red pixel anywhere in the button, because the icon's strokes cover
    // little of it and their edges blend with the background.
    bool red = false;
    for (int y = second.deleteRect.top(); y <= second.deleteRect.bottom(); ++y)
        for (int x = second.deleteRect.left(); x <= second.deleteRect.right(); ++x)
            red =
                red || (image.pixelColor(x, y).red() > 150 && image.pixelColor(x, y).green() < 100);
    EXPECT_TRUE(red);
}

TEST(BoxBlur, SpreadsAlphaAndKeepsSize)
{
    QImage image(9, 9, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setPixel(4, 4, qRgba(0, 0, 0, 255));
    const QImage blurred = boxBlurAlpha(image, 1);
    EXPECT_EQ(blurred.size(), image.size());
    // Radius 1 averages over three pixels in each direction: 255 / 3 = 85, then 85 / 3 = 28. A box
    // weights its pixels equally, so the diagonal neighbour also gets 28, while a pixel two steps
    // away gets nothing.
    EXPECT_EQ(qAlpha(blurred.pixel(4, 4)), 255 / 3 / 3);
    EXPECT_EQ(qAlpha(blurred.pixel(3, 3)), 255 / 3 / 3);
    EXPECT_EQ(qAlpha(blurred.pixel(2, 2)), 0);
    // Radius 0 returns the picture unchanged.
    EXPECT_EQ(boxBlurAlpha(image, 0), image);
}

} // namespace
} // namespace tolvin::ui
