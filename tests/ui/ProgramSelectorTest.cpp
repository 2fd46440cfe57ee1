/*
 * Tests the dialog that lists running programs, with fake services in place of the real process
 * and icon lookups. The dialog reads the list on the global thread pool and asks for icons in the
 * background, so the fakes are called from worker threads and guard what they share. Each test
 * declares its fakes before the dialogs, so that the dialogs are destroyed first and the fakes'
 * destructors can wait for runs still under way. GatedEnumerator can hold one call open, which
 * lets the tests create a late answer or close a dialog in the middle of a listing.
 */
#include "ui/UiTestSupport.h"

#include "platform/IAppIconProvider.h"
#include "platform/IProcessEnumerator.h"
#include "ui/ProgramSelector.h"

#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMutex>
#include <QSemaphore>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <QThread>
#include <QThreadPool>

#include "support/TestEnvironment.h"

#include <atomic>
#include <thread>

namespace tolvin::ui {
namespace {

// The dialog does not wait for its background runs; the program's services outlive them. A fake
// service waits for them before it goes.
void waitForBackgroundRuns()
{
    QThreadPool::globalInstance()->waitForDone();
}

// A process list handed out in turn; each call can be held until released.
class ScriptedEnumerator : public IProcessEnumerator
{
public:
    // The wait sits in the destructor body because the members are still alive there; a worker may
    // be holding the mutex or copying the list.
    ~ScriptedEnumerator() override { waitForBackgroundRuns(); }

    std::vector<ProcessInfo> processes;
    std::atomic<int> calls{0};

    std::vector<ProcessInfo> enumerateProcesses() override
    {
        ++calls;
        // The returned copy is made while the lock is held, so each caller gets a list of its own.
        QMutexLocker lock(&mutex);
        return processes;
    }
    QMutex mutex;
};

// The whole sample list, except that a call can be held until released; a call made while
// another is held answers with one program only.
class GatedEnumerator : public IProcessEnumerator
{
public:
    // This wait would never end if a held call were not released, so a test that arms holdNext
    // must also release the semaphore before the enumerator goes.
    ~GatedEnumerator() override { waitForBackgroundRuns(); }

    // The handshake: the test arms holdNext, the next call takes it and sets held, and the test
    // lets that call go on through release.
    std::atomic<bool> holdNext{false};
    std::atomic<bool> held{false};
    QSemaphore release;

    std::vector<ProcessInfo> enumerateProcesses() override;
};

// Icons for paths that end in ".exe"; a null image for the rest, and a record of what was asked.
class CountingIconProvider : public IAppIconProvider
{
public:
    ~CountingIconProvider() override { waitForBackgroundRuns(); }

