#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class QApplication;
class QObject;

namespace tolvin {
class AddWordAction;
class AuthenticatedHttpClient;
class AutoCorrectionManager;
class AutoReplacementCoordinator;
class AutoReplacer;
class CaseSwitchProcessor;
class ConnectivityMonitor;
class DeepLClient;
class DeviceAuthManager;
class DictionaryManager;
class DictionarySyncService;
class EnvConfig;
class ExclusionService;
class HotkeyDefinitions;
class HotkeyManager;
class HttpClient;
class ISecureStorage;
class IDeviceIdentifier;
class ITextExtractor;
class KeyEventDispatcher;
class LayoutMaps;
class LayoutSwitchAction;
class OpenAIService;
class PromptHotkeyStorage;
class PromptManager;
class PromptProcessor;
class ReplacementExecutor;
class RequestManager;
class SingleInstanceGuard;
class SmartDictionaryService;
class SoundPlayer;
class SpellCheckCoordinator;
class TokenTracker;
class TranslationManager;
struct CachedSettings;
struct PlatformServices;
struct ReplacementLifecycle;
namespace speech {
class SentencePunctuationCoordinator;
class SpeechCoordinator;
class SpeechEngineDeliveryManager;
} // namespace speech
namespace ui {
class TrayIcon;
}
} // namespace tolvin

namespace tolvin::app {

class QtNotificationPresenter;
class RequestRegistryView;
class SpeechHistoryAudio;
class SpeechHistoryView;
class UiShell;
struct InputThreadRecord;
struct SpeechStack;

// How the program was started. The service addresses and the speech-engine root are the
// program's own settings (ServiceEndpoints, TOLVIN_SPEECH_ENGINE_DIR); a test that runs the
// whole program in one process sets them as a user would.
struct ProgramOptions
{
    // "--hidden": no settings window at start.
    bool startHidden = false;
};

// The program's long-lived services, created in dependency order by the constructor (the
// start-up after the single-instance check) and released in reverse order of creation. The
// members are declared in creation order, so destruction follows the reverse by itself;
// shutdown() stops every thread and callback first, in a fixed order.
//
// The process-wide clipboard worker (startClipboardWorkerThread) must be running before the
// constructor; shutdown() stops it.
class Program
{
public:
    Program(QApplication& application, SingleInstanceGuard& instanceGuard, ProgramOptions options);
    // Runs shutdown() when it has not run.
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Stops, in this order: the start-up worker (joined), the updater, the synchronisation,
    // the hotkeys, the focus monitor, both hooks and the input thread, the input callbacks,
    // the requests in flight, the clipboard worker and the thread pools; then destroys the
    // user-interface shell and drops the dispatcher's references. A second call does nothing.
    void shutdown();

    // ---- for the scenario tests
    PlatformServices& platform() { return *m_platform; }
    ui::TrayIcon& trayIcon() { return *m_trayIcon; }
    UiShell& uiShell() { return *m_uiShell; }
    DictionaryManager& dictionaries() { return *m_dictionaries; }
    PromptManager& prompts() { return *m_prompts; }
    ExclusionService& exclusions() { return *m_exclusions; }
    TokenTracker& tokenTracker() { return *m_tokenTracker; }
    ReplacementLifecycle& lifecycle() { return *m_lifecycle; }
    CachedSettings& cachedSettings() { return *m_cachedSettings; }
    KeyEventDispatcher& dispatcher() { return *m_dispatcher; }
    SpellCheckCoordinator& spellCheck() { return *m_spellCheck; }
    DictionarySyncService& dictionarySync() { return *m_dictionarySync; }
    RequestManager& requests() { return *m_requests; }
    // Null when the program runs without dictation.
    speech::SpeechCoordinator* speechCoordinator() const;
    // True once the start-up worker has done its work (authentication, first synchronisation).
    bool startupWorkerFinished() const;

private:
    void build();
    void createTypingServices();
    void startStartupWorker();

