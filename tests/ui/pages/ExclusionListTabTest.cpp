// The exclusion page over the real exclusion service and its file: a program picked in the
// selector is blocked at once for the service, flags toggle and recompute the entry, a speech
// block held in the file survives a change made on the page, removal and a failed write.
#include "ui/pages/ExclusionListTab.h"

#include "PageTestSupport.h"
#include "core/ExclusionService.h"
#include "platform/IProcessEnumerator.h"
#include "ui/CustomTooltip.h"
#include "ui/FluentCard.h"
#include "ui/ProgramSelector.h"
#include "ui/UiTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

namespace tolvin {
namespace {

using ui::ExclusionListTab;

// The program selector does not wait for its listing; the fake waits for it before it goes.
class TwoPrograms : public IProcessEnumerator
{
public:
    // A listing may still be running on the global pool and calling this object. Waiting in this
    // destructor's body keeps the override and its data valid until that call is over.
    ~TwoPrograms() override { QThreadPool::globalInstance()->waitForDone(); }

    std::vector<ProcessInfo> enumerateProcesses() override
    {
        return {{"notepad.exe", "C:/Windows/notepad.exe", "Блокнот", 10},
                {"code.exe", "C:/Programs/VS Code/code.exe", "Visual Studio Code", 11}};
    }
};

// Blocks hotkeys and, if asked, speech, and nothing else. With speech false, a single click on the
// hotkey switch therefore leaves the entry with no block at all. "C:/Apps/chat.exe" gets the name
// "chat.exe", while the full path is what identifies the program.
ExclusionService::Entry entry(const char* path, bool speech)
{
    ExclusionService::Entry e;
    e.name = QFileInfo(QString::fromUtf8(path)).fileName().toStdString();
    e.bundleIdentifier = path;
    e.displayName = e.name;
    e.isEnabled = true;
    e.blockHotkeys = true;
    e.blockSpeechRecognition = speech;
    return e;
}

class ExclusionListTabTest : public test::FluentUiTest
{
protected:
    // Declared before the service, so the data folder exists when the service is created and
    // outlasts it.
    test::ScopedAppDataDir dataDir;
    ExclusionService exclusions;
    TwoPrograms programs;

    // Read from disk on each call, so a check sees what was really saved and not the list held by
    // the page or the service.
    std::vector<ExclusionService::Entry> fileEntries()
    {
        return ExclusionService::readEntries(ExclusionService::filePath());
    }
};

TEST_F(ExclusionListTabTest, APickedProgramIsBlockedForTheRunningServiceAtOnce)
{
    ExclusionListTab page(exclusions, &programs, nullptr);
    EXPECT_FALSE(page.emptyCard()->isHidden());
    EXPECT_TRUE(page.listContainer()->isHidden());
    QSignalSpy changed(&page, &ExclusionListTab::settingsChanged);

    int opened = 0;
    // Set up before onAddProgram, which does not return until the selector closes. The counter
    // shows that a selector did open, so the later checks cannot pass without one.
    test::pickProgramInNextSelector(QStringLiteral("C:/Programs/VS Code/code.exe"), &opened);
    page.onAddProgram();
    ASSERT_EQ(opened, 1);
    ASSERT_EQ(page.rows().size(), 1u);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(page.emptyCard()->isHidden());
    // The count is asserted first because tests reach switches by position: 0 is auto-replacement
    // and 4 is hotkeys, as the stored fields show.
    ASSERT_EQ(page.flagButtons(0).size(), 6);
    for (QWidget* b : page.flagButtons(0))
        EXPECT_TRUE(static_cast<ui::ExclusionFlagButton*>(b)->isBlocked());

    const auto stored = fileEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].bundleIdentifier, "C:/Programs/VS Code/code.exe");
    EXPECT_EQ(stored[0].displayName, "Visual Studio Code");
    EXPECT_TRUE(stored[0].isEnabled && stored[0].blockAutoReplacement && stored[0].blockHotkeys &&
                stored[0].blockSentencePunctuation);
    // All six switches are on, yet speech is not blocked: it has no switch on the page, and
    // picking a program does not turn it on.
    EXPECT_FALSE(stored[0].blockSpeechRecognition);

    // The next key in that program: the service answers from the page's list.
    exclusions.setActiveProgram("C:/Programs/VS Code/code.exe");
    // Nobody asked the service to reload its file; the page handed it the new list along with the
    // save.
    EXPECT_TRUE(exclusions.isActiveProgramExcluded());
    EXPECT_TRUE(exclusions.blocksAutoReplacement());

