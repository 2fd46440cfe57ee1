/*
 * Drives the general settings page through its rows and checks what ends up in the settings store,
 * in the start-at-log-on manager and in the updater. The page reads the store when it is built and
 * again on reload, so a test that needs earlier values writes them first. A click then saves at
 * once and is announced by settingsChanged, which the tests count to tell a user's change from
 * mere loading. The two fakes record the page's requests, and tests that do not need them pass
 * null.
 */
#include "ui/pages/GeneralSettingsTab.h"

#include "PageTestSupport.h"
#include "input/HotkeyManager.h"
#include "platform/IAutoStartManager.h"
#include "ui/FluentCard.h"
#include "ui/HotkeyInputWidget.h"
#include "ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>

namespace tolvin {
namespace {

using ui::GeneralSettingsTab;
using ui::isOn;

// Stands in for the system's start-at-log-on setting. With refuse set the call fails and enabled
// keeps its value; refused calls are counted too, so calls shows how often the page asked, not how
// often it succeeded.
class ScriptedAutoStart : public IAutoStartManager
{
public:
    bool isEnabled() override { return enabled; }
    bool setEnabled(bool value) override
    {
        ++calls;
        if (refuse)
            return false;
        enabled = value;
        return true;
    }
    bool enabled = false;
    bool refuse = false;
    int calls = 0;
};

// Keeps the feed addresses in the order they were set, so a test sees both which channel was
// chosen and how many times the page moved the updater.
class RecordingUpdater : public ui::IUpdateControl
{
public:
    void setFeedUrl(const std::string& url) override { feeds.push_back(url); }
    void checkForUpdates() override { ++checks; }
    std::vector<std::string> feeds;
    int checks = 0;
};

class GeneralSettingsTabTest : public test::FluentUiTest
{
protected:
    test::ScopedSettingsStore store;
    HotkeyManager hotkeys;
    ScriptedAutoStart autoStart;
    RecordingUpdater updater;

