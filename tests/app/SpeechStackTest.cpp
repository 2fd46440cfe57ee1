// The speech stack: the model is loaded when a dictation starts and unloaded after the idle time
// or when dictation is switched off; load and unload jobs are run by hand here, timers on a
// hand-driven clock, the recognizer is the real one with the synthetic model.
#include "app/SpeechStack.h"

#include "core/ExclusionService.h"
#include "core/ITaskRunner.h"
#include "platform/windows/WinAudioCapture.h"
#include "speech/engine/BatchRecognizer.h"
#include "support/ManualSpeechClock.h"
#include "support/SpeechModel.h"
#include "support/TestEnvironment.h"
#include "ui/SpeechRecordingWidget.h"
#include "ui/TrayIcon.h"
#include "ui/TrayServices.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

namespace tolvin::app {
namespace {

using namespace std::chrono_literals;
using speech::SpeechCoordinatorPhase;

// Keeps the posted jobs until the test runs them.
class HeldJobs final : public ITaskRunner
{
public:
    // Nothing runs here: the task name is kept beside the job so that a test can check what was
    // posted before it lets it happen.
    void post(const std::string&, const std::string& taskName, std::function<void()> job) override
    {
        jobs.push_back({taskName, std::move(job)});
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& j : jobs)
            out.push_back(j.first);
        return out;
    }
    void runAll()
    {
        // The job is moved out and taken off the queue before it runs, so a job that posts another
        // one does not disturb the queue. The loop goes on until such later jobs have run as well.
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job.second();
        }
    }
    std::deque<std::pair<std::string, std::function<void()>>> jobs;
};

class NoRequests final : public ui::IRequestRegistry
{
public:
    bool hasActiveRequests() const override { return false; }
    void setChangedCallback(std::function<void()>) override {}
    void cancelAll() override {}
};

class SpeechStackTest : public ::testing::Test
{
protected:
    // A missing model fails the test instead of skipping it, and a fatal failure here keeps the
    // test body from running with an empty stack. The settings are reset and the model is copied
    // into place before the stack is built.
    void SetUp() override
    {
        if (!test::speechEngineAvailable())
            GTEST_FAIL() << "synthetic speech model or sherpa-onnx runtime not built";
        QSettings().clear();
        QSettings().setValue("speechRecognitionEnabled", true);
        test::copySpeechModel(std::filesystem::path(root.path().toStdString()) / "current" /
                              "models");
        SpeechStackDeps deps{*qApp,
                             &capture,
                             {},
                             exclusions,
                             nullptr,
                             nullptr,
                             &tray,
                             std::filesystem::path(root.path().toStdString()),
                             test::sherpaLibraryDir(),
                             &jobs,
                             clock};
        stack = buildSpeechStack(deps);
    }

    // Emits the coordinator's own signal, so the stack reacts as it would to a dictation without
    // any sound being recorded.
    void phase(SpeechCoordinatorPhase p) { Q_EMIT stack.coordinator->phaseChanged(p); }
    bool loaded() const { return stack.recognizer->isReady(); }

    QTemporaryDir root;
    ExclusionService exclusions;
    WinAudioCapture capture;
    NoRequests requests;
    ui::TrayIcon tray{requests};
    HeldJobs jobs;
    std::shared_ptr<test::ManualSpeechClock> clock = std::make_shared<test::ManualSpeechClock>();
    // Declared last and so destroyed first, while the capture, tray, exclusions and job runner it
    // was given by pointer or reference still exist.
    SpeechStack stack;
};

