/*
 * Runs the whole history panel against an in-memory store and a recording audio object, so clicks
 * can be followed from the list through the panel to both interfaces. A test fills the store,
 * shows the panel, clicks rectangles computed by the panel's own delegate, and then inspects the
 * store, the audio log and the model. The fixture owns the store and the audio object, and the
 * panel is a local, so the panel is destroyed before them. Records have to be in the store before
 * the panel is shown if they are to be part of its first list.
 */
#include "ui/UiTestSupport.h"

#include "ui/CustomTooltip.h"
#include "ui/HistoryItemDelegate.h"
#include "ui/SettingRow.h"
#include "ui/SpeechHistoryModel.h"
#include "ui/SpeechHistoryPanelWidget.h"

#include <QClipboard>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <algorithm>

namespace tolvin::ui {
namespace {

// A history kept in memory, counting how often it is read.
class MemoryHistory : public IHistoryStore
{
public:
    // Public so that tests can change the history behind the panel's back, as another part of the
    // program would.
    std::vector<HistoryRecord> records;
    // Mutable because load() is const in the interface but still has to count its calls.
    mutable int loads = 0;
    std::vector<std::string> removed;

    std::vector<HistoryRecord> load() const override
    {
        ++loads;
        // Hands out a copy, so a later change to the store stays unseen by the panel until it
        // loads again or is told of the record.
        return records;
    }
    bool removeItem(const std::string& id) override
    {
        // Logged before the erase and whether or not the id exists, so the log shows exactly what
        // the panel asked for.
        removed.push_back(id);
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const HistoryRecord& r) { return r.id == id; }),
                      records.end());
        return true;
    }
    bool clearAll() override
    {
        records.clear();
        return true;
    }
};

class RecordingAudio : public IHistoryAudio
{
public:
    std::vector<std::string> played;
    std::vector<std::string> reprocessed;
    int stops = 0;
    std::optional<int> play(const HistoryRecord& record) override
    {
        played.push_back(record.id);
        // The recording's length in milliseconds. The panel uses it to decide when the playing
        // mark ends, so the value also sets how long the last playback check takes.
        return 1000;
    }
    void stop() override { ++stops; }
    void reprocess(const HistoryRecord& record) override { reprocessed.push_back(record.id); }
};

// The number makes both id and text unique. Without an audio filename the row has no play or
// reprocess button, so playback tests have to pass true.
HistoryRecord record(int i, bool audio = false)
{
    HistoryRecord r;
    r.id = "id" + std::to_string(i);
    r.processedText = "диктовка " + std::to_string(i);
    r.timestamp = std::chrono::system_clock::now();
    if (audio) {
        r.originalAudioFilename = r.id + "_original.pcm";
        r.originalAudioDuration = 1.0;
    }
    return r;
}

class SpeechHistoryPanelTest : public test::FluentUiTest
{
protected:
    MemoryHistory store;
    RecordingAudio audio;

    void fill(int count, bool withAudio = false)
    {
        for (int i = 0; i < count; ++i)
            store.records.push_back(record(i, withAudio));
    }
    // Processes events after showing, so that the first layout is done before a test measures or
    // clicks.
    std::unique_ptr<SpeechHistoryPanelWidget> shownPanel()
    {
        auto panel = std::make_unique<SpeechHistoryPanelWidget>(nullptr, store, &audio);
        panel->resize(500, 600);
        panel->show();
        QCoreApplication::processEvents();
        return panel;
    }
    // Measures the row where it is at this moment. Call it again after rows are added, removed or
    // moved, since old rectangles would then point at the wrong place.
    static HistoryItemDelegate::ItemLayout layoutOf(SpeechHistoryPanelWidget& panel, int row)
    {
        QStyleOptionViewItem option;
        option.initFrom(panel.listView()->viewport());
        option.rect = panel.listView()->visualRect(panel.model()->index(row));
        option.widget = panel.listView();
        return panel.delegate()->computeLayout(option, panel.model()->index(row));
    }
    // Finds the popup among the panel's descendants, and returns null when none is open.
    static ConfirmationPopup* openPopup(QWidget& panel)
    {
        return panel.findChild<ConfirmationPopup*>();
    }
};

