// The voice input page against the real speech coordinator and recognition service (its text
// post-processor is the one a dictation uses) and the real capture on winsim microphones.
#include "ui/pages/SpeechRecognitionTab.h"

#include "PageTestSupport.h"
#include "core/ExclusionService.h"
#include "core/StdThreadTaskExecutor.h"
#include "input/HotkeyManager.h"
#include "platform/windows/WinAudioCapture.h"
#include "speech/SpeechRecognitionService.h"
#include "speech/engine/BatchRecognizer.h"
#include "speech/post/TextPostProcessor.h"
#include "support/AudioSamples.h"
#include "support/WinsimMicrophone.h"
#include "ui/FluentCard.h"
#include "ui/FluentComboBox.h"
#include "ui/FluentToggle.h"
#include "ui/HotkeyInputWidget.h"
#include "ui/SettingRow.h"
#include "ui/UiTestSupport.h"

#include <winsim/audio.h>
#include <winsim/desktop.h>

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace tolvin {
namespace {

using speech::SpeechCoordinator;
using ui::SpeechRecognitionTab;

// Decodes the UTF-8 literals of the tests, so that Cyrillic texts compare correctly.
QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// JSON is kept as text inside a settings value. A missing or unreadable value gives a null
// document, whose array and object are empty, so a check for an empty array alone would not prove
// that one was stored.
QJsonDocument storedJson(const char* key)
{
    return QJsonDocument::fromJson(QSettings().value(key).toString().toUtf8());
}

// Joins a page to a real coordinator, service and capture. The service and dictated() share one
// text post-processor, so a command edited on a page can be checked by its effect on spoken text,
// not just by what was stored.
class SpeechRecognitionTabTest : public test::FluentUiTest
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        speech::ServiceDependencies deps;
        deps.recognizer = std::make_shared<speech::BatchRecognizer>();
        // The same object that dictated() calls, which is what lets the tests see the commands the
        // service has received.
        deps.textProcessor = processor;
        deps.executor = std::make_shared<speech::StdThreadTaskExecutor>();
        ASSERT_TRUE(service.initialize(deps));
        coordinator = std::make_unique<SpeechCoordinator>(
            capture, service, SpeechCoordinator::EngineVersionSource{}, exclusions, nullptr,
            nullptr,
            speech::SpeechHistoryStore(
                QString(test::testFolders().root + "/history.json").toStdString()));
    }
    void TearDown() override
    {
        // The coordinator was built on the capture and the service, so it goes first, before the
        // simulated devices are cleared. Pages hold its raw pointer, but they are locals of the
        // tests and are already gone.
        coordinator.reset();
        winsim::resetDesktop();
    }

    std::unique_ptr<SpeechRecognitionTab> makePage()
    {
        // The page receives raw pointers and owns neither the coordinator nor the capture. Making
        // a page also schedules its opening save, which is why tests call settle before they look
        // at the store.
        return std::make_unique<SpeechRecognitionTab>(hotkeys, nullptr, nullptr, coordinator.get(),
                                                      &capture);
    }
    // What the dictation pipeline makes of `spoken` now (with the post-processor's own
    // defaults for everything but the commands).
    QString dictated(const char* spoken)
    {
        return QString::fromStdString(processor->process(spoken).text);
    }
    // Finds a row by its command id, or returns null once that command is deleted. The pointer
    // leads into the page's own rows, so look it up again after rows are added or removed.
    static const SpeechRecognitionTab::CommandRow* rowOf(const SpeechRecognitionTab& page,
                                                         const QString& id)
    {
        for (const auto& row : page.commandRows())
            if (row.id == id)
                return &row;
        return nullptr;
    }
    // Runs the debounced save that the page scheduled.
    static void settle(SpeechRecognitionTab& page)
    {
        // The wait sees only a signal that comes after it starts, so call this while a save is
        // still pending; with nothing scheduled it fails after two seconds. The assertion leaves
        // this helper only, and the test that called it goes on.
        QSignalSpy saved(&page, &SpeechRecognitionTab::settingsChanged);
        ASSERT_TRUE(saved.wait(2000));
    }

    test::ScopedSettingsStore store;
    HotkeyManager hotkeys;
    ExclusionService exclusions;
    WinAudioCapture capture;
    std::shared_ptr<speech::TextPostProcessor> processor =
        std::make_shared<speech::TextPostProcessor>();
    speech::SpeechRecognitionService service;
    // Declared after the capture, service and exclusions it works with, so it is destroyed before
    // them even without the reset in TearDown.
    std::unique_ptr<SpeechCoordinator> coordinator;
};