    // Listed programs are not offered again; cancelling changes nothing.
    int cancelled = 0;
    test::onNextModal(&cancelled, [](QWidget* modal) {
        auto* selector = qobject_cast<ui::ProgramSelector*>(modal);
        // The list fills in the background, so its count means something only after loading ends.
        // Two programs run and code.exe is already listed, which leaves notepad.exe.
        QTRY_VERIFY(!selector->isLoading());
        EXPECT_EQ(selector->list()->count(), 1);
    });
    page.onAddProgram();
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(page.rows().size(), 1u);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(ExclusionListTabTest, FlagsRecomputeTheEntryAndKeepALoadedSpeechBlock)
{
    // Saved before the page is built, because the page takes its rows from the file as it is
    // constructed.
    ASSERT_TRUE(ExclusionService::saveEntries(
        ExclusionService::filePath(),
        {entry("C:/Apps/chat.exe", true), entry("C:/Apps/editor.exe", false)}));
    ExclusionListTab page(exclusions, &programs, nullptr);
    page.show();
    ASSERT_EQ(page.rows().size(), 2u);

    // First change on the page, on another switch: the speech block of the file stays.
    auto* hotkeys = page.flagButtons(0).at(4);
    QTest::mouseClick(hotkeys, Qt::LeftButton, {}, QPoint(14, 18));
    auto stored = fileEntries();
    EXPECT_FALSE(stored[0].blockHotkeys);
    EXPECT_TRUE(stored[0].blockSpeechRecognition);
    // Hotkeys were the only block with a switch here, but the speech block remains, and that is
    // enough to keep the entry enabled.
    EXPECT_TRUE(stored[0].isEnabled);
    exclusions.setActiveProgram("C:/Apps/chat.exe");
    // The speech block must also survive in the list passed to the running service, not just in
    // the file.
    EXPECT_TRUE(exclusions.blocksSpeechRecognition());
    EXPECT_FALSE(exclusions.blocksHotkeys());

    // Unblocking the last flag of a row without a speech block disables the entry; blocking
    // one again enables it.
    QWidget* editorHotkeys = page.flagButtons(1).at(4);
    QTest::mouseClick(editorHotkeys, Qt::LeftButton, {}, QPoint(14, 18));
    // This entry had no other block, so it is now disabled. It keeps its row and its place in the
    // file, so a later click can enable it again.
    EXPECT_FALSE(fileEntries()[1].isEnabled);
    EXPECT_EQ(page.rows().size(), 2u);
    QTest::mouseClick(page.flagButtons(1).at(0), Qt::LeftButton, {}, QPoint(14, 18));
    stored = fileEntries();
    EXPECT_TRUE(stored[1].isEnabled);
    EXPECT_TRUE(stored[1].blockAutoReplacement);
}

TEST_F(ExclusionListTabTest, HoverTextFollowsTheState)
{
    ui::ExclusionFlagButton button(QStringLiteral("autoreplace"), false,
                                   QStringLiteral("автоподмену слов"));
    // The text names what a click will do, not the present state: an unblocked flag offers to
    // block.
    EXPECT_EQ(button.hoverText(), QStringLiteral("Блокировать автоподмену слов"));
    button.show();
    QEnterEvent enter(QPointF(14, 18), QPointF(14, 18), QPointF(14, 18));
    // Sent by hand, so the hover does not depend on where the real pointer is. The tooltip is then
    // open during the click and has to change its text in place, without a second enter.
    QCoreApplication::sendEvent(&button, &enter);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(14, 18));
    EXPECT_EQ(button.hoverText(), QStringLiteral("Разблокировать автоподмену слов"));
    EXPECT_EQ(ui::CustomTooltip::instance()->shownText(), button.hoverText());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
}

TEST_F(ExclusionListTabTest, RemovalNeedsASelectionAndTheLastRowBringsBackTheEmptyCard)
{
    ASSERT_TRUE(ExclusionService::saveEntries(ExclusionService::filePath(),
                                              {entry("C:/Apps/chat.exe", false)}));
    ExclusionListTab page(exclusions, &programs, nullptr);
    EXPECT_EQ(page.list()->height(), 300);
    // Loading selects no row, so nothing can be removed until the user picks one.
    EXPECT_FALSE(page.removeButton()->isEnabled());
    page.list()->setCurrentRow(0);
    EXPECT_TRUE(page.removeButton()->isEnabled());
    page.removeButton()->click();
    EXPECT_TRUE(page.rows().empty());
    EXPECT_TRUE(fileEntries().empty());
    EXPECT_FALSE(page.emptyCard()->isHidden());
    // Removal has to reach the service as well as the file, or the program would stay excluded
    // until a restart.
    exclusions.setActiveProgram("C:/Apps/chat.exe");
    EXPECT_FALSE(exclusions.isActiveProgramExcluded());
}

TEST_F(ExclusionListTabTest, AFailedWriteIsShownWhileTheServiceStillApplies)
{
    ASSERT_TRUE(ExclusionService::saveEntries(ExclusionService::filePath(),
                                              {entry("C:/Apps/chat.exe", false)}));
    ExclusionListTab page(exclusions, &programs, nullptr);
    const QString file = ExclusionService::filePath();
    // A folder in place of the file makes the save fail for certain. The page already holds its
    // rows by then, so there is still one to remove.
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(file));
    page.list()->setCurrentRow(0);
    page.removeButton()->click();
    EXPECT_FALSE(page.errorLine()->isHidden());
    exclusions.setActiveProgram("C:/Apps/chat.exe");
    // The removal takes effect in the service even though it was not saved; the error line tells
    // the user about the file alone.
    EXPECT_FALSE(exclusions.isActiveProgramExcluded());
    QDir(file).removeRecursively();
}

} // namespace
} // namespace tolvin

namespace tolvin {
namespace {

TEST_F(ExclusionListTabTest, FlagButtonsStayInsideTheList)
{
    ASSERT_TRUE(ExclusionService::saveEntries(ExclusionService::filePath(),
                                              {entry("C:/Apps/chat.exe", false)}));
    ExclusionListTab page(exclusions, &programs, nullptr);
    page.resize(550, 480);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Row positions are final only once the window is exposed and the pending layout events are
    // handled; measured earlier, the edge could be that of an unfinished layout.
    QCoreApplication::processEvents();
    QWidget* last = page.flagButtons(0).last();
    // The right edge of the last switch in viewport coordinates, whatever widgets lie between. It
    // may end at most 24 pixels short of the viewport's edge: with a viewport 500 wide, 476 to 500
    // passes. The upper bound catches clipped switches, the lower one a row that no longer fills
    // the list.
    const QPoint right = last->mapTo(page.list()->viewport(), QPoint(last->width(), 0));
    EXPECT_LE(right.x(), page.list()->viewport()->width());
    EXPECT_GE(right.x(), page.list()->viewport()->width() - 24);
}

} // namespace
} // namespace tolvin