    QImage imageForExecutable(const QString& executable) override
    {
        // Requests arrive on worker threads while the test reads the record from the GUI thread.
        // The answer is a QImage, which may be created off the GUI thread, unlike a pixmap.
        QMutexLocker lock(&mutex);
        asked.append(executable);
        // Stands for a program whose icon cannot be read: the request is recorded, but the image
        // is null.
        if (executable.contains(QStringLiteral("broken")))
            return {};
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        return image;
    }
    QIcon iconForExecutable(const QString&) override { return {}; }
    QStringList askedSoFar()
    {
        QMutexLocker lock(&mutex);
        return asked;
    }

private:
    QMutex mutex;
    QStringList asked;
};

std::vector<ProcessInfo> samplePrograms();

std::vector<ProcessInfo> GatedEnumerator::enumerateProcesses()
{
    // The exchange reads and clears the flag in one step, so only one call is held even when two
    // arrive together.
    if (holdNext.exchange(false)) {
        // Set before blocking, so that a test that sees it knows this call has passed the gate and
        // any later one will not be stopped.
        held.store(true);
        release.acquire();
        return samplePrograms();
    }
    std::vector<ProcessInfo> programs = samplePrograms();
    // The flag is not cleared again, so every call after the held one returns chrome.exe alone.
    // That makes the late answer easy to tell from the newer one.
    if (held.load())
        programs.resize(1);
    return programs;
}

std::vector<ProcessInfo> samplePrograms()
{
    // Each entry has its part: Code.exe lacks a display name, broken.exe yields no icon, ghost.exe
    // has no path and must not be listed, and TELEGRAM.EXE tests matching that ignores case.
    return {
        {"chrome.exe", "C:/Program Files/Google/Chrome/chrome.exe", "Google Chrome", 10},
        {"Code.exe", "C:/Users/u/AppData/Local/Programs/VSCode/Code.exe", "", 20},
        {"broken.exe", "C:/Tools/broken.exe", "Broken", 30},
        {"ghost.exe", "", "Ghost", 40},
        {"TELEGRAM.EXE", "C:/Apps/Telegram/TELEGRAM.EXE", "Telegram", 50},
    };
}

class ProgramSelectorTest : public test::FluentUiTest
{
protected:
    // Each row keeps the program's full path in its user data, and the part after the last slash
    // is the file name: "C:/Tools/broken.exe" gives "broken.exe".
    static QStringList listedNames(const ProgramSelector& dialog)
    {
        QStringList names;
        for (int i = 0; i < dialog.list()->count(); ++i)
            names.append(dialog.list()->item(i)->data(Qt::UserRole).toString().section('/', -1));
        return names;
    }
};

TEST_F(ProgramSelectorTest, ListsProgramsWithPathsAfterTheLoadingState)
{
    ScriptedEnumerator enumerator;
    enumerator.processes = samplePrograms();
    ProgramSelector dialog(&enumerator, nullptr);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Выбор программы"));
    EXPECT_TRUE(dialog.isModal());
    // Checked before the event loop is run again, while the loading state is still on screen.
    EXPECT_TRUE(dialog.isLoading());
    EXPECT_FALSE(dialog.chooseButton()->isEnabled());
    EXPECT_EQ(dialog.loadingLabel()->text(), QStringLiteral("Загрузка списка программ..."));
    QTRY_VERIFY(!dialog.isLoading());
    EXPECT_TRUE(dialog.list()->isVisible());
    // Four of the five samples remain, in their original order; ghost.exe is dropped for its
    // missing path.
    EXPECT_EQ(listedNames(dialog),
              (QStringList{QStringLiteral("chrome.exe"), QStringLiteral("Code.exe"),
                           QStringLiteral("broken.exe"), QStringLiteral("TELEGRAM.EXE")}));
    // A program without a display name shows its file name.
    QWidget* row = dialog.list()->itemWidget(dialog.list()->item(1));
    const auto labels = row->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text() == QStringLiteral("Code.exe") && l->font().weight() == 500;
    }));
    // Without an icon provider the icon place stays empty.
    EXPECT_TRUE(row->findChild<QLabel*>(QStringLiteral("tv_icon_label"))->pixmap().isNull());
}

TEST_F(ProgramSelectorTest, FilterAndExclusions)
{
    ScriptedEnumerator enumerator;
    enumerator.processes = samplePrograms();
    ProgramSelector dialog(&enumerator, nullptr);
    dialog.show();
    QTRY_VERIFY(!dialog.isLoading());
    // Exclusions take effect on the list already loaded, without a refresh, and ignore case.
    dialog.setExcludedPrograms({QStringLiteral("telegram.exe")});
    EXPECT_FALSE(listedNames(dialog).contains(QStringLiteral("TELEGRAM.EXE")));

    QTest::keyClicks(dialog.searchField(), QStringLiteral("CHR"));
    EXPECT_EQ(listedNames(dialog), QStringList{QStringLiteral("chrome.exe")});
    // Without this the next keys would be appended to "CHR" and match nothing.
    dialog.searchField()->clear();
    // Only the path of Code.exe contains this text, so the filter has to search paths as well as
    // names.
    QTest::keyClicks(dialog.searchField(), QStringLiteral("appdata"));
    EXPECT_EQ(listedNames(dialog), QStringList{QStringLiteral("Code.exe")});
}