// ---- Voice commands editor ----

TEST_F(SpeechRecognitionTabTest, FreshStoreListsTheBuiltInsAndOpeningWritesEveryKey)
{
    auto page = makePage();
    ASSERT_EQ(page->commandRows().size(), ui::builtinVoiceCommands().size());
    EXPECT_EQ(page->commandRows()[0].id, "cmd_period");
    EXPECT_EQ(page->commandRows()[0].triggerEdit->text(), u("Точка | знак точка"));
    // Line breaks are shown in the field as a visible backslash and n, since a one-line field
    // could not display the real character.
    EXPECT_EQ(page->commandRows()[11].symbolEdit->text(), "\\n");
    EXPECT_EQ(page->commandRows()[12].symbolEdit->text(), "\\n\\n");
    EXPECT_FALSE(page->restoreButton()->isVisibleTo(page->actionCard()));

    settle(*page);
    QSettings settings;
    // Slider position p stands for the threshold 0.5 - p * 0.05, so the default position 8 means
    // about 0.1. The expected value is computed the same way because the comparison is exact and
    // the result falls slightly below 0.1 in a double.
    EXPECT_EQ(settings.value("speechVadThreshold").toDouble(), 0.5 - 8 * 0.05);
    EXPECT_EQ(settings.value("speechHotkeyMode").toString(), "toggle");
    EXPECT_EQ(settings.value("speechHotkey").toString(), "Ctrl+Space");
    EXPECT_EQ(storedJson("speechBuiltinCommandStates").object().size(), 13);
    EXPECT_EQ(settings.value("speechCustomCommands").toString(), "[]");
    EXPECT_EQ(settings.value("speechDeletedBuiltinCommandIds").toString(), "[]");
    EXPECT_EQ(settings.value("speechCmdTrigger_cmd_comma").toString(), u("Запятая | знак запятая"));
}

TEST_F(SpeechRecognitionTabTest, ADeletedBuiltInStopsWorkingAndComesBackOnRestore)
{
    // Alternatives in a trigger are separated by a bar, so either phrase works as the command. It
    // is stored before the page is made, to be read as an earlier edit of the user.
    QSettings().setValue("speechCmdTrigger_cmd_period", u("Точка | стоп"));
    auto page = makePage();
    settle(*page);
    EXPECT_FALSE(dictated("привет стоп").contains(u("стоп")));

    // Switched off, then deleted.
    rowOf(*page, "cmd_period")->enableSwitch->click();
    settle(*page);
    // The row was switched off before this deletion, so that the restore below has to turn the
    // command on and not merely bring its last state back.
    page->removeCommandRow(rowOf(*page, "cmd_period")->rowWidget);
    settle(*page);
    EXPECT_EQ(rowOf(*page, "cmd_period"), nullptr);
    EXPECT_TRUE(page->restoreButton()->isVisibleTo(page->actionCard()));
    EXPECT_EQ(storedJson("speechDeletedBuiltinCommandIds").array(), QJsonArray{"cmd_period"});
    // Dictation reads only the states: the deleted command is stored there as off.
    EXPECT_EQ(storedJson("speechBuiltinCommandStates").object().value("cmd_period"), false);
    EXPECT_EQ(QSettings().value("speechCmdTrigger_cmd_period").toString(), u("Точка | стоп"));
    EXPECT_TRUE(dictated("привет стоп").contains(u("стоп")));
    // A dictation start reads the same from the store.
    QSettings settings;
    // Checks the way a starting dictation loads its commands, apart from the post-processor that
    // the page has already updated.
    for (const auto& command : speech::readDictationSettings(settings).commands)
        EXPECT_NE(command.id, "cmd_period");

    page->restoreButton()->click();
    const auto* restored = rowOf(*page, "cmd_period");
    ASSERT_NE(restored, nullptr);
    // Restoring turns the command on although it was off when deleted. The edited trigger survives
    // because deletion leaves its settings key alone, and the row returns to first place instead
    // of the end.
    EXPECT_TRUE(restored->enableSwitch->isChecked());
    EXPECT_EQ(restored->triggerEdit->text(), u("Точка | стоп"));
    EXPECT_EQ(page->commandRows()[0].id, "cmd_period");
    EXPECT_FALSE(page->restoreButton()->isVisibleTo(page->actionCard()));
    settle(*page);
    EXPECT_EQ(QSettings().value("speechDeletedBuiltinCommandIds").toString(), "[]");
    EXPECT_FALSE(dictated("привет стоп").contains(u("стоп")));
}

