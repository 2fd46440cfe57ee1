#pragma once

#include <QString>

class QCoreApplication;

// Process-level steps of the entry point.
namespace tolvin::app {

// Sets the allocator to decommit freed memory and return it at once. Call before anything else
// allocates.
void configureAllocator();

// The steps before the application object exists: the console ("--console" attaches to the
// parent console with UTF-8 code pages), the high-DPI rounding policy, then the platform layer's
// pre-application hook.
void prepareProcess(int argc, char** argv);

// "2.1.3 (<build number>)".
QString versionText();

// Application name "tolvin", organisation "Tolvin" and its domain, the version text; the
// program keeps running when its last window closes. The settings store is keyed by these.
void applyApplicationIdentity();

// Removes "Tolvin.exe.old", the executable a self-update leaves in the program folder. True
// when there is no such file afterwards.
bool removeLeftoverExecutable(const QString& programDir);

// Where the system asks programs to end (SIGTERM, SIGINT on Linux), the request ends the
// application's event loop, so the orderly shut-down runs. Does nothing on Windows, where the
// tray's quit action ends the loop.
void quitOnTerminationRequest(QCoreApplication& application);

// For diagnostics and tests of the start-up failure path: when TOLVIN_DIAG_FAIL_STARTUP is
// "1", throws a std::runtime_error; when it is "unknown", throws a value of no exception type.
void failStartupIfRequested();

} // namespace tolvin::app
