/*
 * Reports the last recorded state of the keyboard hook on stderr when the process aborts.
 * installAbortHandler must have run before the abort for the report to appear.
 */
#include "app/AbortHandler.h"

#include "core/AbortDiagnostics.h"

#include <csignal>
#include <cstdio>

namespace tolvin::app {

void onAbortSignal(int)
{
    const AbortDiagnosticRecord& record = abortDiagnostics();
    const unsigned long crashTid = currentThreadIdForDiagnostics();
    const unsigned long hookTid = record.hookThreadId.load();
    const char* stage = record.lastHookStage.load();
    std::fprintf(stderr,
                 "[FATAL-DIAG] SIGABRT raised; crashTid=%lu hookTid=%lu sameThread=%d "
                 "lastHookStage='%s' vk=%d keyDown=%d\n",
                 crashTid, hookTid, crashTid == hookTid ? 1 : 0, stage ? stage : "<null>",
                 static_cast<int>(record.lastVirtualKey.load()),
                 static_cast<int>(record.keyDown.load()));
    std::fflush(stderr);
    // The default action has to be restored before raising again, or the signal would come back to
    // this handler instead of ending the process.
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
}

void installAbortHandler()
{
    std::signal(SIGABRT, &onAbortSignal);
}

} // namespace tolvin::app