TEST_F(SpeechRecognitionTabTest, EditedAndCustomCommandsReachDictationAtOnce)
{
    auto page = makePage();
    settle(*page);
    const auto* comma = rowOf(*page, "cmd_comma");
    comma->triggerEdit->setText(u("пауза"));
    // QLineEdit reports editingFinished on Return or loss of focus, not from setText, so the test
    // sends it by hand.
    Q_EMIT comma->triggerEdit->editingFinished();
    page->addCustomCommand();
    const auto& custom = page->commandRows().back();
    custom.triggerEdit->setText(u("смайлик"));
    custom.symbolEdit->setText(u(":)"));
    // One signal from the symbol field is enough: the save takes the trigger text of the same row
    // too.
    Q_EMIT custom.symbolEdit->editingFinished();
    settle(*page);
    const QString both = dictated("да пауза нет смайлик");
    // The comma joins the word before it: "да пауза нет" becomes "да, нет", with no blank left in
    // front of the comma.
    EXPECT_TRUE(both.contains(u("да, нет")) && both.contains(u(":)"))) << both.toStdString();
    EXPECT_FALSE(both.contains(u("смайлик")));
    EXPECT_EQ(
        storedJson("speechCustomCommands").array(),
        (QJsonArray{QJsonObject{{"enabled", true}, {"symbol", ":)"}, {"trigger", u("смайлик")}}}));

    // Switching the custom command off takes it out of dictation.
    page->commandRows().back().enableSwitch->click();
    settle(*page);
    // With its command off, the word passes through the post-processor as ordinary text.
    EXPECT_TRUE(dictated("да смайлик").contains(u("смайлик")));
}

TEST_F(SpeechRecognitionTabTest, StoredCommandsAreReadAsTheyStand)
{
    QSettings settings;
    // An empty stored trigger differs from a missing one: it is shown and saved back as empty, not
    // replaced by the default phrase.
    settings.setValue("speechCmdTrigger_cmd_comma", QString());
    // The list mixes a command with no "enabled", a bare number and a command with no symbol. The
    // number is skipped on reading and so vanishes at the next save.
    settings.setValue("speechCustomCommands",
                      R"([{"trigger":"a","symbol":"b"},42,{"trigger":"c","enabled":false}])");
    // Only a real false switches a built-in off; the text "no" is not a boolean and leaves the
    // command on.
    settings.setValue("speechBuiltinCommandStates", R"({"cmd_colon":false,"cmd_dash":"no"})");
    auto page = makePage();

    const auto* comma = rowOf(*page, "cmd_comma");
    EXPECT_EQ(comma->triggerEdit->text(), QString());
    EXPECT_EQ(comma->triggerEdit->placeholderText(), u("Триггер"));
    EXPECT_FALSE(rowOf(*page, "cmd_colon")->enableSwitch->isChecked());
    EXPECT_TRUE(rowOf(*page, "cmd_dash")->enableSwitch->isChecked());
    const auto& rows = page->commandRows();
    // Thirteen built-ins come first, then the two readable custom commands at indexes 13 and 14.
    ASSERT_EQ(rows.size(), 15U);
    EXPECT_TRUE(rows[13].enableSwitch->isChecked()); // no "enabled": on
    EXPECT_FALSE(rows[14].enableSwitch->isChecked());
    EXPECT_EQ(rows[14].triggerEdit->placeholderText(), u("Фраза"));
    settle(*page);
    EXPECT_EQ(storedJson("speechCustomCommands").array().size(), 2); // the number is dropped
    EXPECT_EQ(QSettings().value("speechCmdTrigger_cmd_comma").toString(), QString());
}

