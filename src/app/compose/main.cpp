// Tolvin's entry point: prepares the process, keeps the program to one instance, creates the
// long-lived services in dependency order, runs the event loop and shuts everything down in a
// fixed order. Services are objects of this frame, released in reverse order of creation.
#include "app/CachedSettings.h"
#include "app/ClipboardWorker.h"
#include "app/ConnectivityMonitor.h"
#include "app/EnvConfig.h"
#include "app/ExclusionService.h"
#include "app/SingleInstanceGuard.h"
#include "app/SoundPlayer.h"
#include "app/TaskRunners.h"
#include "app/compose/AbortHandler.h"
#include "app/compose/CommandLine.h"
#include "app/compose/HookPipeline.h"
#include "app/compose/HotkeyActions.h"
#include "app/compose/InputMonitors.h"
#include "app/compose/InputThread.h"
#include "app/compose/ProcessSetup.h"
#include "app/compose/RequestRegistry.h"
#include "app/compose/SpeechHistoryViews.h"
#include "app/compose/SpeechStack.h"
#include "app/compose/StallMonitor.h"
#include "app/compose/UiShell.h"
#include "dictionary/AutoReplacer.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/HeldCharBinding.h"
#include "dictionary/ReplacementExecutor.h"
#include "dictionary/SmartDictionaryService.h"
#include "input/HotkeyDefinitions.h"
#include "input/HotkeyManager.h"
#include "input/KeyEventDispatcher.h"
#include "input/LayoutMaps.h"
#include "input/PromptHotkeyStorage.h"
#include "input/ReplacementLifecycle.h"
#include "input/TokenTracker.h"
#include "platform/PlatformServices.h"
#include "platform/windows/DesktopHelpers.h"
#include "platform/windows/PlatformFactory.h"
#include "typing/AddWordAction.h"
#include "typing/CaseSwitchProcessor.h"
#include "typing/LayoutSwitchAction.h"
#include "typing/SentencePunctuationCoordinator.h"
#include "ui/FluentStyle.h"
#include "ui/QtNotificationPresenter.h"
#include "ui/TrayIcon.h"

#include <QApplication>
#include <QPixmapCache>
#include <QWidget>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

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

// Runs the stop steps of the input pipeline when the frame unwinds before the orderly shut-down
// reached them, so that no hook or focus callback reaches an object already released.
class InputShutdown
{
public:
    explicit InputShutdown(std::function<void()> stop) : m_stop(std::move(stop)) {}
    ~InputShutdown() { run(); }
    InputShutdown(const InputShutdown&) = delete;
    InputShutdown& operator=(const InputShutdown&) = delete;

    void run()
    {
        if (auto stop = std::exchange(m_stop, nullptr))
            stop();
    }

private:
    std::function<void()> m_stop;
};

