#include "app/Program.h"

#include "core/CachedSettings.h"
#include "core/ClipboardWorker.h"
#include "core/ConnectivityMonitor.h"
#include "core/EnvConfig.h"
#include "core/ExclusionService.h"
#include "core/SingleInstanceGuard.h"
#include "core/SoundPlayer.h"
#include "core/TaskRunners.h"
#include "app/HookPipeline.h"
#include "app/HotkeyActions.h"
#include "app/InputMonitors.h"
#include "app/InputThread.h"
#include "app/ProcessSetup.h"
#include "app/RequestRegistry.h"
#include "app/ServiceEndpoints.h"
#include "app/SpeechHistoryViews.h"
#include "app/SpeechStack.h"
#include "app/UiShell.h"
#include "cloud/AuthenticatedHttpClient.h"
#include "cloud/DeepLClient.h"
#include "cloud/DeviceAuthManager.h"
#include "cloud/DictionarySyncService.h"
#include "cloud/HttpClient.h"
#include "cloud/OpenAIService.h"
#include "cloud/PromptManager.h"
#include "cloud/PromptProcessor.h"
#include "cloud/RequestManager.h"
#include "cloud/TranslationManager.h"
#include "dictionary/AutoReplacementCoordinator.h"
#include "dictionary/AutoReplacer.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/HeldCharBinding.h"
#include "dictionary/ReplacementExecutor.h"
#include "dictionary/SmartDictionaryService.h"
#include "dictionary/SymbolReplacementStore.h"
#include "input/HotkeyDefinitions.h"
#include "input/HotkeyManager.h"
#include "typing/KeyEventDispatcher.h"
#include "input/LayoutMaps.h"
#include "input/PromptHotkeyStorage.h"
#include "input/ReplacementLifecycle.h"
#include "typing/SentencePunctuationClipboardProbe.h"
#include "input/TokenTracker.h"
#include "platform/IAutoStartManager.h"
#include "platform/IDeviceIdentifier.h"
#include "platform/IFocusMonitor.h"
#include "platform/IKeyboardHook.h"
#include "platform/ISecureStorage.h"
#include "platform/PlatformServices.h"
#include "platform/windows/DesktopHelpers.h"
#include "platform/windows/PlatformFactory.h"
#include "speech/dictation/SpeechCoordinator.h"
#include "speech/engine/SpeechEngineDeliveryManager.h"
#include "spell/AutoCorrectionManager.h"
#include "spell/SpellCheckCoordinator.h"
#include "typing/AddWordAction.h"
#include "typing/CaseSwitchProcessor.h"
#include "typing/LayoutSwitchAction.h"
#include "typing/SentencePunctuationCoordinator.h"
#include "typing/SpeechHotkeyTarget.h"
#include "ui/FluentStyle.h"
#include "ui/QtNotificationPresenter.h"
#include "ui/TrayIcon.h"
#include "update/AppUpdater.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <utility>