TEST_F(SpeechRecognitionTabTest, UnreadableOrEveryDeletedIdIsHandled)
{
    // Unreadable text or JSON that is not an array counts as an empty list: no built-in is
    // deleted, which gives 13 rows, or 14 with one custom command. With all thirteen ids deleted
    // only the custom row remains, and the restore button appears.
    const struct
    {
        const char* deleted;
        const char* customs;
        std::size_t rows;
        bool restoreVisible;
    } cases[] = {
        {"not json", "{}", 13, false},
        {R"({"a":1})", "[{\"trigger\":\"x\"}]", 14, false},
        {R"(["cmd_period","cmd_comma","cmd_question","cmd_exclamation","cmd_colon",
"cmd_semicolon","cmd_dash","cmd_hyphen","cmd_ellipsis","cmd_open_paren","cmd_close_paren",
"cmd_newline","cmd_paragraph"])",
         "[{\"trigger\":\"x\"}]", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deleted);
        QSettings().setValue("speechDeletedBuiltinCommandIds", c.deleted);
        QSettings().setValue("speechCustomCommands", c.customs);
        auto page = makePage();
        EXPECT_EQ(page->commandRows().size(), c.rows);
        EXPECT_EQ(page->restoreButton()->isVisibleTo(page->actionCard()), c.restoreVisible);
        settle(*page);
        // The opening save also repairs the store: whatever stood in the two keys, both hold
        // arrays afterwards.
        EXPECT_TRUE(storedJson("speechDeletedBuiltinCommandIds").isArray());
        EXPECT_TRUE(storedJson("speechCustomCommands").isArray());
    }
}

TEST_F(SpeechRecognitionTabTest, EachDeleteButtonRemovesItsOwnRow)
{
    auto page = makePage();
    page->addCustomCommand();
    page->addCustomCommand();
    settle(*page);
    // Two blank commands with equal contents are both kept; a custom command needs no text to be
    // stored and duplicates are not merged.
    EXPECT_EQ(storedJson("speechCustomCommands").array(),
              (QJsonArray{QJsonObject{{"enabled", true}, {"symbol", ""}, {"trigger", ""}},
                          QJsonObject{{"enabled", true}, {"symbol", ""}, {"trigger", ""}}}));

    auto deleteButtonOf = [](QWidget* row) {
        // Takes the last push button of the row as its delete button, so a further button placed
        // after it would break this lookup.
        return row->findChildren<QPushButton*>().constLast();
    };
    // Both widgets are taken before the first deletion because indexes shift: once row 1 is gone,
    // the widget from index 3 stands at index 2. A button tied to an index would then remove the
    // wrong command.
    QWidget* second = page->commandRows()[1].rowWidget;
    QWidget* fourth = page->commandRows()[3].rowWidget;
    deleteButtonOf(second)->click();
    EXPECT_EQ(page->commandRows()[2].rowWidget, fourth);
    deleteButtonOf(fourth)->click();
    // Thirteen built-ins and two custom rows, less the two deleted.
    ASSERT_EQ(page->commandRows().size(), 13U);
    EXPECT_EQ(page->commandRows()[1].id, "cmd_question");
    EXPECT_EQ(page->commandRows()[2].id, "cmd_colon");
    EXPECT_EQ(page->deletedBuiltinIds(), (QSet<QString>{"cmd_comma", "cmd_exclamation"}));
}

TEST_F(SpeechRecognitionTabTest, AFailedWriteIsShownAndTheEditKept)
{
    auto page = makePage();
    settle(*page);
    {
        // Lives for this block only; its end removes the folder, so writes work again below. The
        // opening save was settled before, which leaves the failure to the edit made here.
        test::BrokenSettingsFile broken;
        page->addCustomCommand();
        page->commandRows().back().triggerEdit->setText(u("смайлик"));
        page->commandRows().back().symbolEdit->setText(u(":)"));
        Q_EMIT page->commandRows().back().symbolEdit->editingFinished();
        // The page announces the save even when the write fails, otherwise this wait would time
        // out.
        settle(*page);
        EXPECT_FALSE(page->errorLine()->isHidden());
        EXPECT_EQ(page->errorLine()->text(), u(ui::kSettingsWriteError));
        EXPECT_EQ(page->commandRows().back().triggerEdit->text(), u("смайлик"));
    }
    // Two clicks leave the switch as it was but schedule another save. That save succeeds, clears
    // the error line and stores the command entered during the failure.
    page->commandRows().back().enableSwitch->click();
    page->commandRows().back().enableSwitch->click();
    settle(*page);
    EXPECT_TRUE(page->errorLine()->isHidden());
    EXPECT_EQ(storedJson("speechCustomCommands").array().size(), 1);
}

// ---- Audio section ----

