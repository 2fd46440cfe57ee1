#include "ui/UiTestSupport.h"

#include "core/ExclusionService.h"
#include "core/SingleInstanceGuard.h"
#include "dictionary/DictionaryManager.h"
#include "input/HotkeyManager.h"
#include "ui/FluentSidebar.h"
#include "ui/SettingsWindow.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <memory>
#include <string>

namespace tolvin::ui {

// A page as the settings pages will be: a settingsChanged() signal and the reload operations
// the window calls by name.
class RecordingPage : public QWidget
{
    Q_OBJECT

public:
    // Call counters, one for each operation the window may request, so a test can tell a missing
    // call from a repeated one.
    int reloads = 0;
    int loads = 0;
    int historyShown = 0;
    int channelCardHidden = 0;
    std::string stable;
    std::string beta;

    // Q_INVOKABLE puts the method in the meta-object, where a call by name can find it. Renaming
    // it would still compile, but such a call would no longer reach it.
    Q_INVOKABLE void reload() { ++reloads; }
    Q_INVOKABLE void loadSettings() { ++loads; }
    Q_INVOKABLE void showHistorySection() { ++historyShown; }
    Q_INVOKABLE void hideUpdateChannelCard() { ++channelCardHidden; }
    // A call by name also matches on argument types, so these parameters have to remain
    // std::string to agree with the caller.
    Q_INVOKABLE void setUpdateFeedUrls(std::string stableUrl, std::string betaUrl)
    {
        stable = std::move(stableUrl);
        beta = std::move(betaUrl);
    }

Q_SIGNALS:
    void settingsChanged();
};

namespace {

// The window with recording pages in place of the real ones.
class WindowWithPages : public SettingsWindow
{
public:
    using SettingsWindow::SettingsWindow;
    // Indexes in the order createPage() was called. A page built twice would appear here twice.
    QList<int> created;

    RecordingPage* recordingPage(int index) const
    {
        // Gives null until the page has been created, so a test has to open the page before using
        // the result.
        return qobject_cast<RecordingPage*>(page(index));
    }

protected:
    QWidget* createPage(int index) override
    {
        created.append(index);
        // Created without a parent; the page stack takes ownership when the page is added to it.
        return new RecordingPage;
    }
};

class SettingsWindowTest : public test::FluentUiTest
{
protected:
    // A new fixture is built for each test, so these services start fresh and carry nothing over
    // from another case.
    ExclusionService exclusions;
    DictionaryManager dictionary;
    HotkeyManager hotkeys;

    std::unique_ptr<WindowWithPages> makeWindow()
    {
        // The three fixture services are the only real arguments; the others are null, which works
        // here because createPage() is overridden and the recording pages use none of them.
        return std::make_unique<WindowWithPages>(nullptr, nullptr, nullptr, nullptr, exclusions,
                                                 dictionary, nullptr, hotkeys, nullptr, nullptr,
                                                 nullptr, nullptr);
    }
};

TEST_F(SettingsWindowTest, FrameIsFixedCentredAndColoured)
{
    auto window = makeWindow();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tolvin"));
    EXPECT_EQ(window->size(), QSize(750, 480));
    EXPECT_EQ(window->minimumSize(), QSize(750, 480));
    EXPECT_EQ(window->maximumSize(), QSize(750, 480));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Half of the space left over on each axis: an available area of 1920 x 1040 would give (585,
    // 280).
    EXPECT_EQ(window->pos(), QPoint((available.width() - 750) / 2, (available.height() - 480) / 2));
    EXPECT_EQ(window->pageStack()->palette().color(QPalette::Active, QPalette::Window),
              QColor(239, 244, 249));
    // The page colour is set for the active group alone; the inactive group keeps the
    // application's own window colour.
    EXPECT_EQ(window->pageStack()->palette().color(QPalette::Inactive, QPalette::Window),
              QApplication::palette().color(QPalette::Inactive, QPalette::Window));
    EXPECT_EQ(window->sidebar()->width(), 200);
    QStringList titles;
    for (QPushButton* b : window->sidebar()->buttons())
        titles.append(b->text().trimmed());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Голосовой ввод"), QStringLiteral("Общие"),
                                   QStringLiteral("Исключения"), QStringLiteral("Промпты"),
                                   QStringLiteral("Словарь"), QStringLiteral("Автоподмена")}));
    // The stack has its six entries before a page has been created, so its indexes match the
    // sidebar from the start.
    EXPECT_EQ(window->pageStack()->count(), 6);
    window->show();
    // The window has to be on screen before its pixels are grabbed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QImage image = window->grab().toImage();
    EXPECT_EQ(image.pixelColor(100, 400).rgb(), QColor(239, 244, 249).rgb()); // sidebar
    // The sidebar is 200 px wide and covers x = 0 to 199, so x = 200 falls on the divider.
    EXPECT_EQ(image.pixelColor(200, 400).rgb(), QColor(225, 229, 234).rgb()); // divider
    EXPECT_EQ(image.pixelColor(500, 400).rgb(), QColor(239, 244, 249).rgb()); // page stack
}