namespace tolvin::app {

namespace {

constexpr int kTaskRunnerDrainMs = 5000;
constexpr int kAppBuild = TOLVIN_BUILD_NUMBER;
constexpr int kSyncAfterKeysDelayMs = 5000;

// A shared reference to an object this class owns: the owner keeps it alive.
template <typename T> std::shared_ptr<T> borrowed(T& object)
{
    return std::shared_ptr<T>(&object, [](T*) {});
}

} // namespace

Program::Program(QApplication& application, SingleInstanceGuard& instanceGuard,
                 ProgramOptions options)
    : m_application(application), m_instanceGuard(instanceGuard), m_options(std::move(options))
{
    // A failure part-way stops what already runs before the members are released.
    try {
        build();
    } catch (...) {
        shutdown();
        throw;
    }
}

void Program::build()
{
    const std::string apiBaseUrl = defaultApiBaseUrl();

    // The executable a self-update left behind.
    removeLeftoverExecutable(QCoreApplication::applicationDirPath());

    // Platform services, window icon and look.
    m_platform = std::make_unique<PlatformServices>(
        createPlatformServices([](const char* taskName, std::function<void()> job) {
            if (ITaskRunner* runner = defaultTaskRunner())
                runner->post("WinNotif", taskName, std::move(job));
        }));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/windows/app.png")));
    ui::setBackdropApplier([](QWidget* window) {
        return platform::windows::applyMicaBackdrop(reinterpret_cast<HWND>(window->winId()));
    });
    ui::setDarkThemeQuery(platform::windows::isSystemDarkTheme);
    ui::applyFluentStyle();

    // Requests and the tray icon, drawn before the slow steps.
    m_requests = std::make_unique<RequestManager>();
    m_requestRegistry = std::make_unique<RequestRegistryView>(*m_requests);
    m_trayIcon = std::make_unique<ui::TrayIcon>(*m_requestRegistry);
    m_trayIcon->show();
    QCoreApplication::processEvents();

    m_envConfig = std::make_unique<EnvConfig>();
    m_envConfig->ensureLoaded();

    m_http = std::make_unique<HttpClient>(m_requests.get(), isRemoteApiBaseUrl(apiBaseUrl));

    m_engineDelivery = new speech::SpeechEngineDeliveryManager(&m_application);
    m_engineDelivery->configure(speechPackageChannelUrl() + "/speech-engine",
                                speechPackagePublicKey());

    // Renews the auto-start registration for this executable's path.
    if (m_platform->autoStart && m_platform->autoStart->isEnabled())
        m_platform->autoStart->setEnabled(true);

    m_soundPlayer = std::make_unique<SoundPlayer>();
    m_soundPlayer->setBackend(m_platform->soundBackend.get());
    m_soundPlayer->loadEnabledSetting();
    m_soundPlayer->preloadAll();
    QCoreApplication::processEvents();

    m_lifecycle = std::make_unique<ReplacementLifecycle>();
    m_connectivity = std::make_unique<ConnectivityMonitor>();

    // Device authentication.
    m_secureStorage = std::move(m_platform->secureStorage);
    m_deviceIdentifier = std::move(m_platform->deviceIdentifier);
    const auto deviceId = [identifier = m_deviceIdentifier]() -> std::string {
        return identifier ? identifier->deviceId() : std::string();
    };
    m_deviceAuth =
        std::make_unique<DeviceAuthManager>(deviceId, m_secureStorage, m_http.get(), apiBaseUrl);
    m_authHttp = std::make_unique<AuthenticatedHttpClient>(m_deviceAuth.get(), m_http.get(),
                                                           m_requests.get());

    m_trayIcon->setSoundPlayer(m_soundPlayer.get());
    m_trayIcon->setClipboard(m_platform->clipboard.get());

    m_prompts = std::make_unique<PromptManager>();
    m_prompts->loadPrompts();

    m_dictionaries = std::make_unique<DictionaryManager>();
    m_dictionaries->load();
    QCoreApplication::processEvents();

    // Notices and the learning service; synchronisation and the AI clients.
    m_presenter = std::make_shared<QtNotificationPresenter>(m_trayIcon.get());
    m_smartDictionary =
        std::make_shared<SmartDictionaryService>(m_presenter, borrowed(*m_dictionaries));
    m_dictionarySync = std::make_unique<DictionarySyncService>(
        *m_authHttp, *m_dictionaries, [apiBaseUrl] { return apiBaseUrl; }, deviceId);
    m_deepl = std::make_unique<DeepLClient>(m_authHttp.get(), m_connectivity.get(), apiBaseUrl);
    m_openAi = std::make_unique<OpenAIService>(m_authHttp.get(), m_connectivity.get(),
                                               m_soundPlayer.get(), apiBaseUrl);

    m_hotkeyManager = std::make_unique<HotkeyManager>(platform::windows::releaseAltWithoutMenu);
    m_exclusions = std::make_unique<ExclusionService>();
    m_layoutMaps = std::make_unique<LayoutMaps>();
    m_tokenTracker = std::make_unique<TokenTracker>(*m_layoutMaps);
    m_textExtractor = std::move(m_platform->textExtractor);

    m_replacementExecutor = std::make_shared<ReplacementExecutor>();
    m_replacementExecutor->setTextInjector(m_platform->textInjector);
    m_replacementExecutor->setInputSourceManager(m_platform->inputSources);
    m_replacementExecutor->setClipboard(m_platform->clipboard);
    m_replacementExecutor->setSoundPlayer(m_soundPlayer.get());
    // The character the tracker holds back during a layout-switching replacement is typed by
    // the executor together with the replacement.
    bindHeldCharHandOver(*m_replacementExecutor, borrowed(*m_tokenTracker));

    // Dictation: the recognizer's library lies beside the program unless told otherwise.
    const SpeechStackDeps speechDeps{
        m_application,
        m_platform->audioCapture.get(),
        m_engineDelivery,
        *m_exclusions,
        m_replacementExecutor,
        m_soundPlayer.get(),
        m_trayIcon.get(),
        {},
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdU16String()),
        nullptr,
        nullptr};
    m_speechStack = std::make_unique<SpeechStack>(buildSpeechStack(speechDeps));
    // The voice page's history and playback (and, once the settings window exists, the
    // tray's recent dictations) read the history file.
    m_speechHistoryView = std::make_unique<SpeechHistoryView>(speech::SpeechHistoryStore());
    m_speechHistoryAudio = std::make_unique<SpeechHistoryAudio>(speech::SpeechHistoryStore(),
                                                                m_platform->soundBackend.get(),
                                                                m_speechStack->coordinator.get());