void addMicrophone(const char16_t* id, const char16_t* name, bool isDefault)
{
    winsim::CaptureEndpoint mic;
    mic.id = id;
    mic.name = name;
    mic.defaultCommunications = isDefault;
    // The samples encoded below must match this format: two channels of 16-bit integers at 48000
    // frames a second.
    mic.mixFormat = winsim::captureFormat(WAVE_FORMAT_PCM, 2, 48000, 16);
    // Ten seconds of a loud tone, two channels.
    std::vector<float> stereo;
    for (float v : test::sine(440.0, 0.8, 10.0, 48000)) {
        // Each mono sample is written twice, left then right, so 480000 frames become 960000
        // interleaved samples.
        stereo.push_back(v);
        stereo.push_back(v);
    }
    mic.source = test::encodeSamples(stereo, speech::AudioSampleFormat::Int16);
    winsim::addCaptureEndpoint(std::move(mic));
}

TEST_F(SpeechRecognitionTabTest, TheSavedMicrophoneChangesOnlyByTheUsersChoice)
{
    // The default device is added second, so choosing it cannot be confused with taking the first
    // entry. The line break and repeated blanks in this name must shrink to single blanks in the
    // tooltip.
    addMicrophone(u"usb", u"USB\r\nMicrophone   Pro", false);
    addMicrophone(u"mic", u"Microphone", true);

    // Nothing stored: the default device is chosen, and opening stores no device.
    {
        auto page = makePage();
        EXPECT_EQ(page->microphoneCombo()->currentData().toString(), "mic");
        EXPECT_EQ(page->microphoneCombo()->itemData(0, Qt::ToolTipRole).toString(),
                  "USB Microphone Pro");
        EXPECT_EQ(page->microphoneCombo()->itemData(1, Qt::ToolTipRole).toString(),
                  u("Microphone (по умолчанию)"));
        settle(*page);
        EXPECT_FALSE(QSettings().contains("speechMicrophoneDeviceId"));
    }
    // A stored device that is gone shows the first one but stays stored through the opening
    // save and the periodic refreshes.
    QSettings().setValue("speechMicrophoneDeviceId", "unplugged");
    auto page = makePage();
    EXPECT_EQ(page->microphoneCombo()->currentIndex(), 0);
    settle(*page);
    page->refreshDevices();
    // Saves directly instead of waiting for the delay. Index 0 is displayed at this point, and
    // writing that device here would lose the user's stored one.
    page->saveSettingsNow();
    EXPECT_EQ(QSettings().value("speechMicrophoneDeviceId").toString(), "unplugged");

    // The user's choice is stored and handed to the capture.
    page->microphoneCombo()->setCurrentIndex(1);
    // The index moves from 0 to 1, a real change of the box, which the page takes as the user's
    // choice, unlike its own fallback to the first entry.
    settle(*page);
    EXPECT_EQ(QSettings().value("speechMicrophoneDeviceId").toString(), "mic");
    ASSERT_TRUE(capture.selectedDevice());
    EXPECT_EQ(capture.selectedDevice()->id, "mic");
    page->refreshDevices();
    EXPECT_EQ(page->microphoneCombo()->currentData().toString(), "mic");
}

TEST_F(SpeechRecognitionTabTest, NoCaptureListsNoMicrophone)
{
    SpeechRecognitionTab page(hotkeys, nullptr, nullptr, nullptr, nullptr);
    // The single entry is a notice, not a device.
    ASSERT_EQ(page.microphoneCombo()->count(), 1);
    EXPECT_EQ(page.microphoneCombo()->currentText(), u("Микрофон не найден"));
    page.show();
    // Opening the audio section with no capture and no coordinator must leave the preview off
    // without failing.
    page.switchSection(2);
    EXPECT_FALSE(page.previewActive());
}

