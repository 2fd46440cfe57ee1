/*
 * Drives the tray icon, its menu and its balloons the way a user would, by triggering menu actions
 * and emitting Qt's own tray signals, with small fakes in place of the request registry, the
 * dictation history and the clipboard. Settings form the shared state: they are emptied before
 * each test, a test stores values before it builds its tray, and the menu's marks are compared
 * with what is stored. Request changes and some presenter calls start on other threads, so those
 * results are awaited while the event loop runs. Each test builds its tray as a local, which lets
 * the fixture's registry outlive it.
 */
#include "ui/UiTestSupport.h"

#include "core/SoundPlayer.h"
#include "platform/ClipboardBackup.h"
#include "platform/IClipboard.h"
#include "ui/QtNotificationPresenter.h"
#include "ui/TrayIcon.h"

#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>

namespace tolvin::ui {
namespace {

// A request registry whose requests the test starts and ends; it calls the change callback
// from another thread, as network threads do.
class TestRequestRegistry : public IRequestRegistry
{
public:
    bool hasActiveRequests() const override { return active.load() > 0; }
    // Takes the same lock that is held while the callback runs, so a swap waits for a running
    // callback to finish. Once an empty callback has been set, the old one can no longer be
    // entered.
    void setChangedCallback(std::function<void()> callback) override
    {
        std::lock_guard lock(mutex);
        changed = std::move(callback);
    }
    // The count drops to zero before the notification, so a callback that asks hasActiveRequests
    // already gets false.
    void cancelAll() override
    {
        ++cancelled;
        active.store(0);
        notifyFromNetworkThread();
    }
    void begin()
    {
        ++active;
        notifyFromNetworkThread();
    }
    // The callback has returned by the time this method does, but work it queued for the GUI
    // thread may still be pending. Since the caller blocks in join, a callback that waited for the
    // calling thread would hang. It also runs with the mutex held, so it must not call
    // setChangedCallback or hasCallback, because the mutex is not recursive.
    void notifyFromNetworkThread()
    {
        std::thread network([this] {
            std::lock_guard lock(mutex);
            if (changed)
                changed();
        });
        network.join();
    }
    bool hasCallback()
    {
        std::lock_guard lock(mutex);
        return static_cast<bool>(changed);
    }

    // Atomic because the callback can read it from the other thread through hasActiveRequests. It
    // is public so that a test can end requests without going through cancelAll, which would also
    // raise the cancelled count.
    std::atomic<int> active{0};
    int cancelled = 0;

private:
    std::mutex mutex;
    std::function<void()> changed;
};

class FixedHistory : public ISpeechHistorySource
{
public:
    std::vector<DictationTexts> items;
    std::vector<DictationTexts> loadLatestTexts(int count) const override
    {
        // The count is capped at the stored number, so asking for 50 of 20 items returns 20. A
        // negative count turns into a huge size_t and returns everything.
        return {items.begin(), items.begin() + std::min<size_t>(count, items.size())};
    }
};

class RecordingClipboard : public IClipboard
{
public:
    // When false, setText reports failure and leaves the earlier text in place, which lets a test
    // drive the path for a refused copy.
    bool accept = true;
    std::wstring text;
    ClipboardBackup backup() override { return {}; }
    bool restore(const ClipboardBackup&) override { return true; }
    std::optional<std::wstring> getText() override { return text; }
    bool setText(std::wstring_view t) override
    {
        if (accept)
            text = t;
        return accept;
    }
    bool setHtml(std::wstring_view) override { return true; }
    bool sendCopy() override { return true; }
    bool sendPaste() override { return true; }
    bool hasChangedSince(std::uint32_t) override { return false; }
    std::uint32_t sequenceNumber() override { return 0; }
    bool isBackendReady() override { return true; }
    bool ensureBackendReady() override { return true; }
    void waitForChange(std::int64_t) override {}
};

class TrayIconTest : public test::FluentUiTest
{
protected:
    void SetUp() override { QSettings().clear(); }