    createTypingServices();

    // Hook pipeline and input thread: the secure-field predicates are in place before the
    // first key can arrive.
    m_inputThread = std::make_unique<InputThreadRecord>();
    const bool keyboardHookStarted =
        startKeyboardPipeline(*m_platform, *m_inputThread,
                              {m_dispatcher, m_platform->inputSources, m_lifecycle.get(),
                               m_hotkeyManager.get(), m_exclusions.get(), m_tokenTracker.get()});
    std::fprintf(stderr, "[App] event=inputThreadStarted keyboardHook=%d\n",
                 keyboardHookStarted ? 1 : 0);
    wireInputMonitors({*m_platform, *m_inputThread, m_tokenTracker.get(), m_autoReplacer,
                       m_dispatcher, *m_exclusions, m_replacementExecutor});

    // The hotkey-id dispatcher: the actions of lone modifier taps.
    m_hotkeyManager->setHotkeyCallback(
        makeHotkeyDispatcher({m_lifecycle.get(), m_exclusions.get(), m_hotkeyDefinitions,
                              m_dispatcher, m_cachedSettings}));
    m_hotkeyManager->start();
    m_hotkeyManager->enable();

    // User interface.
    UiShellDeps shellDeps{*m_exclusions,
                          *m_dictionaries,
                          *m_hotkeyManager,
                          m_instanceGuard,
                          m_platform->processEnumerator.get(),
                          m_platform->autoStart.get(),
                          m_trayIcon.get(),
                          std::move(m_platform->updateInstaller),
                          m_platform->audioCapture.get(),
                          m_speechStack->coordinator.get(),
                          m_speechHistoryView.get(),
                          m_speechHistoryAudio.get(),
                          m_prompts.get(),
                          m_dictionarySync.get(),
                          m_engineDelivery,
                          m_cachedSettings,
                          m_autoCorrection,
                          m_autoReplacement,
                          m_hotkeyDefinitions,
                          m_promptHotkeys,
                          m_soundPlayer.get(),
                          m_speechStack->applySpeechEnabledSetting};
    m_uiShell = buildUiShell(std::move(shellDeps), m_options.startHidden);

    // The first look for an installed or newer speech engine.
    m_engineDelivery->setAppBuild(kAppBuild);
    m_engineDelivery->setNotificationPresenter(m_presenter);
    m_engineDelivery->refresh();

    startStartupWorker();
}