TEST_F(SpeechRecognitionTabTest, StoredValuesAreClampedAndWrittenBack)
{
    // Positions run from 0 to 10 and are limited at both ends. A threshold of 0.73 lies above 0.5,
    // so it gives position 0 and 0.5 is written; -1.0 gives position 10 and 0.0. Text that is no
    // number reads as 0, again position 10, while 0.2 fits position 6. An unknown mode becomes
    // "hold".
    const struct
    {
        QVariant threshold;
        const char* mode;
        int slider;
        double written;
        int modeIndex;
        const char* modeWritten;
    } cases[] = {
        {0.73, "toggle", 0, 0.5, 1, "toggle"},
        {-1.0, "hold", 10, 0.0, 0, "hold"},
        {QString("abc"), "other", 10, 0.0, 0, "hold"},
        {0.2, "toggle", 6, 0.5 - 6 * 0.05, 1, "toggle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold.toString().toStdString());
        QSettings().setValue("speechVadThreshold", c.threshold);
        QSettings().setValue("speechHotkeyMode", c.mode);
        auto page = makePage();
        EXPECT_EQ(page->sensitivitySlider()->value(), c.slider);
        EXPECT_EQ(page->modeControl()->currentIndex(), c.modeIndex);
        settle(*page);
        EXPECT_EQ(QSettings().value("speechVadThreshold").toDouble(), c.written);
        EXPECT_EQ(QSettings().value("speechHotkeyMode").toString(), c.modeWritten);
    }
}

TEST_F(SpeechRecognitionTabTest, LevelBandsChangeTheBarColour)
{
    auto page = makePage();
    // Each upper bound belongs to the lower band: 0.4 is still green and 0.7 still amber. The
    // closing 0.0 shows that the colour also returns from red.
    const struct
    {
        float level;
        int value;
        const char* colour;
    } cases[] = {{0.4F, 40, "#22c55e"},
                 {0.41F, 41, "#f59e0b"},
                 {0.7F, 70, "#f59e0b"},
                 {0.71F, 71, "#ef4444"},
                 {0.0F, 0, "#22c55e"}};
    for (const auto& c : cases) {
        // Sent by hand in place of real audio; the bar is checked straight after, with no event
        // loop run in between.
        Q_EMIT coordinator->levelChanged(c.level);
        EXPECT_EQ(page->levelBar()->value(), c.value) << c.level;
        EXPECT_EQ(page->levelColour(), c.colour) << c.level;
        EXPECT_TRUE(page->levelBar()->styleSheet().contains(QString::fromLatin1(c.colour)));
    }
}

TEST_F(SpeechRecognitionTabTest, TheAudioSectionPreviewsTheMicrophoneWhileShown)
{
    addMicrophone(u"mic", u"Microphone", true);
    auto page = makePage();
    page->show();
    // Showing the page is not enough to open the microphone; that waits for the audio section.
    EXPECT_FALSE(capture.isCapturing());
    page->sectionButton(2)->click();
    EXPECT_EQ(page->currentSection(), 2);
    EXPECT_TRUE(page->previewActive());
    EXPECT_TRUE(capture.isCapturing());
    EXPECT_TRUE(page->deviceRefreshTimer()->isActive());
    // The level reports of the capture reach the bar through the coordinator.
    QTRY_VERIFY_WITH_TIMEOUT(page->levelBar()->value() > 30, 5000);

    page->sectionButton(2)->click(); // current already: nothing restarts
    // A click on a checked button could uncheck it, so the current section has to keep its button
    // down.
    EXPECT_TRUE(page->sectionButton(2)->isChecked());
    EXPECT_TRUE(capture.isCapturing());

    page->hide();
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_FALSE(page->deviceRefreshTimer()->isActive());
    page->show();
    // The audio section stayed current while the page was hidden, so showing the page restarts the
    // preview without another click.
    EXPECT_TRUE(page->previewActive());

    // A dictation takes the capture over; the page forgets its preview and leaves it running.
    Q_EMIT coordinator->phaseChanged(speech::SpeechCoordinatorPhase::Recording);
    // Only the phase signal is sent and no dictation runs, so the capture still going is the one
    // the preview started. The page must let go of it without stopping it.
    EXPECT_FALSE(page->previewActive());
    EXPECT_TRUE(capture.isCapturing());
    // When the dictation ends (its capture stopped) the preview starts again.
    (void)capture.stop();
    // The test stopped the capture itself, in place of the dictation, so a running capture after
    // this signal can only be a new preview.
    Q_EMIT coordinator->phaseChanged(speech::SpeechCoordinatorPhase::Completed);
    EXPECT_TRUE(page->previewActive());
    EXPECT_TRUE(capture.isCapturing());
    Q_EMIT coordinator->phaseChanged(speech::SpeechCoordinatorPhase::Recording);
    page->sectionButton(0)->click();
    // Leaving the section normally ends the preview, but during a recording the capture belongs to
    // the dictation. Only the device refresh stops.
    EXPECT_TRUE(capture.isCapturing());
    EXPECT_FALSE(page->deviceRefreshTimer()->isActive());
}

} // namespace
} // namespace tolvin
