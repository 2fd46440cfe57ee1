// The dictionary page over the real dictionary manager and user word list: debounced saves,
// the word list as the file takes it, words learned elsewhere reaching an open page (merged
// while edits wait, without bringing back deleted ones), saves on hide and destruction, a
// failed write kept as pending, and a list of 100,000 words.
#include "ui/pages/DictionaryEditorTab.h"

#include "PageTestSupport.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/UserDictionaryFile.h"
#include "input/HotkeyManager.h"
#include "ui/HotkeyInputWidget.h"
#include "ui/UiTestSupport.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QTest>

#include <thread>

namespace tolvin {
namespace {

using ui::DictionaryEditorTab;

// Members are built top to bottom, so the settings store and the data folder are in place before
// the dictionary manager is created, and they go only after it.
class DictionaryEditorTabTest : public test::FluentUiTest
{
protected:
    test::ScopedSettingsStore store;
    test::ScopedAppDataDir dataDir;
    DictionaryManager dictionary;
    HotkeyManager hotkeys;

    void SetUp() override
    {
        // The file helpers below build on this path. A fatal failure here skips the test body,
        // though TearDown still runs.
        ASSERT_FALSE(dictionary.userDictionaryPath().empty());
        dictionary.load();
    }
    void TearDown() override
    {
        // Emptied on disk first, then reloaded, so that the manager's memory matches.
        // PendingEditsAreWrittenOnHideAndOnDestruction writes no list of its own and counts on
        // starting with none.
        file().replaceWords({});
        dictionary.reload();
    }