TEST_F(SpeechStackTest, OneLoadPerStartAndTheIdleUnload)
{
    QSettings().setValue("speechEngineIdleUnloadMinutes", 2);
    phase(SpeechCoordinatorPhase::Recording);
    // The phase change only posts the load; the model is not ready until the job is run below.
    EXPECT_EQ(jobs.names(), std::vector<std::string>{"speechModelLazyLoad"});
    EXPECT_EQ(stack.overlay->phase(), 1);
    EXPECT_TRUE(tray.toolTip().contains("Запись речи..."));
    jobs.runAll();
    ASSERT_TRUE(loaded());
    phase(SpeechCoordinatorPhase::Processing);
    EXPECT_TRUE(jobs.jobs.empty()); // loaded already
    EXPECT_TRUE(tray.toolTip().contains("Обработка речи..."));
    phase(SpeechCoordinatorPhase::Idle);
    // 2 minutes * 60 * 1000 = 120000 ms. The timer is armed by the return to Idle, not by the end
    // of the load.
    EXPECT_EQ(clock->armedIntervals(), std::vector<int>{120000});
    // One millisecond short of the interval nothing may be posted; the next step reaches exactly
    // 120000 ms.
    clock->advance(119999ms);
    EXPECT_TRUE(jobs.jobs.empty());
    clock->advance(1ms);
    EXPECT_EQ(jobs.names(), std::vector<std::string>{"speechModelUnload"});
    jobs.runAll();
    EXPECT_FALSE(loaded());
}

TEST_F(SpeechStackTest, ARecordingWhileAnUnloadIsQueuedKeepsTheModel)
{
    phase(SpeechCoordinatorPhase::Recording);
    jobs.runAll();
    phase(SpeechCoordinatorPhase::Error);
    EXPECT_EQ(clock->armedIntervals(), std::vector<int>{900000}); // the default 15 minutes
    EXPECT_FALSE(tray.toolTip().contains("речи"));                // an inactive status is not shown
    clock->advance(900000ms);
    ASSERT_EQ(jobs.names(), std::vector<std::string>{"speechModelUnload"});
    // The unload is still in the queue when this recording begins, so runAll runs it after the
    // phase change. Only the end state is checked: the model must be there for the recording,
    // whatever jobs were run on the way.
    phase(SpeechCoordinatorPhase::Recording);
    jobs.runAll();
    EXPECT_TRUE(loaded());
}

TEST_F(SpeechStackTest, SwitchingDictationOffUnloads)
{
    phase(SpeechCoordinatorPhase::Recording);
    jobs.runAll();
    QSettings().setValue("speechEngineIdleUnloadMinutes", 0);
    phase(SpeechCoordinatorPhase::Idle);
    EXPECT_TRUE(clock->armedIntervals().empty()); // 0: stays loaded
    QSettings().setValue("speechRecognitionEnabled", false);
    // The call takes no argument, so the new value has to be in the settings before it is made.
    stack.applySpeechEnabledSetting();
    EXPECT_EQ(jobs.names(), std::vector<std::string>{"speechModelUnload"});
    jobs.runAll();
    EXPECT_FALSE(loaded());
    stack.applySpeechEnabledSetting(); // nothing loaded: nothing to do
    EXPECT_TRUE(jobs.jobs.empty());

    // Off at the end of a dictation: unloaded at once.
    phase(SpeechCoordinatorPhase::Recording);
    // The setting is still off, yet the Recording phase loads the model. With the idle minutes at
    // 0 no timer would unload it, so the unload posted on Idle comes from the switch alone.
    jobs.runAll();
    ASSERT_TRUE(loaded());
    phase(SpeechCoordinatorPhase::Idle);
    EXPECT_EQ(jobs.names(), std::vector<std::string>{"speechModelUnload"});
    jobs.runAll();
    EXPECT_FALSE(loaded());
}

TEST(SpeechStackWithoutCapture, IsEmpty)
{
    ExclusionService exclusions;
    // The null second field is the audio capture. Without it the stack comes back with no
    // coordinator and no overlay, so a caller has to test these pointers before using them.
    const SpeechStack stack = buildSpeechStack(
        {*qApp, nullptr, {}, exclusions, nullptr, nullptr, nullptr, {}, {}, nullptr, nullptr});
    EXPECT_FALSE(stack.coordinator);
    EXPECT_FALSE(stack.overlay);
}

} // namespace
} // namespace tolvin::app