    QApplication& m_application;
    SingleInstanceGuard& m_instanceGuard;
    ProgramOptions m_options;
    bool m_shutDown = false;

    std::unique_ptr<PlatformServices> m_platform;
    std::unique_ptr<RequestManager> m_requests;
    std::unique_ptr<RequestRegistryView> m_requestRegistry;
    std::unique_ptr<ui::TrayIcon> m_trayIcon;
    std::unique_ptr<EnvConfig> m_envConfig;
    std::unique_ptr<HttpClient> m_http;
    // A Qt child of the application object.
    speech::SpeechEngineDeliveryManager* m_engineDelivery = nullptr;
    std::unique_ptr<SoundPlayer> m_soundPlayer;
    std::unique_ptr<ReplacementLifecycle> m_lifecycle;
    std::unique_ptr<ConnectivityMonitor> m_connectivity;
    std::shared_ptr<ISecureStorage> m_secureStorage;
    std::shared_ptr<IDeviceIdentifier> m_deviceIdentifier;
    std::unique_ptr<DeviceAuthManager> m_deviceAuth;
    std::unique_ptr<AuthenticatedHttpClient> m_authHttp;
    std::unique_ptr<PromptManager> m_prompts;
    std::unique_ptr<DictionaryManager> m_dictionaries;
    std::shared_ptr<QtNotificationPresenter> m_presenter;
    std::shared_ptr<SmartDictionaryService> m_smartDictionary;
    std::unique_ptr<DictionarySyncService> m_dictionarySync;
    std::unique_ptr<DeepLClient> m_deepl;
    std::unique_ptr<OpenAIService> m_openAi;
    std::unique_ptr<HotkeyManager> m_hotkeyManager;
    std::unique_ptr<ExclusionService> m_exclusions;
    std::unique_ptr<LayoutMaps> m_layoutMaps;
    std::unique_ptr<TokenTracker> m_tokenTracker;
    std::shared_ptr<ITextExtractor> m_textExtractor;
    std::shared_ptr<ReplacementExecutor> m_replacementExecutor;
    std::unique_ptr<SpeechStack> m_speechStack;
    std::unique_ptr<SpeechHistoryView> m_speechHistoryView;
    std::unique_ptr<SpeechHistoryAudio> m_speechHistoryAudio;
    // Typing services.
    std::shared_ptr<speech::SentencePunctuationCoordinator> m_sentencePunctuation;
    std::shared_ptr<AutoReplacer> m_autoReplacer;
    std::shared_ptr<CachedSettings> m_cachedSettings;
    std::shared_ptr<AutoCorrectionManager> m_autoCorrection;
    std::shared_ptr<SpellCheckCoordinator> m_spellCheck;
    std::shared_ptr<AutoReplacementCoordinator> m_autoReplacement;
    std::shared_ptr<CaseSwitchProcessor> m_caseSwitch;
    std::shared_ptr<TranslationManager> m_translation;
    std::shared_ptr<LayoutSwitchAction> m_layoutSwitch;
    std::shared_ptr<AddWordAction> m_addWord;
    std::shared_ptr<PromptProcessor> m_promptProcessor;
    std::shared_ptr<HotkeyDefinitions> m_hotkeyDefinitions;
    std::shared_ptr<PromptHotkeyStorage> m_promptHotkeys;
    std::atomic<bool> m_listContinuationRunning{false};
    std::shared_ptr<KeyEventDispatcher> m_dispatcher;
    // Input pipeline and user interface.
    std::unique_ptr<InputThreadRecord> m_inputThread;
    std::unique_ptr<UiShell> m_uiShell;
    // Context of the synchronisation timers typing starts; released at shut-down.
    std::unique_ptr<QObject> m_syncTimerContext;
    std::thread m_startupWorker;
    std::atomic<bool> m_startupWorkerFinished{false};
};

} // namespace tolvin::app