int run(int& argc, char** argv)
{
    app::prepareProcess(argc, argv);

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

    PlatformServices platform = createPlatformServices();
    // Window icon and style, request registry and tray icon.
    ui::setBackdropApplier([](QWidget* window) {
        return platform::windows::applyMicaBackdrop(reinterpret_cast<HWND>(window->winId()));
    });
    ui::setDarkThemeQuery(platform::windows::isSystemDarkTheme);
    ui::applyFluentStyle();
    RequestManager requests;
    app::RequestRegistryView requestRegistry(requests);
    ui::TrayIcon trayIcon(requestRegistry);
    trayIcon.setClipboard(platform.clipboard.get());

    EnvConfig envConfig;
    envConfig.ensureLoaded();

    // HTTP client, engine delivery, auto-start renewal.

    SoundPlayer soundPlayer;
    soundPlayer.setBackend(platform.soundBackend.get());
    soundPlayer.loadEnabledSetting();
    soundPlayer.preloadAll();
    trayIcon.setSoundPlayer(&soundPlayer);
    QCoreApplication::processEvents();

    ReplacementLifecycle lifecycle;
    lifecycle.keyboardHook.store(platform.keyboardHook.get());

    ConnectivityMonitor connectivity;

    // Device authentication, prompts.

    DictionaryManager dictionaries;
    dictionaries.load();
    QCoreApplication::processEvents();

    // Presenter and learning service; synchronisation and AI clients.
    auto presenter = std::make_shared<app::QtNotificationPresenter>(&trayIcon);
    // The dictionary manager lives in this frame; it is shared out without ownership.
    const std::shared_ptr<DictionaryManager> sharedDictionaries(&dictionaries,
                                                                [](DictionaryManager*) {});
    auto smartDictionary = std::make_shared<SmartDictionaryService>(presenter, sharedDictionaries);

    HotkeyManager hotkeyManager(platform::windows::releaseAltWithoutMenu);
    ExclusionService exclusions;
    LayoutMaps layoutMaps;
    TokenTracker tokenTracker(layoutMaps);
    std::shared_ptr<ITextExtractor> textExtractor = std::move(platform.textExtractor);

    auto replacementExecutor = std::make_shared<ReplacementExecutor>();
    replacementExecutor->setTextInjector(platform.textInjector);
    replacementExecutor->setInputSourceManager(platform.inputSources);
    replacementExecutor->setClipboard(platform.clipboard);
    replacementExecutor->setSoundPlayer(&soundPlayer);
    // The character the tracker holds back during a layout-switching replacement is typed by
    // the executor together with the replacement. The tracker lives in this frame; it is shared
    // out without ownership.
    const std::shared_ptr<TokenTracker> sharedTokenTracker(&tokenTracker, [](TokenTracker*) {});
    bindHeldCharHandOver(*replacementExecutor, sharedTokenTracker);

    // Speech stack: the recognizer's library lies beside the program.
    const app::SpeechStackDeps speechDeps{
        application,
        platform.audioCapture.get(),
        nullptr,
        exclusions,
        replacementExecutor,
        &soundPlayer,
        &trayIcon,
        {},
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdU16String()),
        nullptr,
        nullptr};
    app::SpeechStack speechStack = app::buildSpeechStack(speechDeps);
    // The tray's recent dictations come from the speech history file.
    app::SpeechHistoryView speechHistoryView{speech::SpeechHistoryStore()};
    trayIcon.setSpeechHistoryStore(&speechHistoryView);
    app::SpeechHistoryAudio speechHistoryAudio{
        speech::SpeechHistoryStore(), platform.soundBackend.get(), speechStack.coordinator.get()};

    // Typing services, as far as they exist.
    replacementExecutor->setFeedbackCallback(
        {[&lifecycle] { lifecycle.setBusy(true); }, [&lifecycle] { lifecycle.setBusy(false); }});
    auto autoReplacer = std::make_shared<AutoReplacer>(dictionaries);
    autoReplacer->setReplacementExecutor(replacementExecutor);
    tokenTracker.setReplacementExecutor(replacementExecutor);
    tokenTracker.setSmartDictionaryService(smartDictionary);
    auto cachedSettings = std::make_shared<CachedSettings>();
    CachedSettings::reload(*cachedSettings);
    dictionaries.setChangeCallback([weak = std::weak_ptr<AutoReplacer>(autoReplacer)] {
        if (const std::shared_ptr<AutoReplacer> replacer = weak.lock())
            replacer->handleDictionariesReload();
    });
    auto hotkeyDefinitions = std::make_shared<HotkeyDefinitions>();
    hotkeyDefinitions->load();
    // The prompt library is the source of the prompt hotkeys; without it there are none.
    auto promptHotkeys = std::make_shared<PromptHotkeyStorage>(nullptr);
    promptHotkeys->rebuild();
    static std::atomic<bool> listContinuationRunning{false};
    DispatcherActions dispatcherActions;
    dispatcherActions.caseSwitchProcessor =
        std::make_shared<CaseSwitchProcessor>(platform.clipboard, &soundPlayer);
    dispatcherActions.listContinuation = &listContinuationRunning;
    dispatcherActions.sentencePunctuation =
        std::make_shared<speech::SentencePunctuationCoordinator>(
            exclusions, textExtractor, replacementExecutor, platform.textInjector);
    dispatcherActions.releaseAltWithoutMenu = platform::windows::releaseAltWithoutMenu;
    dispatcherActions.layoutSwitchAction = std::make_shared<LayoutSwitchAction>(
        platform.clipboard, textExtractor, platform.inputSources);
    dispatcherActions.addWordAction =
        std::make_shared<AddWordAction>(platform.clipboard, dictionaries, presenter);
    auto dispatcher = std::make_shared<KeyEventDispatcher>(
        tokenTracker, platform.inputSources, textExtractor, platform.textInjector,
        platform.clipboard, hotkeyDefinitions, promptHotkeys, &hotkeyManager, &exclusions,
        &soundPlayer, cachedSettings, &lifecycle, dispatcherActions);

    // Hook pipeline: the secure-field predicates are in place before the first key can arrive.
    app::InputThreadRecord inputThread;
    // Hotkeys off, focus monitor stopped, both hooks stopped on the input thread and the thread
    // ended, then every input callback detached.
    InputShutdown inputShutdown([&] {
        hotkeyManager.disable();
        if (platform.focusMonitor)
            platform.focusMonitor->stop();
        app::stopInputThread(inputThread, platform.keyboardHook.get(), platform.mouseHook.get());
        app::detachInputCallbacks(platform, hotkeyManager);
        lifecycle.keyboardHook.store(nullptr);
    });
    const bool keyboardHookStarted =
        app::startKeyboardPipeline(platform, inputThread,
                                   {dispatcher, platform.inputSources, &lifecycle, &hotkeyManager,
                                    &exclusions, &tokenTracker});
    std::fprintf(stderr, "[App] event=inputThreadStarted keyboardHook=%d\n",
                 keyboardHookStarted ? 1 : 0);

    app::wireInputMonitors({platform, inputThread, &tokenTracker, autoReplacer, dispatcher,
                            exclusions, replacementExecutor});

    // The hotkey-id dispatcher: the actions of lone modifier taps.
    hotkeyManager.setHotkeyCallback(app::makeHotkeyDispatcher(
        {&lifecycle, &exclusions, hotkeyDefinitions, dispatcher, cachedSettings}));
    hotkeyManager.start();
    hotkeyManager.enable();

    // User-interface shell, the delivery manager's first check and the start-up worker.
    std::unique_ptr<app::UiShell> uiShell =
        app::buildUiShell({exclusions, dictionaries, hotkeyManager, instanceGuard,
                           [&] {
                               hotkeyDefinitions->load();
                               promptHotkeys->rebuild();
                               CachedSettings::reload(*cachedSettings);
                               soundPlayer.loadEnabledSetting();
                               if (speechStack.applySpeechEnabledSetting)
                                   speechStack.applySpeechEnabledSetting();
                           },
                           platform.processEnumerator.get(), platform.autoStart.get(), &trayIcon,
                           std::move(platform.updateInstaller), platform.audioCapture.get(),
                           speechStack.coordinator.get(), &speechHistoryView, &speechHistoryAudio},
                          startHidden);
    QObject::connect(&trayIcon, &ui::TrayIcon::settingsRequested, &application,
                     [&uiShell] { uiShell->showSettings(); });
    QObject::connect(&trayIcon, &ui::TrayIcon::quitRequested, &application,
                     &QCoreApplication::quit);
    trayIcon.show();

    app::failStartupIfRequested();

    std::fprintf(stderr, "[App] event=started version=\"%s\" hidden=%d\n",
                 qPrintable(QCoreApplication::applicationVersion()), startHidden ? 1 : 0);
    const int exitCode = QApplication::exec();

    // Shut-down: producers first (start-up worker, updater, synchronisation), then consumers.
    connectivity.stop();
    inputShutdown.run();
    requests.cancelAll();
    app::stopClipboardWorkerThread();
    waitForTaskRunners(kTaskRunnerDrainMs);
    // User-interface shell, queued speech events.
    uiShell.reset();
    trayIcon.setSpeechHistoryStore(nullptr);
    if (speechStack.coordinator)
        QCoreApplication::removePostedEvents(speechStack.coordinator.get());
    dispatcher->releasePendingRefs();
    dispatcher.reset();
    // The frame's objects are released in reverse order of creation.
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
