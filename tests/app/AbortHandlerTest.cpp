/*
 * Checks the diagnostic line written to standard error when a process with the abort handler
 * installed aborts. Each test installs the handler in a child process, may fill in the shared
 * record, then aborts there, so the record of the test process stays untouched.
 */
#include "app/AbortHandler.h"
#include "core/AbortDiagnostics.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

using namespace tolvin;

#ifndef _WIN32

class AbortHandlerDeathTest : public testing::Test
{
protected:
    // The threadsafe style runs the test binary anew for each child instead of continuing from a
    // bare fork.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Each pattern spans the whole standard error stream of the dying process: exactly one line.
TEST_F(AbortHandlerDeathTest, NothingRecordedYet)
{
    EXPECT_EXIT(
        {
            app::installAbortHandler();
            std::abort();
        },
        testing::KilledBySignal(SIGABRT),
        "^\\[FATAL-DIAG\\] SIGABRT raised; crashTid=[1-9][0-9]* hookTid=0 sameThread=0 "
        "lastHookStage='never-entered' vk=0 keyDown=0\n$");
}

TEST_F(AbortHandlerDeathTest, AbortOnTheHookThreadNamesItsStageAndKey)
{
    // The aborting thread records its own id as the hook thread, hence sameThread=1.
    EXPECT_EXIT(
        {
            app::installAbortHandler();
            auto& record = app::abortDiagnostics();
            record.hookThreadId = app::currentThreadIdForDiagnostics();
            record.lastHookStage = "dispatch";
            record.lastVirtualKey = 65;
            record.keyDown = 1;
            std::abort();
        },
        testing::KilledBySignal(SIGABRT),
        "^\\[FATAL-DIAG\\] SIGABRT raised; crashTid=[1-9][0-9]* hookTid=[1-9][0-9]* sameThread=1 "
        "lastHookStage='dispatch' vk=65 keyDown=1\n$");
}

TEST_F(AbortHandlerDeathTest, AbortOnAnotherThreadWithoutStage)
{
    // The id recorded is that of the thread waiting in join(), so the two differ. A null stage
    // must print as '<null>', distinct from the initial 'never-entered'.
    EXPECT_EXIT(
        {
            app::installAbortHandler();
            auto& record = app::abortDiagnostics();
            record.hookThreadId = app::currentThreadIdForDiagnostics();
            record.lastHookStage = nullptr;
            std::thread([] { std::abort(); }).join();
        },
        testing::KilledBySignal(SIGABRT),
        "^\\[FATAL-DIAG\\] SIGABRT raised; crashTid=[0-9]+ hookTid=[0-9]+ sameThread=0 "
        "lastHookStage='<null>' vk=0 keyDown=0\n$");
}

#endif