TEST_F(ProgramSelectorTest, SelectionEnablesChooseAndDoubleClickAccepts)
{
    ScriptedEnumerator enumerator;
    enumerator.processes = samplePrograms();
    ProgramSelector dialog(&enumerator, nullptr);
    dialog.show();
    QTRY_VERIFY(!dialog.isLoading());
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.list()->setCurrentRow(0);
    EXPECT_TRUE(dialog.chooseButton()->isEnabled());
    QTest::mouseClick(dialog.chooseButton(), Qt::LeftButton);
    EXPECT_EQ(accepted.size(), 1);
    EXPECT_EQ(dialog.selectedProgram().name, QStringLiteral("chrome.exe"));
    EXPECT_EQ(dialog.selectedProgram().processId, 10u);

    ProgramSelector second(&enumerator, nullptr);
    second.show();
    QTRY_VERIFY(!second.isLoading());
    QListWidget* list = second.list();
    // Gives the list a moment to lay out its rows, as the click position is computed from them.
    QTest::qWait(20);
    // Row 3 is Telegram, although it is fifth in the samples, because ghost.exe has no row.
    const QRect rect = list->visualItemRect(list->item(3));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(second.result(), QDialog::Accepted);
    EXPECT_EQ(second.selectedProgram().displayName, QStringLiteral("Telegram"));

    ProgramSelector third(&enumerator, nullptr);
    third.show();
    QSignalSpy rejected(&third, &QDialog::rejected);
    // Escape is pressed without waiting for the listing, so a dialog can also be rejected while it
    // is still loading.
    QTest::keyClick(&third, Qt::Key_Escape);
    EXPECT_EQ(rejected.size(), 1);
}

TEST_F(ProgramSelectorTest, IconsArriveInTheBackgroundAndFailuresAreNotAskedAgain)
{
    ScriptedEnumerator enumerator;
    enumerator.processes = samplePrograms();
    CountingIconProvider icons;
    ProgramSelector dialog(&enumerator, &icons);
    dialog.show();
    QTRY_VERIFY(!dialog.isLoading());
    // The row widget is looked up on each call, since refreshing and filtering rebuild the rows
    // and a kept pointer would go stale.
    auto iconOf = [&](int row) {
        return dialog.list()
            ->itemWidget(dialog.list()->item(row))
            ->findChild<QLabel*>(QStringLiteral("tv_icon_label"))
            ->pixmap();
    };
    QTRY_VERIFY(!iconOf(0).isNull());
    // One request for each listed program: four, with none for ghost.exe.
    QTRY_COMPARE(icons.askedSoFar().size(), 4);
    EXPECT_TRUE(iconOf(2).isNull());

    QTest::mouseClick(dialog.refreshButton(), Qt::LeftButton);
    QTRY_VERIFY(!dialog.isLoading());
    // Leaves time for a repeated request to show up. The count must stay at 4, so the failed
    // lookup of broken.exe is remembered like the successful ones.
    QTest::qWait(50);
    EXPECT_EQ(icons.askedSoFar().size(), 4);
    // Filtering rebuilds rows from the cache.
    QTest::keyClicks(dialog.searchField(), QStringLiteral("chrome"));
    // Read at once without polling: the icon has to be there as soon as the row is rebuilt.
    EXPECT_FALSE(iconOf(0).isNull());
}