    // Finds the first action whose text matches exactly, or returns null. Tests use null to prove
    // that an entry is absent; those that trigger the result directly rely on the entry being
    // there.
    static QAction* entry(QMenu* menu, const QString& text)
    {
        for (QAction* action : menu->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }
    // Separators become dashes so that one list comparison covers both the entries and their
    // grouping. Hidden actions are listed too, so visibility needs its own check.
    static QStringList texts(QMenu* menu)
    {
        QStringList list;
        for (QAction* action : menu->actions())
            list.append(action->isSeparator() ? QStringLiteral("—") : action->text());
        return list;
    }
    bool checked(TrayIcon& tray, const QString& text)
    {
        QAction* action = entry(tray.menu(), text);
        // Copies of a QIcon share a cache key, so this tests that the action carries the tray's
        // own check icon, not one that merely looks alike. A missing action counts as unchecked.
        return action && action->icon().cacheKey() == tray.checkIcon().cacheKey();
    }

    // Must outlive every tray built on it, because a tray's destructor still reaches into the
    // registry to remove its callback.
    TestRequestRegistry requests;
};

TEST_F(TrayIconTest, FreshSettingsMenuEntriesAndChecks)
{
    TrayIcon tray(requests);
    EXPECT_EQ(texts(tray.menu()),
              (QStringList{
                  QStringLiteral("О программе"), QStringLiteral("—"),
                  QStringLiteral("Звуковые сигналы"), QStringLiteral("—"),
                  QStringLiteral("Автоподмена слов"), QStringLiteral("Автопродолжение списков"),
                  QStringLiteral("Умное обучение"), QStringLiteral("Исправление опечаток"),
                  QStringLiteral("Капитализация предложений"), QStringLiteral("Голосовой ввод"),
                  QStringLiteral("—"), QStringLiteral("Отменить запрос"),
                  QStringLiteral("Настройки..."), QStringLiteral("—"), QStringLiteral("Выйти")}));
    for (const char* on :
         {"Звуковые сигналы", "Автоподмена слов", "Автопродолжение списков", "Умное обучение"})
        EXPECT_TRUE(checked(tray, QString::fromUtf8(on))) << on;
    for (const char* off : {"Исправление опечаток", "Капитализация предложений", "Голосовой ввод"})
        EXPECT_FALSE(checked(tray, QString::fromUtf8(off))) << off;
    // The cancel entry is in the list above even with no request running; it is hidden, not left
    // out.
    EXPECT_FALSE(entry(tray.menu(), QStringLiteral("Отменить запрос"))->isVisible());
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Tolvin — Переключение раскладки и AI обработка"));
}

struct SwitchCase
{
    // The label is UTF-8 and the key Latin-1, and each is converted accordingly. The default is
    // the state expected while the key is absent, so one trigger must store its opposite:
    // spellCheckEnabled goes from false to true.
    const char* text;
    const char* key;
    bool defaultValue;
    void (TrayIcon::*signal)(bool);
};

TEST_F(TrayIconTest, EverySwitchWritesItsSettingMarksItselfAndSignals)
{
    const SwitchCase cases[] = {
        {"Автоподмена слов", "autoReplacementEnabled", true, &TrayIcon::autoReplacementToggled},
        {"Автопродолжение списков", "listContinuationEnabled", true,
         &TrayIcon::listContinuationToggled},
        {"Умное обучение", "smartLearningEnabled", true, &TrayIcon::smartLearningToggled},
        {"Исправление опечаток", "spellCheckEnabled", false, &TrayIcon::spellCheckToggled},
        {"Капитализация предложений", "sentencePunctuationEnabled", false,
         &TrayIcon::sentencePunctuationToggled},
        {"Голосовой ввод", "speechRecognitionEnabled", false, &TrayIcon::speechRecognitionToggled},
    };
    TrayIcon tray(requests);
    for (const SwitchCase& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        QSignalSpy spy(&tray, c.signal);
        entry(tray.menu(), text)->trigger();
        EXPECT_EQ(QSettings().value(QLatin1String(c.key)).toBool(), !c.defaultValue) << c.text;
        EXPECT_EQ(checked(tray, text), !c.defaultValue) << c.text;
        ASSERT_EQ(spy.size(), 1) << c.text;
        EXPECT_EQ(spy.at(0).at(0).toBool(), !c.defaultValue);
        // A menu rebuilt on opening shows the stored value.
        Q_EMIT tray.menu()->aboutToShow();
        EXPECT_EQ(checked(tray, text), !c.defaultValue) << c.text;
    }
    // Another writer changed a switch: refreshMenuState follows it.
    QSettings().setValue(QStringLiteral("autoReplacementEnabled"), true);
    // The loop left this switch stored as false and unmarked, so the mark can only return through
    // this re-read of the settings.
    tray.refreshMenuState();
    EXPECT_TRUE(checked(tray, QStringLiteral("Автоподмена слов")));
}

TEST_F(TrayIconTest, SoundSwitchReadsTheOlderKeyAndWritesOnlyTheNewOne)
{
    QSettings().setValue(QStringLiteral("soundEnabled"), false);
    TrayIcon tray(requests);
    SoundPlayer player;
    tray.setSoundPlayer(&player);
    EXPECT_FALSE(checked(tray, QStringLiteral("Звуковые сигналы")));
    QSignalSpy sounds(&tray, &TrayIcon::soundsToggled);
    entry(tray.menu(), QStringLiteral("Звуковые сигналы"))->trigger();
    QSettings settings;
    // The two keys differ only in the case of their first letter, so this pair of checks needs a
    // settings store with case-sensitive keys. The older key keeps its false while the new one
    // receives true.
    EXPECT_TRUE(settings.value(QStringLiteral("SoundEnabled")).toBool());
    EXPECT_FALSE(settings.value(QStringLiteral("soundEnabled")).toBool());
    EXPECT_TRUE(checked(tray, QStringLiteral("Звуковые сигналы")));
    ASSERT_EQ(sounds.size(), 1);
    EXPECT_TRUE(sounds.at(0).at(0).toBool());
}

TEST_F(TrayIconTest, SettingsQuitAndClicksOnTheIcon)
{
    TrayIcon tray(requests);
    QSignalSpy settings(&tray, &TrayIcon::settingsRequested);
    QSignalSpy quit(&tray, &TrayIcon::quitRequested);
    entry(tray.menu(), QStringLiteral("Настройки..."))->trigger();
    Q_EMIT tray.systemTrayIcon()->activated(QSystemTrayIcon::Trigger);
    Q_EMIT tray.systemTrayIcon()->activated(QSystemTrayIcon::DoubleClick);
    Q_EMIT tray.systemTrayIcon()->activated(QSystemTrayIcon::Context);
    // The three come from the menu entry, the single click and the double click; the context click
    // adds none.
    EXPECT_EQ(settings.size(), 3);
    entry(tray.menu(), QStringLiteral("Выйти"))->trigger();
    EXPECT_EQ(quit.size(), 1);
}

TEST_F(TrayIconTest, RecentDictationsShowTheFirstThreeWithText)
{
    QSettings().setValue(QStringLiteral("speechRecognitionEnabled"), true);
    FixedHistory history;
    history.items.resize(20);
    // Only items 6, 11, 14 and 17 have text. The tray has to skip blank items and load at least 15
    // of them to fill three rows, and item 17, the fourth with text, must not appear.
    history.items[6].aiProcessedText = "раз два три четыре пять";
    history.items[11].processedText = "раз два три четыре пять шесть";
    history.items[14].rawText = "a  b   c";
    // An empty processed text must not hide the raw one, so this item is expected to show its
    // rawText.
    history.items[14].aiProcessedText = "";
    history.items[17].rawText = "четвёртый";
    TrayIcon tray(requests);
    // Until the store is set there is no history section.
    EXPECT_EQ(entry(tray.menu(), QStringLiteral("История распознаваний")), nullptr);
    tray.setSpeechHistoryStore(&history);
    Q_EMIT tray.menu()->aboutToShow();
    QAction* header = entry(tray.menu(), QStringLiteral("История распознаваний"));
    ASSERT_NE(header, nullptr);
    EXPECT_FALSE(header->isEnabled());
    const QStringList all = texts(tray.menu());
    const int at = all.indexOf(QStringLiteral("История распознаваний"));
    // Five words fit whole, while six are cut to five plus an ellipsis. The spacing inside "a  b
    // c" is kept, and the two leading spaces are the row's indent. The dash in fourth place shows
    // that the list ends after three rows.
    EXPECT_EQ(all.mid(at + 1, 4), (QStringList{QStringLiteral("  раз два три четыре пять"),
                                               QStringLiteral("  раз два три четыре пять..."),
                                               QStringLiteral("  a  b   c"), QStringLiteral("—")}));
    EXPECT_EQ(tray.menu()->actions().at(at + 2)->toolTip(),
              QStringLiteral("раз два три четыре пять шесть"));

    // Choosing one copies its full text through the clipboard service, else Qt's clipboard.
    RecordingClipboard clipboard;
    tray.setClipboard(&clipboard);
    tray.menu()->actions().at(at + 2)->trigger();
    EXPECT_EQ(clipboard.text, L"раз два три четыре пять шесть");
    // With the service refusing, the copy has to arrive on Qt's clipboard instead. The row
    // positions still hold because the menu has not been reopened since they were read.
    clipboard.accept = false;
    tray.menu()->actions().at(at + 1)->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("раз два три четыре пять"));

