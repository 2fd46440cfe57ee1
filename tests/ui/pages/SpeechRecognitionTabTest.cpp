// The voice input page against the real speech coordinator and recognition service (its text
// post-processor is the one a dictation uses) and the real capture on winsim microphones.
#include "ui/pages/SpeechRecognitionTab.h"

#include "PageTestSupport.h"
#include "app/ExclusionService.h"
#include "app/StdThreadTaskExecutor.h"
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

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

QJsonDocument storedJson(const char* key)
{
    return QJsonDocument::fromJson(QSettings().value(key).toString().toUtf8());
}

class SpeechRecognitionTabTest : public test::FluentUiTest
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        speech::ServiceDependencies deps;
        deps.recognizer = std::make_shared<speech::BatchRecognizer>();
        deps.textProcessor = processor;
        deps.executor = std::make_shared<speech::StdThreadTaskExecutor>();
        ASSERT_TRUE(service.initialize(deps));
        coordinator = std::make_unique<SpeechCoordinator>(
            capture, service, SpeechCoordinator::EngineVersionSource{}, exclusions, nullptr,
            nullptr, speech::SpeechHistoryStore(QString(test::testFolders().root + "/history.json").toStdString()));
    }
    void TearDown() override
    {
        coordinator.reset();
        winsim::resetDesktop();
    }

    std::unique_ptr<SpeechRecognitionTab> makePage()
    {
        return std::make_unique<SpeechRecognitionTab>(hotkeys, nullptr, nullptr,
                                                      coordinator.get(), &capture);
    }
    // What the dictation pipeline makes of `spoken` now (with the post-processor's own
    // defaults for everything but the commands).
    QString dictated(const char* spoken)
    {
        return QString::fromStdString(processor->process(spoken).text);
    }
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
    std::unique_ptr<SpeechCoordinator> coordinator;
};

// ---- Voice commands editor ----

TEST_F(SpeechRecognitionTabTest, FreshStoreListsTheBuiltInsAndOpeningWritesEveryKey)
{
    auto page = makePage();
    ASSERT_EQ(page->commandRows().size(), ui::builtinVoiceCommands().size());
    EXPECT_EQ(page->commandRows()[0].id, "cmd_period");
    EXPECT_EQ(page->commandRows()[0].triggerEdit->text(), u("Точка | знак точка"));
    EXPECT_EQ(page->commandRows()[11].symbolEdit->text(), "\\n");
    EXPECT_EQ(page->commandRows()[12].symbolEdit->text(), "\\n\\n");
    EXPECT_FALSE(page->restoreButton()->isVisibleTo(page->actionCard()));

    settle(*page);
    QSettings settings;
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
    QSettings().setValue("speechCmdTrigger_cmd_period", u("Точка | стоп"));
    auto page = makePage();
    settle(*page);
    EXPECT_FALSE(dictated("привет стоп").contains(u("стоп")));

    // Switched off, then deleted.
    rowOf(*page, "cmd_period")->enableSwitch->click();
    settle(*page);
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
    for (const auto& command : speech::readDictationSettings(settings).commands)
        EXPECT_NE(command.id, "cmd_period");

    page->restoreButton()->click();
    const auto* restored = rowOf(*page, "cmd_period");
    ASSERT_NE(restored, nullptr);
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
    Q_EMIT comma->triggerEdit->editingFinished();
    page->addCustomCommand();
    const auto& custom = page->commandRows().back();
    custom.triggerEdit->setText(u("смайлик"));
    custom.symbolEdit->setText(u(":)"));
    Q_EMIT custom.symbolEdit->editingFinished();
    settle(*page);
    const QString both = dictated("да пауза нет смайлик");
    EXPECT_TRUE(both.contains(u("да, нет")) && both.contains(u(":)"))) << both.toStdString();
    EXPECT_FALSE(both.contains(u("смайлик")));
    EXPECT_EQ(storedJson("speechCustomCommands").array(),
              (QJsonArray{QJsonObject{{"enabled", true}, {"symbol", ":)"}, {"trigger", u("смайлик")}}}));

    // Switching the custom command off takes it out of dictation.
    page->commandRows().back().enableSwitch->click();
    settle(*page);
    EXPECT_TRUE(dictated("да смайлик").contains(u("смайлик")));
}

TEST_F(SpeechRecognitionTabTest, StoredCommandsAreReadAsTheyStand)
{
    QSettings settings;
    settings.setValue("speechCmdTrigger_cmd_comma", QString());
    settings.setValue("speechCustomCommands",
                      R"([{"trigger":"a","symbol":"b"},42,{"trigger":"c","enabled":false}])");
    settings.setValue("speechBuiltinCommandStates", R"({"cmd_colon":false,"cmd_dash":"no"})");
    auto page = makePage();

    const auto* comma = rowOf(*page, "cmd_comma");
    EXPECT_EQ(comma->triggerEdit->text(), QString());
    EXPECT_EQ(comma->triggerEdit->placeholderText(), u("Триггер"));
    EXPECT_FALSE(rowOf(*page, "cmd_colon")->enableSwitch->isChecked());
    EXPECT_TRUE(rowOf(*page, "cmd_dash")->enableSwitch->isChecked());
    const auto& rows = page->commandRows();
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
    EXPECT_EQ(storedJson("speechCustomCommands").array(),
              (QJsonArray{QJsonObject{{"enabled", true}, {"symbol", ""}, {"trigger", ""}},
                          QJsonObject{{"enabled", true}, {"symbol", ""}, {"trigger", ""}}}));

    auto deleteButtonOf = [](QWidget* row) {
        return row->findChildren<QPushButton*>().constLast();
    };
    QWidget* second = page->commandRows()[1].rowWidget;
    QWidget* fourth = page->commandRows()[3].rowWidget;
    deleteButtonOf(second)->click();
    EXPECT_EQ(page->commandRows()[2].rowWidget, fourth);
    deleteButtonOf(fourth)->click();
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
        test::BrokenSettingsFile broken;
        page->addCustomCommand();
        page->commandRows().back().triggerEdit->setText(u("смайлик"));
        page->commandRows().back().symbolEdit->setText(u(":)"));
        Q_EMIT page->commandRows().back().symbolEdit->editingFinished();
        settle(*page);
        EXPECT_FALSE(page->errorLine()->isHidden());
        EXPECT_EQ(page->errorLine()->text(), u(ui::kSettingsWriteError));
        EXPECT_EQ(page->commandRows().back().triggerEdit->text(), u("смайлик"));
    }
    page->commandRows().back().enableSwitch->click();
    page->commandRows().back().enableSwitch->click();
    settle(*page);
    EXPECT_TRUE(page->errorLine()->isHidden());
    EXPECT_EQ(storedJson("speechCustomCommands").array().size(), 1);
}

} // namespace
} // namespace tolvin