void Program::createTypingServices()
{
    ReplacementLifecycle& lifecycle = *m_lifecycle;
    const std::shared_ptr<TokenTracker> tracker = borrowed(*m_tokenTracker);
    const std::shared_ptr<ExclusionService> exclusions = borrowed(*m_exclusions);

    // Fields without UI Automation text are read through a copy, the user's clipboard kept.
    auto punctuationProbe = std::make_shared<speech::SentencePunctuationClipboardProbe>(
        m_platform->textInjector.get(), m_platform->clipboard, speech::ProbeTiming{});
    m_sentencePunctuation = std::make_shared<speech::SentencePunctuationCoordinator>(
        *m_exclusions, m_textExtractor, m_replacementExecutor, m_platform->textInjector,
        std::move(punctuationProbe), 0);
    m_replacementExecutor->setFeedbackCallback(
        {[&lifecycle] { lifecycle.setBusy(true); }, [&lifecycle] { lifecycle.setBusy(false); }});

    m_autoReplacer = std::make_shared<AutoReplacer>(*m_dictionaries);
    m_autoReplacer->setReplacementExecutor(m_replacementExecutor);
    m_tokenTracker->setReplacementExecutor(m_replacementExecutor);
    m_tokenTracker->setSmartDictionaryService(m_smartDictionary);

    m_cachedSettings = std::make_shared<CachedSettings>();
    CachedSettings::reload(*m_cachedSettings);

    m_autoCorrection = std::make_shared<AutoCorrectionManager>(*m_dictionaries, m_cachedSettings);
    m_autoCorrection->applySpellCheckSetting();
    if (speech::SpeechCoordinator* coordinator = speechCoordinator())
        coordinator->setAutoCorrectionManager(m_autoCorrection);

    m_spellCheck = std::make_shared<SpellCheckCoordinator>(
        tracker, m_platform->textInjector, m_platform->inputSources, m_replacementExecutor,
        m_autoCorrection, *m_smartDictionary, m_cachedSettings, *m_exclusions, *m_soundPlayer,
        [&lifecycle](bool busy) { lifecycle.setBusy(busy); });

    // The spell checker is reached through weak references: a late callback after the
    // shut-down released it does nothing.
    const std::weak_ptr<SpellCheckCoordinator> spell = m_spellCheck;
    m_autoReplacement = std::make_shared<AutoReplacementCoordinator>(
        tracker, m_replacementExecutor, m_autoReplacer, m_platform->inputSources, exclusions,
        m_cachedSettings,
        [&lifecycle](bool on) {
            lifecycle.autoReplacementInProgress.store(on, std::memory_order_relaxed);
        },
        [&lifecycle](bool busy) { lifecycle.setBusy(busy); },
        [&lifecycle] {
            return lifecycle.autoReplacementInProgress.load(std::memory_order_relaxed);
        },
        [spell] {
            if (const auto coordinator = spell.lock())
                coordinator->clearPendingCorrections();
        },
        [spell] {
            if (const auto coordinator = spell.lock())
                coordinator->clearNavigationFlag();
        },
        [spell](int delta) {
            if (const auto coordinator = spell.lock())
                coordinator->adjustUndoOffset(delta);
        });
    m_autoReplacement->setSymbolReplacements(loadSymbolReplacementMap());

    // A change of the dictionaries reloads the word lists, wakes the synchronisation and
    // clears the spell checker's caches.
    m_dictionaries->setChangeCallback([weak = std::weak_ptr<AutoReplacer>(m_autoReplacer)] {
        if (const std::shared_ptr<AutoReplacer> replacer = weak.lock())
            replacer->handleDictionariesReload();
    });
    m_dictionaries->addChangeListener(
        [sync = m_dictionarySync.get(),
         weak = std::weak_ptr<AutoCorrectionManager>(m_autoCorrection)] {
            sync->notifyChanged();
            if (const std::shared_ptr<AutoCorrectionManager> manager = weak.lock())
                manager->rebuildCaches();
        });

    // Hotkey actions.
    m_caseSwitch =
        std::make_shared<CaseSwitchProcessor>(m_platform->clipboard, m_soundPlayer.get());
    m_translation =
        std::make_shared<TranslationManager>(m_platform->clipboard, *m_deepl, m_soundPlayer.get());
    m_layoutSwitch = std::make_shared<LayoutSwitchAction>(m_platform->clipboard, m_textExtractor,
                                                          m_platform->inputSources);
    m_layoutSwitch->setNoticeTarget(
        [tray = m_trayIcon.get()](const std::string& title, const std::string& text) {
            tray->showMessage(QString::fromStdString(title), QString::fromStdString(text),
                              QSystemTrayIcon::Warning);
        });
    m_addWord =
        std::make_shared<AddWordAction>(m_platform->clipboard, *m_dictionaries, m_presenter);
    m_promptProcessor = std::make_shared<PromptProcessor>(
        m_platform->clipboard, m_platform->contextValidator.get(), *m_openAi, m_soundPlayer.get());

    m_hotkeyDefinitions = std::make_shared<HotkeyDefinitions>();
    m_hotkeyDefinitions->load();
    m_promptHotkeys = std::make_shared<PromptHotkeyStorage>(m_prompts.get());
    m_promptHotkeys->rebuild();

    // The key event dispatcher.
    m_lifecycle->keyboardHook.store(m_platform->keyboardHook.get());
    DispatcherActions actions;
    actions.autoReplacement = m_autoReplacement;
    actions.spellCheck = m_spellCheck;
    actions.layoutSwitchAction = m_layoutSwitch;
    actions.caseSwitchProcessor = m_caseSwitch;
    actions.addWordAction = m_addWord;
    actions.translationManager = m_translation;
    actions.promptProcessor = m_promptProcessor;
    actions.promptManager = m_prompts.get();
    if (speech::SpeechCoordinator* coordinator = speechCoordinator())
        actions.speechCoordinator = std::make_shared<SpeechHotkeyTarget>(coordinator);
    actions.sentencePunctuation = m_sentencePunctuation;
    actions.listContinuation = &m_listContinuationRunning;
    actions.releaseAltWithoutMenu = platform::windows::releaseAltWithoutMenu;
    m_dispatcher = std::make_shared<KeyEventDispatcher>(
        *m_tokenTracker, m_platform->inputSources, m_textExtractor, m_platform->textInjector,
        m_platform->clipboard, m_hotkeyDefinitions, m_promptHotkeys, m_hotkeyManager.get(),
        m_exclusions.get(), m_soundPlayer.get(), m_cachedSettings, m_lifecycle.get(),
        std::move(actions));

    // After a dictation is inserted the next key starts a new word and a new sentence state.
    if (speech::SpeechCoordinator* coordinator = speechCoordinator()) {
        QObject::connect(coordinator, &speech::SpeechCoordinator::textInserted, coordinator,
                         [tokenTracker = m_tokenTracker.get(), replacer = m_autoReplacer,
                          weak = std::weak_ptr<KeyEventDispatcher>(m_dispatcher)] {
                             tokenTracker->requestReset("speech_insert");
                             replacer->reset();
                             if (const std::shared_ptr<KeyEventDispatcher> dispatcher =
                                     weak.lock()) {
                                 dispatcher->discardPendingWords();
                                 dispatcher->resetSentenceState("speech insert");
                                 dispatcher->handleInterruption("speech insert", false);
                             }
                         });
    }
}

