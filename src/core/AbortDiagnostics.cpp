/*
 * Holds the process's one diagnostic record and reads the calling thread's system id.
 */
#include "core/AbortDiagnostics.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tolvin::app {

AbortDiagnosticRecord& abortDiagnostics()
{
    // Built on the first call, even when threads race.
    static AbortDiagnosticRecord record;
    return record;
}

std::uint32_t currentThreadIdForDiagnostics()
{
#ifdef _WIN32
    return static_cast<std::uint32_t>(GetCurrentThreadId());
#else
    return static_cast<std::uint32_t>(::gettid());
#endif
}

} // namespace tolvin::app