TEST_F(SpeechHistoryPanelTest, ShowMoreInPagesOfTwenty)
{
    fill(45);
    auto panel = shownPanel();
    EXPECT_EQ(panel->model()->visibleCount(), 20);
    ASSERT_NE(panel->moreButton(), nullptr);
    // The button's visibility is brought up to date after the panel is shown, so it is polled.
    QTRY_VERIFY(panel->moreButton()->isVisible());
    QTest::mouseClick(panel->moreButton(), Qt::LeftButton);
    EXPECT_EQ(panel->model()->visibleCount(), 40);
    QTest::mouseClick(panel->moreButton(), Qt::LeftButton);
    EXPECT_EQ(panel->model()->visibleCount(), 45);
    // With 45 of 45 rows shown there is nothing more to reveal, and the button hides.
    QTRY_VERIFY(!panel->moreButton()->isVisible());
    // The list is as tall as its rows.
    int rows = 0;
    // The rows are summed one by one, because their heights depend on their content.
    for (int i = 0; i < 45; ++i)
        rows += layoutOf(*panel, i).height;
    QTRY_COMPARE(panel->listView()->height(), rows);
}

TEST_F(SpeechHistoryPanelTest, NewDictationsAndAHiddenPanel)
{
    fill(25);
    auto panel = shownPanel();
    // The record is passed in directly and never put in the store, so the panel has to take it
    // from the argument. It joins the 20 rows shown, giving 21 of 26, and the button stays.
    panel->onHistoryItemAdded(record(100));
    EXPECT_EQ(panel->model()->visibleCount(), 21);
    QTRY_VERIFY(panel->moreButton()->isVisible());
    EXPECT_EQ(panel->model()->data(panel->model()->index(0), SpeechHistoryModel::IdRole).toString(),
              QStringLiteral("id100"));

    panel->hide();
    const int rebuilds = panel->rebuildCount();
    panel->onHistoryItemAdded(record(101));
    // A hidden panel puts the work off; showing it again makes up for that with exactly one
    // rebuild.
    EXPECT_EQ(panel->rebuildCount(), rebuilds);
    panel->show();
    EXPECT_EQ(panel->rebuildCount(), rebuilds + 1);
    // The record that arrived while the panel was hidden still counts as one more row: 21 + 1 =
    // 22.
    EXPECT_EQ(panel->model()->visibleCount(), 22);
}

TEST_F(SpeechHistoryPanelTest, ANewDictationKeepsShownRowsAndChosenVariants)
{
    fill(45);
    // Changed before the panel loads its copy. Being different from the processed text, it gives
    // the record a second variant, at position 1.
    store.records[3].originalText = "сырой текст";
    auto panel = shownPanel();
    QTest::mouseClick(panel->moreButton(), Qt::LeftButton);
    ASSERT_EQ(panel->model()->visibleCount(), 40);
    // The user picks the unprocessed text of the fourth record.
    ASSERT_TRUE(panel->model()->setData(panel->model()->index(3), 1,
                                        SpeechHistoryModel::SelectedVariantRole));
    QListView* list = panel->listView();

    // The coordinator announces the new record, then that the history file changed.
    const HistoryRecord added = record(100);
    // Stored first and announced afterwards, so the reload finds the same record again and must
    // recognise it instead of adding it twice.
    store.records.insert(store.records.begin(), added);
    panel->onHistoryItemAdded(added);
    panel->reloadHistory();
    // 40 rows plus the new one. A reload that started over would fall back to 20.
    EXPECT_EQ(panel->model()->visibleCount(), 41);
    // The same view object is still in use, so the reload did not replace the list the user is
    // looking at.
    EXPECT_EQ(panel->listView(), list);
    // The fourth record has moved from row 3 to row 4 and still shows the text chosen for it.
    EXPECT_EQ(panel->model()->data(panel->model()->index(4), SpeechHistoryModel::TextRole),
              QStringLiteral("сырой текст"));
    QTRY_VERIFY(panel->moreButton()->isVisible());
}

TEST_F(SpeechHistoryPanelTest, DeletingTheOnlyRecordShowsTheEmptyState)
{
    fill(1);
    auto panel = shownPanel();
    ASSERT_NE(panel->clearButton(), nullptr);
    const auto layout = layoutOf(*panel, 0);
    QTest::mouseClick(panel->listView()->viewport(), Qt::LeftButton, {},
                      layout.deleteRect.center());
    ConfirmationPopup* popup = openPopup(*panel);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->confirmButton()->text(), QStringLiteral("Удалить запись"));
    // While the question is open the row stays pinned, so its buttons remain painted although the
    // mouse has moved to the popup.
    EXPECT_EQ(panel->delegate()->pinnedRow(), 0);
    QTest::mouseClick(popup->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(store.removed, std::vector<std::string>{"id0"});
    EXPECT_EQ(panel->model()->totalCount(), 0);
    // The empty state takes the place of the list and the clear button, and their accessors return
    // null from then on. Pointers to them taken earlier must not be used again.
    EXPECT_NE(panel->emptyState(), nullptr);
    EXPECT_EQ(panel->clearButton(), nullptr);
    EXPECT_EQ(panel->listView(), nullptr);
    // The pin is released a little after the confirmation; -1 means that no row is pinned.
    QTRY_COMPARE(panel->delegate()->pinnedRow(), -1);
}