TEST_F(SettingsWindowTest, PagesAreCreatedWhenFirstShown)
{
    auto window = makeWindow();
    // Constructing the window creates no page; the first activation creates page 0 and no other.
    EXPECT_TRUE(window->created.isEmpty());
    window->showAndActivate();
    EXPECT_EQ(window->created, QList<int>{0});
    QTest::mouseClick(window->sidebar()->buttons().at(4), Qt::LeftButton);
    EXPECT_EQ(window->created, (QList<int>{0, 4}));
    EXPECT_EQ(window->pageStack()->currentIndex(), 4);
    EXPECT_EQ(window->pageStack()->currentWidget(), window->page(4));
    EXPECT_EQ(window->page(2), nullptr);
    // Clicking the current section again only makes sure its page exists.
    QTest::mouseClick(window->sidebar()->buttons().at(4), Qt::LeftButton);
    EXPECT_EQ(window->created.size(), 2);
    // Indexes outside 0 to 5 are ignored: the current page stays at 4.
    window->showPage(9);
    window->showPage(-1);
    EXPECT_EQ(window->pageStack()->currentIndex(), 4);
}

TEST_F(SettingsWindowTest, PageSignalsReloadsHistoryAndFeedAddresses)
{
    auto window = makeWindow();
    // Set before a page exists, so the window has to remember the addresses and hand them to page
    // 1 when it is created. Once that page exists, a later call reaches it directly.
    window->setUpdateFeedUrls("https://stable", "https://beta");
    window->showSpeechHistory();
    EXPECT_EQ(window->pageStack()->currentIndex(), 0);
    ASSERT_NE(window->recordingPage(0), nullptr);
    EXPECT_EQ(window->recordingPage(0)->historyShown, 1);

    window->showPage(1);
    EXPECT_EQ(window->recordingPage(1)->stable, "https://stable");
    window->setUpdateFeedUrls("s2", "b2");
    EXPECT_EQ(window->recordingPage(1)->beta, "b2");

    QSignalSpy changed(window.get(), &SettingsWindow::settingsChanged);
    // The window re-emits a page's signal as its own, so a listener needs to connect to the window
    // alone.
    Q_EMIT window->recordingPage(1)->settingsChanged();
    EXPECT_EQ(changed.size(), 1);

    // Opened before the two activations so that page 4 takes part in both reloads.
    window->showPage(4);
    window->showAndActivate();
    window->showAndActivate();
    // Two activations give two reloads. Opening a page does not count as one, or page 1 would be
    // at 3. Page 0 is refreshed through loadSettings() instead of reload().
    EXPECT_EQ(window->recordingPage(1)->reloads, 2);
    EXPECT_EQ(window->recordingPage(4)->reloads, 2);
    EXPECT_EQ(window->recordingPage(0)->loads, 2);
    window->reloadTabs();
    EXPECT_EQ(window->recordingPage(1)->reloads, 3);

    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->close();
    // Closing emits the signal once itself, in addition to the one passed on from the page: 1 + 1
    // = 2.
    EXPECT_EQ(changed.size(), 2);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->recordingPage(1)->channelCardHidden, 1);
    // Closing only hid it: it comes back with its pages.
    window->showAndActivate();
    EXPECT_TRUE(window->isVisible());
    // Pages 0, 1 and 4 were opened, and the reopened window still uses those three.
    EXPECT_EQ(window->created.size(), 3);
}

TEST_F(SettingsWindowTest, SecondInstanceActivatesTheWindowCreatedOnDemand)
{
    // Empty until the first activation. The window, the counter and the callback are declared
    // before the guards, so the guards, which can trigger the callback, are destroyed first.
    std::unique_ptr<WindowWithPages> window;
    int created = 0;
    auto showSettings = [&] {
        if (!window) {
            window = makeWindow();
            ++created;
        }
        window->showAndActivate();
    };
    SingleInstanceGuard first(QStringLiteral("Tolvin_UiTest_Instance"));
    ASSERT_TRUE(first.isPrimary());
    first.setActivationCallback(showSettings);
    SingleInstanceGuard second(QStringLiteral("Tolvin_UiTest_Instance"));
    ASSERT_TRUE(second.sendActivate());
    // The callback need not have run when sendActivate() returns, so this waits with the event
    // loop running. The null test comes first because the window may not exist yet.
    QTRY_VERIFY(window && window->isVisible());
    // Closed (hidden) and asked again: the same window comes back.
    window->close();
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(second.sendActivate());
    QTRY_VERIFY(window->isVisible());
    EXPECT_EQ(created, 1);
}

TEST_F(SettingsWindowTest, WithoutPagesTheStackKeepsItsPlaceholders)
{
    // The plain SettingsWindow, without the createPage() override the other tests rely on.
    SettingsWindow window(nullptr, nullptr, nullptr, nullptr, exclusions, dictionary, nullptr,
                          hotkeys, nullptr, nullptr, nullptr, nullptr);
    window.showAndActivate();
    window.showPage(3);
    EXPECT_EQ(window.pageStack()->currentIndex(), 3);
    EXPECT_TRUE(window.pageStack()->currentWidget()->property("tv_lazy_placeholder").toBool());
    // page() stays null although the stack shows a widget at this index, so it tells a real page
    // from a placeholder.
    EXPECT_EQ(window.page(3), nullptr);
}

} // namespace
} // namespace tolvin::ui

#include "SettingsWindowTest.moc"
