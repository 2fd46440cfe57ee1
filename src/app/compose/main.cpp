// Tolvin's entry point: prepares the process, keeps the program to one instance, creates the
// long-lived services in dependency order, runs the event loop and shuts everything down in a
// fixed order. Services are objects of this frame, released in reverse order of creation.
#include "app/CachedSettings.h"
#include "app/ClipboardWorker.h"
#include "app/ConnectivityMonitor.h"
#include "app/EnvConfig.h"
#include "app/ExclusionService.h"
#include "app/SingleInstanceGuard.h"
#include "app/TaskRunners.h"
#include "app/compose/AbortHandler.h"
#include "app/compose/CommandLine.h"
#include "app/compose/ProcessSetup.h"
#include "app/compose/StallMonitor.h"

#include <QApplication>
#include <QPixmapCache>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

using namespace tolvin;

constexpr int kTaskRunnerDrainMs = 5000;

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
    // Process preparation: the console and the platform's pre-application hook join here.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::Floor);

    QApplication application(argc, argv);
    app::installStallMonitor(&application);
    ClipboardWorkerScope clipboardWorker;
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

    app::removeLeftoverExecutable(QCoreApplication::applicationDirPath());

    // Platform bundle, window icon and style, request registry and tray icon.

    EnvConfig envConfig;
    envConfig.ensureLoaded();

    // HTTP client, engine delivery, auto-start renewal, sounds, replacement lifecycle.

    ConnectivityMonitor connectivity;

    // Device authentication, prompts, dictionaries, presenter, learning, sync and AI clients;
    // the hotkey manager.

    ExclusionService exclusions;

    // Typed-word tracker, text extractor, replacement executor, speech stack; the typing
    // services, among them the settings snapshot.
    auto cachedSettings = std::make_shared<CachedSettings>();
    CachedSettings::reload(*cachedSettings);

    // Hook callback, input thread, input monitors, hotkeys, user-interface shell, the delivery
    // manager's first check and the start-up worker.

    app::failStartupIfRequested();

    std::fprintf(stderr, "[App] event=started version=\"%s\" hidden=%d\n",
                 qPrintable(QCoreApplication::applicationVersion()), startHidden ? 1 : 0);
    const int exitCode = QApplication::exec();

    // Shut-down: producers first (start-up worker, updater, synchronisation), then consumers.
    connectivity.stop();
    // Hotkeys, focus monitor, hooks and the input thread, input callbacks, running requests.
    app::stopClipboardWorkerThread();
    waitForTaskRunners(kTaskRunnerDrainMs);
    // User-interface shell, queued speech events, dispatcher references; then the frame's
    // objects are released in reverse order of creation.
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
