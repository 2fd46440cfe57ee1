// Tolvin's entry point: prepares the process, keeps the program to one instance, creates the
// long-lived services in dependency order (app::Program), runs the event loop and shuts
// everything down in a fixed order.
#include "core/ClipboardWorker.h"
#include "core/SingleInstanceGuard.h"
#include "app/AbortHandler.h"
#include "app/CommandLine.h"
#include "app/ProcessSetup.h"
#include "app/Program.h"
#include "app/StallMonitor.h"
#include "speech/dictation/SpeechCoordinator.h"

#include <QApplication>
#include <QPixmapCache>

#include <cstdio>
#include <exception>

namespace {

using namespace tolvin;

// Stops the clipboard worker when the frame unwinds early; the orderly shut-down stops it
// itself at its place in the sequence (stopping twice is harmless).
struct ClipboardWorkerScope
{
    ClipboardWorkerScope() { app::startClipboardWorkerThread(); }
    ~ClipboardWorkerScope() { app::stopClipboardWorkerThread(); }
    ClipboardWorkerScope(const ClipboardWorkerScope&) = delete;
    ClipboardWorkerScope& operator=(const ClipboardWorkerScope&) = delete;
};

int run(int& argc, char** argv)
{
    app::prepareProcess(argc, argv);

    QApplication application(argc, argv);
    app::installStallMonitor(&application);
    ClipboardWorkerScope clipboardWorker;
    qRegisterMetaType<speech::SpeechCoordinatorPhase>("tolvin::speech::SpeechCoordinatorPhase");
    QPixmapCache::setCacheLimit(2048);
    const bool startHidden = app::isStartHidden(argc, argv);
    app::applyApplicationIdentity();

    SingleInstanceGuard instanceGuard(QStringLiteral("Tolvin_SingleInstance"));
    if (!instanceGuard.isPrimary()) {
        const bool delivered = instanceGuard.sendActivate();
        std::fprintf(stderr, "[App] event=secondInstance activateDelivered=%d\n",
                     delivered ? 1 : 0);
        return 0;
    }
    app::quitOnTerminationRequest(application);

    // Every service, from the platform bundle to the user interface and the start-up worker.
    app::ProgramOptions options;
    options.startHidden = startHidden;
    app::Program program(application, instanceGuard, std::move(options));

    app::failStartupIfRequested();

    std::fprintf(stderr, "[App] event=started version=\"%s\" hidden=%d\n",
                 qPrintable(QCoreApplication::applicationVersion()), startHidden ? 1 : 0);
    const int exitCode = QApplication::exec();

    // Every thread and callback stops in a fixed order; the services are then released in
    // reverse order of creation.
    program.shutdown();
    std::fprintf(stderr, "[App] event=stopped exitCode=%d\n", exitCode);
    return exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    tolvin::app::configureAllocator();
    tolvin::app::installAbortHandler();
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Fatal error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Fatal error: unknown exception\n");
    }
    return 1;
}