TEST_F(SpeechHistoryPanelTest, ClearAllAsksFirst)
{
    fill(3);
    auto panel = shownPanel();
    QTest::mouseClick(panel->clearButton(), Qt::LeftButton);
    ConfirmationPopup* popup = openPopup(*panel);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->confirmButton()->text(), QStringLiteral("Очистить"));
    // Remembered so that the check below counts only the loads caused by clearing: exactly one.
    const int loads = store.loads;
    QTest::mouseClick(popup->confirmButton(), Qt::LeftButton);
    EXPECT_TRUE(store.records.empty());
    EXPECT_EQ(store.loads, loads + 1);
    EXPECT_NE(panel->emptyState(), nullptr);
}

TEST_F(SpeechHistoryPanelTest, CopyPlayStopAndReprocess)
{
    fill(2, true);
    auto panel = shownPanel();
    // Until the list has its real height, the computed click positions could lie outside the
    // viewport.
    QTRY_VERIFY(panel->listView()->height() > 1);
    QWidget* viewport = panel->listView()->viewport();

    QTest::mouseClick(viewport, Qt::LeftButton, {}, layoutOf(*panel, 0).copyRect.center());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("диктовка 0"));
    EXPECT_TRUE(CustomTooltip::instance()->isShown());
    EXPECT_EQ(CustomTooltip::instance()->shownText(), QStringLiteral("Скопировано"));
    // Hides the confirmation so it does not linger over the following clicks.
    CustomTooltip::instance()->hideText();

    QTest::mouseClick(viewport, Qt::LeftButton, {}, layoutOf(*panel, 0).playRect.center());
    EXPECT_TRUE(
        panel->model()->data(panel->model()->index(0), SpeechHistoryModel::IsPlayingRole).toBool());
    // Playing the second moves the mark at once.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, layoutOf(*panel, 1).playRect.center());
    EXPECT_FALSE(
        panel->model()->data(panel->model()->index(0), SpeechHistoryModel::IsPlayingRole).toBool());
    EXPECT_TRUE(
        panel->model()->data(panel->model()->index(1), SpeechHistoryModel::IsPlayingRole).toBool());
    EXPECT_EQ(audio.played, (std::vector<std::string>{"id0", "id1"}));
    // Clicking the row that is playing stops it. The stop count is then 1, so the earlier switch
    // from the first record to the second did not call stop().
    QTest::mouseClick(viewport, Qt::LeftButton, {}, layoutOf(*panel, 1).playRect.center());
    EXPECT_EQ(audio.stops, 1);
    EXPECT_FALSE(
        panel->model()->data(panel->model()->index(1), SpeechHistoryModel::IsPlayingRole).toBool());

    QTest::mouseClick(viewport, Qt::LeftButton, {}, layoutOf(*panel, 1).reprocessRect.center());
    EXPECT_EQ(audio.reprocessed, std::vector<std::string>{"id1"});

    // The mark of a played recording ends by itself after its length and 200 ms.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, layoutOf(*panel, 0).playRect.center());
    QTRY_VERIFY_WITH_TIMEOUT(
        !panel->model()->data(panel->model()->index(0), SpeechHistoryModel::IsPlayingRole).toBool(),
        5000);
}

TEST_F(SpeechHistoryPanelTest, EmptyHistoryShowsThePlaceholder)
{
    auto panel = shownPanel();
    EXPECT_NE(panel->emptyState(), nullptr);
    EXPECT_EQ(panel->clearButton(), nullptr);
    // The first record turns the placeholder into a list with a clear button, although the store
    // itself is still empty.
    panel->onHistoryItemAdded(record(1));
    EXPECT_NE(panel->listView(), nullptr);
    EXPECT_NE(panel->clearButton(), nullptr);
}

} // namespace
} // namespace tolvin::ui