    // A new reader for each call: the checks look at the file on disk, not at what the page or the
    // manager holds in memory.
    UserDictionaryFile file() const { return UserDictionaryFile(dictionary.userDictionaryPath()); }
    QStringList fileWords() const
    {
        QStringList list;
        for (const std::string& word : file().readWordList())
            list.push_back(QString::fromStdString(word));
        return list;
    }
    // Goes past the manager, which learns of the words only through the reload. Call it before
    // makePage when the page has to open with these words.
    void writeFile(const std::vector<std::string>& words)
    {
        file().replaceWords(words);
        dictionary.reload();
    }
    // The page gets no synchronisation service. Tests pass 60000 to keep edits pending throughout,
    // so that only a hide, a destruction or an explicit call can write them; the default of 30 ms
    // lets a test wait for the delayed save.
    std::unique_ptr<DictionaryEditorTab> makePage(int saveDelayMs = 30)
    {
        auto page = std::make_unique<DictionaryEditorTab>(dictionary, nullptr, hotkeys);
        page->setSaveDelay(saveDelayMs);
        return page;
    }
};

TEST_F(DictionaryEditorTabTest, EditsAreSavedOnceAfterThePauseAsTheFileTakesThem)
{
    writeFile({"alpha"});
    auto page = makePage();
    EXPECT_EQ(page->words(), QStringList{QStringLiteral("alpha")});
    EXPECT_EQ(page->countLabel()->text(), QStringLiteral("1"));
    QSignalSpy changed(page.get(), &DictionaryEditorTab::settingsChanged);

    page->addWord(QStringLiteral("  кот  "));
    // Rows 0 and 1 are "alpha" and "кот", so the blank line lands at row 2. It is not counted: the
    // label shows 3 for alpha, кот and dog.
    page->wordModel()->insertRows(2, 1); // an empty line is dropped
    page->addWord(QStringLiteral("dog"));
    page->addWord(QStringLiteral("Dog")); // already listed, in any capitalisation
    EXPECT_EQ(page->addNotice()->text(), QStringLiteral("Уже в словаре: «Dog»."));
    EXPECT_TRUE(page->isDirty());
    EXPECT_EQ(page->statusLabel()->text(), QStringLiteral("Изменения"));
    EXPECT_EQ(page->countLabel()->text(), QStringLiteral("3"));
    // Nothing has returned to the event loop since the first edit, so the delayed save has not run
    // and the file still has its old content.
    EXPECT_EQ(fileWords(), QStringList{QStringLiteral("alpha")});

    ASSERT_TRUE(test::waitUntil([&] { return !page->isDirty(); }));
    // One signal for the whole burst: each edit within the pause joins the same save.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(page->statusLabel()->text(), QStringLiteral("Сохранено"));
    EXPECT_TRUE(fileWords().contains(QStringLiteral("кот")));
    EXPECT_TRUE(fileWords().contains(QStringLiteral("dog")));
    // The page shows what the file holds once its own reload has come back.
    ASSERT_TRUE(test::waitUntil([&] { return page->words() == fileWords(); }));
    EXPECT_EQ(page->countLabel()->text(), QString::number(fileWords().size()));
    // Asks the manager, not the file: a saved word must also count as known in the running
    // program.
    EXPECT_TRUE(dictionary.containsWord("кот"));
}

TEST_F(DictionaryEditorTabTest, APastedListAddsEachWordAndNamesTheRefusedOnes)
{
    writeFile({"alpha"});
    auto page = makePage();
    page->show();
    // Nine lines, four additions: the blank one is skipped, "GitHub" loses its leading spaces and
    // the carriage return, the second "кот" adds nothing, "123" and the address are refused, and
    // "ALPHA" matches the listed "alpha". With "alpha" that makes five words.
    QGuiApplication::clipboard()->setText(
        QStringLiteral("кот\nсобака\n\n  GitHub\r\n123\nкот\nпол-ный\nALPHA\nhttp://x.ru"));
    page->addField()->setFocus();
    // The key press goes through the field's own paste handling, which setText would bypass. The
    // field ends up empty because the words went straight to the list.
    QTest::keyClick(page->addField(), Qt::Key_V, Qt::ControlModifier);

    EXPECT_TRUE(page->addField()->text().isEmpty());
    EXPECT_EQ(page->words(),
              (QStringList{QStringLiteral("alpha"), QStringLiteral("кот"), QStringLiteral("собака"),
                           QStringLiteral("GitHub"), QStringLiteral("пол-ный")}));
    EXPECT_FALSE(page->addNotice()->isHidden());
    EXPECT_TRUE(page->addNotice()->text().startsWith(
        QStringLiteral("Не добавлено: «123», «http://x.ru» — ")))
        << page->addNotice()->text().toStdString();
    EXPECT_TRUE(page->addNotice()->text().endsWith(QStringLiteral("Уже в словаре: «ALPHA».")));
    EXPECT_EQ(page->countLabel()->text(), QStringLiteral("5"));

    // The file takes every word of the list.
    ASSERT_TRUE(test::waitUntil([&] { return !page->isDirty(); }));
    EXPECT_EQ(fileWords(), page->words());

    // A word typed alone clears the notice; "Удалить" works only on a selection.
    page->addField()->setText(QStringLiteral("ёжик"));
    QTest::keyClick(page->addField(), Qt::Key_Return);
    EXPECT_TRUE(page->addNotice()->isHidden());
    // Select adds to the current selection, so anything still selected would be deleted along with
    // "кот", which is row 1 while no filter is set.
    page->view()->clearSelection();
    EXPECT_FALSE(page->removeButton()->isEnabled());
    page->view()->selectionModel()->select(page->filterModel()->index(1, 0),
                                           QItemSelectionModel::Select);
    EXPECT_TRUE(page->removeButton()->isEnabled());
    QTest::mouseClick(page->removeButton(), Qt::LeftButton);
    EXPECT_FALSE(page->words().contains(QStringLiteral("кот")));
    EXPECT_FALSE(page->removeButton()->isEnabled());
}

TEST_F(DictionaryEditorTabTest, EditingAndDeletingThroughTheFilteredView)
{
    writeFile({"apple", "banana", "cherry", "grape"});
    auto page = makePage();
    // Of the four words only "banana" contains "an" in any case, so row 0 of the view is row 1 of
    // the list. Writing through the view has to change that word and not "apple".
    page->searchField()->setText(QStringLiteral("AN"));
    ASSERT_EQ(page->filterModel()->rowCount(), 1);
    page->filterModel()->setData(page->filterModel()->index(0, 0), QStringLiteral("mango"));
    page->searchField()->clear();
    ASSERT_EQ(page->filterModel()->rowCount(), 4);
    // The selection is deliberately not contiguous: apple (0) and cherry (2) out of apple, mango,
    // cherry, grape. Once row 0 is gone cherry moves to row 1, so deletion by outdated row numbers
    // would take grape instead.
    page->view()->selectionModel()->select(page->filterModel()->index(0, 0),
                                           QItemSelectionModel::Select);
    page->view()->selectionModel()->select(page->filterModel()->index(2, 0),
                                           QItemSelectionModel::Select);
    page->view()->setFocus();
    QTest::keyClick(page->view(), Qt::Key_Delete);
    EXPECT_EQ(page->words(), (QStringList{QStringLiteral("mango"), QStringLiteral("grape")}));
    ASSERT_TRUE(test::waitUntil([&] { return !page->isDirty(); }));
    EXPECT_EQ(fileWords(), (QStringList{QStringLiteral("mango"), QStringLiteral("grape")}));
}

TEST_F(DictionaryEditorTabTest, ALearnedWordReachesTheOpenPage)
{
    writeFile({"alpha", "beta"});
    auto page = makePage(60000);
    // Nothing pending: the list is replaced by the file's.
    std::thread learner([this] { dictionary.addWord("gamma"); });
    learner.join();
    ASSERT_TRUE(test::waitUntil([&] { return page->words().contains(QStringLiteral("gamma")); }));
    // Words taken over from the file are not an edit; otherwise the page would write back what it
    // has just read.
    EXPECT_FALSE(page->isDirty());

    // Edits pending: the new word is appended, the edits stay, and a word the user deleted but
    // has not saved does not come back.
    page->view()->selectionModel()->select(page->filterModel()->index(0, 0),
                                           QItemSelectionModel::Select);
    page->removeSelected(); // alpha
    page->addWord(QStringLiteral("mine"));
    // The file still lists alpha, because the page's save is a minute away. The merge therefore
    // has to tell delta, which is new, from alpha, which is only missing on the page: beta, gamma
    // and mine stay, delta joins them.
    dictionary.addWord("delta");
    ASSERT_TRUE(test::waitUntil([&] { return page->words().contains(QStringLiteral("delta")); }));
    EXPECT_FALSE(page->words().contains(QStringLiteral("alpha")));
    EXPECT_TRUE(page->words().contains(QStringLiteral("mine")));
    EXPECT_TRUE(page->isDirty());

    page->reloadContent(); // the window's call after a synchronisation: pending edits first
    // Checked without waiting: reloadContent has written the pending edits by the time it returns.
    // Reading the file first would bring alpha back and lose "mine".
    EXPECT_FALSE(fileWords().contains(QStringLiteral("alpha")));
    EXPECT_TRUE(fileWords().contains(QStringLiteral("mine")));
    EXPECT_TRUE(fileWords().contains(QStringLiteral("delta")));
}

TEST_F(DictionaryEditorTabTest, PendingEditsAreWrittenOnHideAndOnDestruction)
{
    {
        auto page = makePage(60000);
        page->show();
        page->addWord(QStringLiteral("onhide"));
        page->hide();
        // No wait here either: hide() saves before it returns, long before the delay of one minute
        // is over.
        EXPECT_FALSE(page->isDirty());
        EXPECT_EQ(fileWords(), QStringList{QStringLiteral("onhide")});
        // Still pending when the scope ends, so the page's destructor has to write it.
        page->addWord(QStringLiteral("ondestroy"));
    }
    EXPECT_EQ(fileWords(), (QStringList{QStringLiteral("onhide"), QStringLiteral("ondestroy")}));
    // A change after the page went does not reach it (its listener stays registered).
    dictionary.addWord("later");
    // Delivers whatever the change may have queued, so that a late call into the destroyed page
    // would show up within this test.
    QCoreApplication::processEvents();
}

TEST_F(DictionaryEditorTabTest, AFailedWriteIsReportedAndTheEditsStayPending)
{
    writeFile({"alpha"});
    auto page = makePage();
    // The word list replaced by a folder: no write can replace it.
    const QString list = QString::fromStdString(dictionary.userDictionaryPath().string());
    QFile::remove(list);
    ASSERT_TRUE(QDir().mkpath(list));
    page->addWord(QStringLiteral("beta"));
    // isHidden() tells whether the line itself was hidden, so it works although this page is never
    // shown; isVisible() would be false either way.
    ASSERT_TRUE(test::waitUntil([&] { return !page->errorLine()->isHidden(); }));
    EXPECT_TRUE(page->isDirty());
    EXPECT_EQ(page->statusLabel()->text(), QStringLiteral("Изменения"));
    EXPECT_TRUE(page->words().contains(QStringLiteral("beta")));

    // With the folder gone the path can be written again, which TearDown needs as well. flush()
    // then saves the kept edit at once, without a new edit or the delay.
    QDir(list).removeRecursively();
    page->flush();
    EXPECT_TRUE(page->errorLine()->isHidden());
    EXPECT_FALSE(page->isDirty());
    EXPECT_TRUE(fileWords().contains(QStringLiteral("beta")));
}

TEST_F(DictionaryEditorTabTest, LearningSettingsAreWrittenTogetherAndLoadedQuietly)
{
    QSettings().setValue(QStringLiteral("addWordHotkey"), QStringLiteral("Ctrl+Shift+D"));
    auto page = makePage();
    QSignalSpy changed(page.get(), &DictionaryEditorTab::settingsChanged);
    page->reload();
    EXPECT_EQ(changed.count(), 0);
    // Loading fills the controls without storing their defaults, so a setting the user never
    // touched stays absent.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("smartLearningEnabled")));
    EXPECT_EQ(ui::hotkeyOf(page->hotkeyRow())->hotkey(), QStringLiteral("Ctrl+Shift+D"));
    test::clickToggle(page->smartLearningRow());
    EXPECT_EQ(changed.count(), 1);
    // The switch starts on by default, so one click stores false. The hotkey is written along with
    // it and must keep the loaded value.
    EXPECT_EQ(QSettings().value(QStringLiteral("smartLearningEnabled")), false);
    EXPECT_EQ(QSettings().value(QStringLiteral("addWordHotkey")), QStringLiteral("Ctrl+Shift+D"));
}

TEST_F(DictionaryEditorTabTest, HundredThousandWordsAreFilteredEditedAndSaved)
{
    std::vector<std::string> many;
    many.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        // Writes i as four base-26 letters after "tolv", the lowest digit last: 0 gives tolvaaaa,
        // 1 tolvaaab, 27 tolvaabb. Four letters allow 456,976 words, so none of the 100,000
        // repeats.
        std::string word = "tolv";
        for (int n = i, k = 0; k < 4; ++k, n /= 26)
            word.insert(word.begin() + 4, static_cast<char>('a' + n % 26));
        many.push_back(word);
    }
    writeFile(many);
    auto page = makePage();
    ASSERT_EQ(page->wordModel()->rowCount(), 100000);
    page->setFilterText(QStringLiteral("TOLVAAA"));
    // Only the last letter is free after "tolvaaa", which leaves i = 0 to 25. selectAll then
    // covers just these 26 rows, not the hidden ones.
    EXPECT_EQ(page->filterModel()->rowCount(), 26);
    page->view()->selectAll();
    page->removeSelected();
    page->setFilterText(QString());
    EXPECT_EQ(page->wordModel()->rowCount(), 100000 - 26);
    page->addWord(QStringLiteral("fresh"));
    ASSERT_TRUE(test::waitUntil([&] { return !page->isDirty(); }, 60000));
    // 100,000 less the 26 removed plus "fresh" is 99,975.
    EXPECT_EQ(file().readWordList().size(), 100000u - 25u);
    EXPECT_TRUE(dictionary.containsWord("fresh"));
}

} // namespace
} // namespace tolvin