TEST_F(ProgramSelectorTest, WithoutAnEnumeratorTheListIsEmptyAndRefreshTwiceShowsTheLastResult)
{
    ProgramSelector empty(nullptr, nullptr);
    empty.show();
    // With no enumerator the loading state must still end.
    QTRY_VERIFY(!empty.isLoading());
    EXPECT_EQ(empty.list()->count(), 0);
    // The empty list says so instead of showing a blank box.
    EXPECT_FALSE(empty.emptyLabel()->isHidden());
    EXPECT_TRUE(empty.list()->isHidden());
    EXPECT_TRUE(empty.emptyLabel()->text().startsWith(QStringLiteral("Запущенные программы не найдены")));

    // The first "Обновить" is slow and answers with the old list; the second is quick and
    // answers with a shorter one. Only the second reaches the list.
    GatedEnumerator enumerator;
    ProgramSelector dialog(&enumerator, nullptr);
    dialog.show();
    QTRY_VERIFY(!dialog.isLoading());
    enumerator.holdNext.store(true);
    dialog.refresh();
    // Waits until the first refresh is really blocked inside the enumerator. Otherwise the second
    // one could take the hold, and the two answers would swap roles.
    QTRY_VERIFY(enumerator.held.load());
    dialog.refresh();
    QTRY_VERIFY(!dialog.isLoading());
    // The newer run has delivered its single program while the older one is still held.
    EXPECT_EQ(dialog.list()->count(), 1);
    enumerator.release.release();
    // The older run now returns the full list, and this pause gives it time to reach the dialog.
    // Were it accepted, the count would go from 1 to 4.
    QTest::qWait(50);
    EXPECT_EQ(dialog.list()->count(), 1);
}

TEST_F(ProgramSelectorTest, EmptyFilterResultsAreNamedAndCancelDoesNotWaitForTheListing)
{
    GatedEnumerator enumerator;
    {
        ProgramSelector dialog(&enumerator, nullptr);
        dialog.show();
        QTRY_VERIFY(!dialog.isLoading());
        dialog.searchField()->setText(QStringLiteral("нет такой"));
        EXPECT_TRUE(dialog.list()->isHidden());
        EXPECT_EQ(dialog.emptyLabel()->text(),
                  QStringLiteral("Ничего не найдено по запросу «нет такой»"));
        // These four are all the listed programs. The search text is still set at this point, so
        // clearing it next leaves the exclusions as the only reason for the empty list.
        dialog.setExcludedPrograms({QStringLiteral("chrome.exe"), QStringLiteral("code.exe"),
                                    QStringLiteral("broken.exe"), QStringLiteral("telegram.exe")});
        dialog.searchField()->clear();
        EXPECT_EQ(dialog.emptyLabel()->text(),
                  QStringLiteral("Все запущенные программы уже в списке исключений."));
    }

    // "Отмена" while the process list is still being read: the dialog goes at once; the
    // listing ends later on its own.
    std::atomic<bool> released{false};
    std::thread releaser;
    {
        enumerator.holdNext.store(true);
        ProgramSelector dialog(&enumerator, nullptr);
        dialog.show();
        // The dialog may only be cancelled once its listing is truly blocked, or there would be
        // nothing for it to wait on.
        ASSERT_TRUE(test::waitUntil([&] { return enumerator.held.load(); }));
        releaser = std::thread([&] {
            // One second is the margin for closing: a dialog that waited for the listing could not
            // be gone before released is set.
            QThread::msleep(1000);
            released.store(true);
            enumerator.release.release();
        });
        QPushButton* cancel = nullptr;
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Отмена"))
                cancel = button;
        }
        ASSERT_NE(cancel, nullptr);
        QTest::mouseClick(cancel, Qt::LeftButton);
        EXPECT_FALSE(dialog.isVisible());
    }
    // The scope above has ended, so the destructor is covered by this check as well as the click
    // on the button.
    EXPECT_FALSE(released.load()) << "closing the dialog waited for the process list";
    // The thread refers to the enumerator and the flag, so it must finish before either goes out
    // of scope.
    releaser.join();
    QThreadPool::globalInstance()->waitForDone();
}

} // namespace
} // namespace tolvin::ui
