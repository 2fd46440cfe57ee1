// The symbol replacement page over the real store in the settings: edits reach the trigger map
// the typing services read, search, add, delete from the row and from the editor, the built-in
// set brought back (with a fresh id beside an edited built-in entry), and backups.
#include "ui/pages/SymbolReplacementTab.h"

#include "PageTestSupport.h"
#include "dictionary/SymbolReplacementStore.h"
#include "ui/FluentCard.h"
#include "ui/SettingRow.h"
#include "ui/UiTestSupport.h"
#include "ui/pages/ReplacementTextFields.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

namespace tolvin {
namespace {

using ui::SymbolReplacementTab;

// Gives the entry its own random id in the brace-free UUID form. The tests open and remove entries
// by that id, so it has to differ between entries.
SymbolReplacement entry(const char* trigger, const char* replacement)
{
    return {trigger, replacement, true,
            QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()};
}

class SymbolReplacementTabTest : public test::FluentUiTest
{
protected:
    test::ScopedSettingsStore settings;

    // Saves through a separate store. Call it before constructing the page whose rows should show
    // these entries.
    void storeTable(std::vector<SymbolReplacement> entries)
    {
        SymbolReplacementStore store;
        store.setEntries(std::move(entries));
        store.save();
    }
    // What the typing services get after settingsChanged.
    TriggerMap runningMap()
    {
        // A fresh store loaded from the settings, so the map shows what the page has saved and not
        // what it merely holds in memory.
        SymbolReplacementStore store;
        store.load();
        TriggerMap map;
        return store.buildTriggerMap(map);
    }
    // Gives an empty string both when there is no EmptyState child and when it is hidden.
    // isHidden() reports only an explicit hide, so it works on a page that was not shown on
    // screen.
    static QString emptyTitle(SymbolReplacementTab& page)
    {
        auto* empty = page.rowsContainer()->findChild<ui::EmptyState*>();
        return empty && !empty->isHidden() ? empty->titleLabel()->text() : QString();
    }
    // Asks whether the button would show if the page did, as the tests using this do not call
    // show().
    static bool restoreShown(SymbolReplacementTab& page)
    {
        return page.restoreButton()->isVisibleTo(&page);
    }
};

TEST_F(SymbolReplacementTabTest, RowEditsReachTheRunningMapAtOnce)
{
    storeTable({entry(">>", "→"), entry("(c)", "©")});
    SymbolReplacementTab page;
    QSignalSpy changed(&page, &SymbolReplacementTab::settingsChanged);
    ASSERT_EQ(page.rowWidgets().size(), 2);
    auto* trigger = page.rowWidgets().at(1)->findChild<QLineEdit*>();
    // The field now holds two triggers parted by a space, and the second one must be found on its
    // own in the map.
    trigger->setText(QStringLiteral("(c) (C)"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(runningMap().at("(C)"), "©");

    // Filling the editor's fields must not count as an edit, so the signal count stays at 1.
    page.openEditor(page.entries()[0].id);
    EXPECT_EQ(page.triggerField()->text(), QStringLiteral(">>"));
    EXPECT_EQ(changed.count(), 1);
    page.replacementEditor()->setPlainText(QStringLiteral("⇒\nline"));
    EXPECT_EQ(runningMap().at(">>"), "⇒\nline");
}

TEST_F(SymbolReplacementTabTest, SearchAddAndTheEmptyStates)
{
    storeTable({entry("tm", "ТОРГОВАЯ МАРКА"), entry("->", "→")});
    SymbolReplacementTab page;
    // A lower-case query against an upper-case Cyrillic replacement: the match has to ignore case
    // and look beyond the trigger "tm".
    page.searchField()->setText(QStringLiteral("марка"));
    EXPECT_EQ(page.rowWidgets().size(), 1);
    page.searchField()->setText(QStringLiteral("   "));
    EXPECT_EQ(page.rowWidgets().size(), 2);
    page.searchField()->setText(QStringLiteral("zzz"));
    EXPECT_EQ(page.rowWidgets().size(), 0);
    EXPECT_EQ(emptyTitle(page), QStringLiteral("Ничего не найдено"));
    EXPECT_TRUE(page.searchField()->isVisibleTo(&page));

    // The query "zzz" still applies, so the new entry makes three in the table while the list
    // stays at 0 rows until the field is cleared.
    page.onAddReplacement();
    EXPECT_EQ(page.entries().size(), 3u);
    EXPECT_EQ(page.rowWidgets().size(), 0);
    page.searchField()->clear();
    EXPECT_EQ(page.rowWidgets().size(), 3);

    storeTable({});
    SymbolReplacementTab emptyPage;
    EXPECT_EQ(emptyTitle(emptyPage), QStringLiteral("Нет автоподмен"));
    EXPECT_FALSE(emptyPage.searchField()->isVisibleTo(&emptyPage));
    EXPECT_TRUE(restoreShown(emptyPage));
}

TEST_F(SymbolReplacementTabTest, RestoringBesideAnEditedBuiltInGivesItsOwnIdSoOneDeleteRemovesOne)
{
    SymbolReplacementStore defaults;
    defaults.defaultReplacements();
    storeTable(defaults.entries());
    SymbolReplacementTab page;
    EXPECT_FALSE(restoreShown(page));
    const std::size_t count = page.entries().size();

    auto* trigger = page.rowWidgets().at(0)->findChild<QLineEdit*>();
    // Dropping "=>" leaves a trigger that no longer equals the built-in one, so restoring appends
    // the missing entry and the size becomes count + 1.
    trigger->setText(QStringLiteral(">> ->"));
    EXPECT_TRUE(restoreShown(page));
    page.onRestoreDefaults();
    EXPECT_FALSE(restoreShown(page));
    ASSERT_EQ(page.entries().size(), count + 1);
    EXPECT_EQ(page.entries().back().trigger, QStringLiteral(">> -> =>"));
    EXPECT_NE(page.entries().back().id, page.entries().front().id);

    // Removal goes by id: if both entries shared one, the size would fall to count - 1 and "=>"
    // would be gone from the map.
    page.removeReplacement(page.entries().front().id);
    EXPECT_EQ(page.entries().size(), count);
    EXPECT_EQ(runningMap().at("=>"), "→");
}

TEST_F(SymbolReplacementTabTest, DeletingTheEditedEntryReturnsToTheList)
{
    storeTable({entry("a1", "x"), entry("b2", "y")});
    SymbolReplacementTab page;
    page.resize(550, 480);
    page.show();
    page.openEditor(page.entries()[1].id);
    QTRY_COMPARE(page.stack()->currentIndex(), 1);
    // The edited entry moves from position 1 to 0 here, and the editor must stay open on it.
    page.removeReplacement(page.entries()[0].id);
    EXPECT_EQ(page.stack()->currentIndex(), 1);
    page.removeReplacement(page.editingId());
    QTRY_COMPARE(page.stack()->currentIndex(), 0);
    EXPECT_TRUE(page.entries().empty());
    EXPECT_TRUE(runningMap().empty());
}

TEST_F(SymbolReplacementTabTest, BackupsRoundTripAndBadFilesAreRefused)
{
    storeTable({entry("sig", "С уважением,\nИван")});
    QByteArray backup;
    {
        SymbolReplacementStore store;
        store.load();
        backup = QByteArray::fromStdString(store.exportBackup());
    }
    // The table is replaced after the export, so "sig" can come back only from the backup, and 1 +
    // 1 = 2 entries shows that it is merged in.
    storeTable({entry("->", "→")});
    SymbolReplacementTab page;
    page.searchField()->setText(QStringLiteral("->"));
    page.applyBackup(backup);
    EXPECT_EQ(page.entries().size(), 2u);
    EXPECT_TRUE(page.searchField()->text().isEmpty());
    EXPECT_EQ(runningMap().at("sig"), "С уважением,\nИван");

    int boxes = 0;
    QString text;
    // Registered before applyBackup(), because the message box is modal. Qt gives the text label
    // of a message box this object name.
    test::onNextModal(&boxes, [&text](QWidget* box) {
        text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
    });
    page.applyBackup("not json");
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(text, QStringLiteral("Файл не является корректным бэкапом автоподмен Tolvin."));
    EXPECT_EQ(page.entries().size(), 2u);
}

TEST_F(SymbolReplacementTabTest, AFailedWriteIsShown)
{
    storeTable({entry("->", "→")});
    SymbolReplacementTab page;
    {
        // Settings writes fail within this scope only, so the next add saves and must take the
        // error line away again.
        test::BrokenSettingsFile broken;
        page.onAddReplacement();
        EXPECT_FALSE(page.errorLine()->isHidden());
    }
    page.onAddReplacement();
    EXPECT_TRUE(page.errorLine()->isHidden());
}

} // namespace
} // namespace tolvin