    // Voice input off: no section.
    QSettings().setValue(QStringLiteral("speechRecognitionEnabled"), false);
    Q_EMIT tray.menu()->aboutToShow();
    EXPECT_EQ(entry(tray.menu(), QStringLiteral("История распознаваний")), nullptr);
}

TEST_F(TrayIconTest, BusyWhileRequestsRunAndCancelEndsIt)
{
    TrayIcon tray(requests);
    requests.begin();
    // The change was reported on another thread, so the event loop gets time to bring it to the
    // tray before the check.
    QTRY_VERIFY(tray.isBusy());
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Tolvin — Обработка запроса..."));
    Q_EMIT tray.menu()->aboutToShow();
    QAction* cancel = entry(tray.menu(), QStringLiteral("Отменить запрос"));
    EXPECT_TRUE(cancel->isVisible());
    // The animation must have left its first frame before the cancel; otherwise the final check
    // for frame 0 would prove nothing about the reset.
    QTRY_VERIFY(tray.frameIndex() > 0);
    cancel->trigger();
    EXPECT_EQ(requests.cancelled, 1);
    QTRY_VERIFY(!tray.isBusy());
    EXPECT_FALSE(entry(tray.menu(), QStringLiteral("Отменить запрос"))->isVisible());
    EXPECT_EQ(tray.frameIndex(), 0);
}

TEST_F(TrayIconTest, ActivityStatusAndRequestsShareOneIndicator)
{
    TrayIcon tray(requests);
    tray.setActivityStatus(QStringLiteral("Запись речи..."), true);
    EXPECT_TRUE(tray.isBusy());
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Tolvin — Запись речи..."));
    requests.begin();
    // Lets the tray take up the request before the activity ends, so the indicator passes from one
    // reason to the other without going idle.
    QCoreApplication::processEvents();
    tray.setActivityStatus(QStringLiteral("Запись речи..."), false);
    EXPECT_TRUE(tray.isBusy());
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Tolvin — Обработка запроса..."));
    // The count is cleared before the notification, since the callback carries no state of its own
    // and the registry has to be asked.
    requests.active.store(0);
    requests.notifyFromNetworkThread();
    QTRY_VERIFY(!tray.isBusy());
}

TEST_F(TrayIconTest, BalloonClicksOpenHistoryOrRunThePromptOnce)
{
    TrayIcon tray(requests);
    QSignalSpy history(&tray, &TrayIcon::openSpeechHistorySettingsRequested);
    tray.showSpeechHistoryMessage(QStringLiteral("Tolvin"), QStringLiteral("Готово"));
    EXPECT_EQ(tray.lastBalloon().icon, QSystemTrayIcon::Information);
    EXPECT_EQ(tray.lastBalloon().durationMs, 10000);
    Q_EMIT tray.systemTrayIcon()->messageClicked();
    EXPECT_EQ(history.size(), 1);
    tray.showMessage(QStringLiteral("a"), QStringLiteral("b"), QSystemTrayIcon::Warning);
    // Qt's click signal does not say which balloon was clicked, so the tray has to remember what
    // the latest one was for. This plain message replaced the history balloon, and the count stays
    // at 1.
    Q_EMIT tray.systemTrayIcon()->messageClicked();
    EXPECT_EQ(history.size(), 1);

    int runs = 0;
    tray.showDictionaryPrompt(QStringLiteral("пример"), [&] { ++runs; });
    EXPECT_EQ(tray.lastBalloon().title, QStringLiteral("Tolvin • Обучение словаря"));
    EXPECT_EQ(
        tray.lastBalloon().text,
        QStringLiteral(
            "Вы часто заменяете на слово «пример». Нажмите здесь, чтобы добавить его в словарь."));
    Q_EMIT tray.systemTrayIcon()->messageClicked();
    // The first click uses up the prompt's action, so the second finds nothing to run.
    Q_EMIT tray.systemTrayIcon()->messageClicked();
    EXPECT_EQ(runs, 1);

    tray.showDictionaryPrompt(QStringLiteral("другое"), [&] { ++runs; });
    // A newer balloon discards the action of an unanswered prompt, so the click that follows must
    // not run it.
    tray.showMessage(QStringLiteral("a"), QStringLiteral("b"), QSystemTrayIcon::Information);
    Q_EMIT tray.systemTrayIcon()->messageClicked();
    EXPECT_EQ(runs, 1);
}

TEST_F(TrayIconTest, DestructionDetachesFromTheRegistry)
{
    {
        // The inner scope ends the tray's life while the registry lives on, so the removal of the
        // callback can be observed.
        TrayIcon tray(requests);
        EXPECT_TRUE(requests.hasCallback());
    }
    EXPECT_FALSE(requests.hasCallback());
}

TEST_F(TrayIconTest, PresenterDeliversBalloonsFromAnyThreadOnTheGuiThread)
{
    TrayIcon tray(requests);
    auto presenter = std::make_shared<app::QtNotificationPresenter>(&tray);
    std::atomic<int> answers{0};
    std::thread worker([&] { presenter->showSimpleNotification("Заголовок", "Привет, мир"); });
    // The GUI thread is blocked here, so the presenter must hand the balloon over without waiting
    // for it. The balloon itself may appear only once the event loop runs again.
    worker.join();
    QTRY_COMPARE(tray.lastBalloon().text, QStringLiteral("Привет, мир"));
    EXPECT_EQ(tray.lastBalloon().title, QStringLiteral("Заголовок"));
    EXPECT_EQ(tray.lastBalloon().icon, QSystemTrayIcon::Information);

    std::thread::id answeredOn;
    std::thread prompt([&] {
        // The answer arrives after the prompt thread has ended. That works because the references
        // lead to the test's own variables, not to locals of that thread.
        presenter->showDictionaryPrompt("слово", [&](bool add) {
            EXPECT_TRUE(add);
            answeredOn = std::this_thread::get_id();
            ++answers;
        });
    });
    prompt.join();
    QTRY_VERIFY(tray.lastBalloon().text.contains(QStringLiteral("«слово»")));
    Q_EMIT tray.systemTrayIcon()->messageClicked();
    EXPECT_EQ(answers.load(), 1);
    // The question was asked on the worker, but the answer has to come on the thread that handled
    // the click.
    EXPECT_EQ(answeredOn, std::this_thread::get_id());

    QSignalSpy history(&tray, &TrayIcon::openSpeechHistorySettingsRequested);
    std::thread notice(
        [&] { presenter->showSpeechHistoryNotification("История", "Текст сохранён"); });
    notice.join();
    QTRY_COMPARE(tray.lastBalloon().title, QStringLiteral("История"));
    Q_EMIT tray.systemTrayIcon()->messageClicked();
    EXPECT_EQ(history.size(), 1);

    bool granted = false;
    // The answer must come before the call returns, because the flag is checked straight away
    // without running the event loop.
    presenter->requestPermission([&](bool g) { granted = g; });
    EXPECT_TRUE(granted);
}

TEST_F(TrayIconTest, PresenterWithoutTrayDropsEverything)
{
    app::QtNotificationPresenter presenter(nullptr);
    bool granted = false;
    presenter.requestPermission([&](bool g) { granted = g; });
    EXPECT_TRUE(granted);
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    // Moving the pointer in makes the callback its sole owner, so the weak pointer expires only
    // when the presenter has let go of the callback. Without a tray that must happen before the
    // call returns, with nothing kept for a later click.
    presenter.showDictionaryPrompt("x", [alive = std::move(alive)](bool) { ++*alive; });
    EXPECT_TRUE(watch.expired());
    // Has no result to compare; the call only has to return normally with a null tray.
    presenter.showSimpleNotification("a", "b");
}

} // namespace
} // namespace tolvin::ui