void Program::startStartupWorker()
{
    // The timers the typing starts end with the program's services, not with the application.
    m_syncTimerContext = std::make_unique<QObject>();
    m_startupWorker =
        std::thread([auth = m_deviceAuth.get(), sync = m_dictionarySync.get(),
                     hook = m_platform->keyboardHook.get(), updater = m_uiShell->updater(),
                     timers = m_syncTimerContext.get(), finished = &m_startupWorkerFinished] {
            auth->initialize();
            sync->initialSync();
            sync->restoreIfLocalEmpty();
            sync->start();
            if (hook) {
                // Typing wakes a synchronisation a while later (hooks that keep no auxiliary
                // callback drop it).
                hook->setAuxCallback([sync, timers](const KeyEvent&) {
                    QMetaObject::invokeMethod(timers, [sync, timers] {
                        QTimer::singleShot(kSyncAfterKeysDelayMs, timers,
                                           [sync] { sync->syncAsync({}); });
                    });
                    return false;
                });
            }
            if (updater) {
                QMetaObject::invokeMethod(updater, [updater] {
                    if (updater->canSelfUpdate())
                        updater->startAutomaticChecks();
                });
            }
            finished->store(true);
        });
}

speech::SpeechCoordinator* Program::speechCoordinator() const
{
    return m_speechStack ? m_speechStack->coordinator.get() : nullptr;
}

bool Program::startupWorkerFinished() const
{
    return m_startupWorkerFinished.load();
}

void Program::shutdown()
{
    if (std::exchange(m_shutDown, true))
        return;
    // Producers first: the start-up worker, the updater, the synchronisation.
    if (m_startupWorker.joinable())
        m_startupWorker.join();
    if (m_uiShell && m_uiShell->updater())
        m_uiShell->updater()->shutdown();
    if (m_platform && m_platform->keyboardHook)
        m_platform->keyboardHook->setAuxCallback({});
    if (m_dictionarySync)
        m_dictionarySync->stop();
    if (m_connectivity)
        m_connectivity->stop();
    // Then the input: hotkeys, the focus monitor, both hooks on the input thread and the
    // thread itself, then every input callback.
    if (m_hotkeyManager)
        m_hotkeyManager->disable();
    if (m_platform && m_platform->focusMonitor)
        m_platform->focusMonitor->stop();
    if (m_inputThread) {
        stopInputThread(*m_inputThread, m_platform->keyboardHook.get(),
                        m_platform->mouseHook.get());
        detachInputCallbacks(*m_platform, *m_hotkeyManager);
    }
    if (m_lifecycle)
        m_lifecycle->keyboardHook.store(nullptr);
    // Requests in flight, the clipboard worker's queue and the thread pools.
    if (m_requests)
        m_requests->cancelAll();
    stopClipboardWorkerThread();
    waitForTaskRunners(kTaskRunnerDrainMs);
    // The user interface, the dictation's queued events and the dispatcher's references.
    m_uiShell.reset();
    // The delivery manager lives on with the application object: no notice of it may reach
    // the tray icon released with these services.
    if (m_engineDelivery)
        m_engineDelivery->setNotificationPresenter(nullptr);
    m_syncTimerContext.reset();
    if (speech::SpeechCoordinator* coordinator = speechCoordinator())
        QCoreApplication::removePostedEvents(coordinator);
    if (m_dispatcher)
        m_dispatcher->releasePendingRefs();
    m_dispatcher.reset();
    m_sentencePunctuation.reset();
}

Program::~Program()
{
    shutdown();
}

} // namespace tolvin::app