    // Opens the settings anew on each call. A key that was never written gives an invalid value,
    // which differs from a stored false.
    QVariant stored(const char* key) { return QSettings().value(QString::fromLatin1(key)); }
};

TEST_F(GeneralSettingsTabTest, FreshStoreShowsTheDefaultsAndWritesNothing)
{
    GeneralSettingsTab page(nullptr, hotkeys, nullptr);
    const struct
    {
        const char* key;
        bool on;
    } toggles[] = {{"autoReplacementEnabled", true},
                   {"SoundEnabled", true},
                   {"stickyShiftNormalizationEnabled", true},
                   {"listContinuationEnabled", true},
                   {"translationEnabled", true},
                   {"sentencePunctuationEnabled", false},
                   {"speechRecognitionEnabled", false},
                   {"spellCheckEnabled", false},
                   {"betaChannelEnabled", false},
                   {"launchAtLogin", false}};
    for (const auto& t : toggles)
        EXPECT_EQ(isOn(page.row(t.key)), t.on) << t.key;
    // The page is never shown, so isVisible() would be false for every row. isVisibleTo(&page)
    // asks whether the row would appear if the page did; these two depend on the spell check being
    // on.
    EXPECT_FALSE(page.minLengthRow()->isVisibleTo(&page));
    EXPECT_FALSE(page.sensitivityRow()->isVisibleTo(&page));
    EXPECT_EQ(page.minWordLengthBox()->value(), 5);
    EXPECT_EQ(page.sensitivityGroup()->checkedId(), 1);
    EXPECT_EQ(ui::hotkeyOf(page.row("caseSwitchHotkey"))->hotkey(), QStringLiteral("Ctrl+Shift+Z"));
    EXPECT_EQ(ui::hotkeyOf(page.row("layoutSwitchHotkey"))->hotkey(), QStringLiteral("Alt"));
    EXPECT_EQ(ui::hotkeyOf(page.row("translationHotkey"))->hotkey(),
              QStringLiteral("Ctrl+Shift+T"));
    EXPECT_TRUE(page.updateChannelCard()->isHidden());
    QSignalSpy changed(&page, &GeneralSettingsTab::settingsChanged);
    page.reload();
    EXPECT_EQ(changed.count(), 0);
    // Showing defaults must not store them. Reload sets the controls from code, and if that passed
    // for an edit, the whole page would be written.
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
}

TEST_F(GeneralSettingsTabTest, AutoCorrectionAndSensitivityWriteThePageAtOnce)
{
    // Not one of the stored names, so it falls back to medium, button 1; it is not taken as button
    // number 2. The next write of the page replaces it with "medium".
    QSettings().setValue(QStringLiteral("spellCheckSensitivity"), QStringLiteral("2"));
    GeneralSettingsTab page(nullptr, hotkeys, nullptr);
    EXPECT_EQ(page.sensitivityGroup()->checkedId(), 1);
    QSignalSpy changed(&page, &GeneralSettingsTab::settingsChanged);

    test::clickToggle(page.row("spellCheckEnabled"));
    EXPECT_TRUE(page.minLengthRow()->isVisibleTo(&page));
    EXPECT_TRUE(page.sensitivityRow()->isVisibleTo(&page));
    EXPECT_EQ(stored("spellCheckEnabled"), true);
    // One click writes the page's other settings too, including those still at their defaults.
    EXPECT_EQ(stored("autoReplacementEnabled"), true);
    EXPECT_EQ(stored("caseSwitchHotkey"), QStringLiteral("Ctrl+Shift+Z"));
    EXPECT_EQ(stored("spellCheckSensitivity"), QStringLiteral("medium"));

    page.sensitivityGroup()->button(2)->click();
    EXPECT_EQ(stored("spellCheckSensitivity"), QStringLiteral("high"));
    page.minWordLengthBox()->setValue(7);
    EXPECT_EQ(stored("spellCheckMinWordLength"), 7);
    test::clickToggle(page.row("sentencePunctuationEnabled"));
    EXPECT_EQ(stored("sentencePunctuationEnabled"), true);
    // The single punctuation switch also sets the key for speech.
    EXPECT_EQ(stored("speechSentencePunctuationEnabled"), true);
    // Four changes, four signals: the spell check, the sensitivity, the word length and the
    // punctuation. The second key written with the punctuation adds none.
    EXPECT_EQ(changed.count(), 4);

    // A change made elsewhere (the tray) reaches the open page on reload.
    QSettings().setValue(QStringLiteral("translationEnabled"), false);
    page.reload();
    EXPECT_FALSE(isOn(page.row("translationEnabled")));
}

TEST_F(GeneralSettingsTabTest, OlderSoundKeyIsReadAndLeftAlone)
{
    QSettings().setValue(QStringLiteral("soundEnabled"), false);
    GeneralSettingsTab page(nullptr, hotkeys, nullptr);
    // The two keys differ only in the case of the first letter. With "SoundEnabled" absent the
    // older one decides, and the next save copies its value to the new key. The old key must still
    // read false; had it been removed, the value would be invalid.
    EXPECT_FALSE(isOn(page.row("SoundEnabled")));
    test::clickToggle(page.row("translationEnabled"));
    EXPECT_EQ(stored("SoundEnabled"), false);
    EXPECT_EQ(stored("soundEnabled"), false);
}

TEST_F(GeneralSettingsTabTest, StartAtLogOnTouchesTheSystemOnlyOnChangeAndUndoesARefusal)
{
    autoStart.refuse = true;
    GeneralSettingsTab page(&autoStart, hotkeys, nullptr);
    QSignalSpy changed(&page, &GeneralSettingsTab::settingsChanged);
    int boxes = 0;
    QString boxText;
    // Set up before the click, which does not return until the message box closes. The text is
    // copied inside the callback because the box is gone afterwards; the label's name is the one
    // Qt gives it.
    test::onNextModal(&boxes, [&boxText](QWidget* box) {
        boxText = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
    });
    test::clickToggle(page.row("launchAtLogin"));
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(boxText.startsWith(QStringLiteral("Не удалось изменить автозапуск")));
    EXPECT_FALSE(isOn(page.row("launchAtLogin")));
    EXPECT_EQ(stored("launchAtLogin"), false);
    EXPECT_EQ(changed.count(), 1);
    // Putting the switch back after the refusal must not count as another change: one request, one
    // signal, and false in the store.
    EXPECT_EQ(autoStart.calls, 1);

    test::clickToggle(page.row("translationEnabled"));
    // Saving the page for another setting leaves the system alone, as the start-at-log-on value
    // has not changed.
    EXPECT_EQ(autoStart.calls, 1);

    autoStart.refuse = false;
    test::clickToggle(page.row("launchAtLogin"));
    EXPECT_TRUE(autoStart.enabled);
    EXPECT_EQ(stored("launchAtLogin"), true);
    EXPECT_EQ(autoStart.calls, 2);
}

TEST_F(GeneralSettingsTabTest, BetaSwitchMovesTheUpdaterAndTheButtonChecks)
{
    GeneralSettingsTab page(nullptr, hotkeys, &updater);
    test::clickToggle(page.row("betaChannelEnabled"));
    // Without feed addresses the choice is stored but the updater is not touched. Unlike the other
    // switches this one writes only its own key, so autoReplacementEnabled stays absent.
    EXPECT_TRUE(updater.feeds.empty());
    EXPECT_EQ(stored("betaChannelEnabled"), true);
    EXPECT_FALSE(stored("autoReplacementEnabled").isValid());

    page.setUpdateFeedUrls("https://stable/feed.xml", "https://beta/feed.xml");
    // The beta channel is already on from the click above, so this click turns it off and selects
    // the stable feed; the next one selects beta.
    test::clickToggle(page.row("betaChannelEnabled"));
    test::clickToggle(page.row("betaChannelEnabled"));
    EXPECT_EQ(updater.feeds,
              (std::vector<std::string>{"https://stable/feed.xml", "https://beta/feed.xml"}));
    Q_EMIT page.row("checkUpdates")->buttonClicked();
    EXPECT_EQ(updater.checks, 1);
}

TEST_F(GeneralSettingsTabTest, FailedWriteIsShownAndClearedByTheNextGoodOne)
{
    GeneralSettingsTab page(nullptr, hotkeys, nullptr);
    {
        test::BrokenSettingsFile broken;
        test::clickToggle(page.row("translationEnabled"));
        EXPECT_FALSE(page.errorLine()->isHidden());
        // The switch keeps the user's choice although it was not saved, unlike a refused start at
        // log-on. The click after the block therefore turns it on again, and true is what gets
        // stored.
        EXPECT_FALSE(isOn(page.row("translationEnabled")));
    }
    test::clickToggle(page.row("translationEnabled"));
    EXPECT_TRUE(page.errorLine()->isHidden());
    EXPECT_EQ(stored("translationEnabled"), true);
}

} // namespace
} // namespace tolvin
