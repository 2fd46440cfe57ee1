#pragma once

#include "platform/IUpdateInstaller.h"

#include <QMetaObject>

#include <functional>
#include <memory>
#include <string>

class QObject;

namespace tolvin {
class AppUpdater;
class AutoCorrectionManager;
class AutoReplacementCoordinator;
class DictionaryManager;
class DictionarySyncService;
class ExclusionService;
class HotkeyDefinitions;
class HotkeyManager;
class IAppIconProvider;
class IAudioCapture;
class IAutoStartManager;
class IProcessEnumerator;
class PromptHotkeyStorage;
class PromptManager;
class SingleInstanceGuard;
class SoundPlayer;
struct CachedSettings;
namespace speech {
class SpeechCoordinator;
class SpeechEngineDeliveryManager;
} // namespace speech
namespace ui {
class IHistoryAudio;
class IHistoryStore;
class IUpdateControl;
class SettingsWindow;
class TrayIcon;
} // namespace ui
} // namespace tolvin

namespace tolvin::app {

// What the user-interface shell is built over; every field after the references may be left
// out. Every pointer may be null: what it serves is then left out (the window's page without
// its service, the reaction without its step).
struct UiShellDeps
{
    ExclusionService& exclusions;
    DictionaryManager& dictionary;
    HotkeyManager& hotkeys;
    SingleInstanceGuard& instanceGuard;
    // The platform bundle's process list and auto-start, for the pages.
    IProcessEnumerator* processEnumerator = nullptr;
    IAutoStartManager* autoStart = nullptr;
    // The menu whose switches and commands the shell answers, where the updater and the start
    // talk to the user; the installer the updater takes over.
    ui::TrayIcon* tray = nullptr;
    std::unique_ptr<IUpdateInstaller> updateInstaller{};
    // The voice input page's microphone, dictation and speech history. When the settings
    // window is made the tray's recent dictations read the same history.
    IAudioCapture* audioCapture = nullptr;
    speech::SpeechCoordinator* speechCoordinator = nullptr;
    ui::IHistoryStore* speechHistory = nullptr;
    ui::IHistoryAudio* speechHistoryAudio = nullptr;
    // The pages' prompt library, dictionary synchronisation and speech-engine delivery.
    PromptManager* prompts = nullptr;
    DictionarySyncService* dictionarySync = nullptr;
    speech::SpeechEngineDeliveryManager* engineDelivery = nullptr;
    // The running services a settings change reaches.
    std::shared_ptr<CachedSettings> cachedSettings{};
    std::shared_ptr<AutoCorrectionManager> autoCorrection{};
    std::shared_ptr<AutoReplacementCoordinator> autoReplacement{};
    std::shared_ptr<HotkeyDefinitions> hotkeyDefinitions{};
    std::shared_ptr<PromptHotkeyStorage> promptHotkeys{};
    SoundPlayer* soundPlayer = nullptr;
    // Loads or unloads the speech engine after the speech switch changed; may be empty.
    std::function<void()> applySpeechEnabledSetting{};
};

// The user-interface shell: the self-updater, the settings window (made the first time it is
// needed), the answers to the tray menu and the propagation of settings changes to the running
// services. GUI thread only.
class UiShell
{
public:
    explicit UiShell(UiShellDeps deps);
    // Shuts the updater down, detaches the single-instance guard and takes the history back
    // from the tray.
    ~UiShell();
    UiShell(const UiShell&) = delete;
    UiShell& operator=(const UiShell&) = delete;

    // Creates the window on first use, then shows, raises and activates it.
    void showSettings();
    // The settings window, made on the first call.
    ui::SettingsWindow* ensureSettingsWindow();
    ui::SettingsWindow* settingsWindow() const { return m_settingsWindow.get(); }
    // A second start of the program ("activate") brings the settings window up.
    void attachToInstanceGuard();
    // The self-updater: the feed of the channel "betaChannelEnabled" chooses, the build's
    // verification key, the platform's installer.
    AppUpdater* updater() const { return m_updater.get(); }

private:
    void connectFocusTracking();
    void connectTray();
    // After a tray switch: the snapshot, the switch's own step, then the open window's pages.
    void afterTraySwitch(const std::function<void()>& ownStep);
    // After the settings window saved: every service that reads the settings, in a fixed order.
    void applySettingsChange();

    UiShellDeps m_deps;
    // Receiver of the shell's connections to longer-lived senders: they end with the shell.
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<AppUpdater> m_updater;
    std::unique_ptr<ui::IUpdateControl> m_updateControl;
    std::unique_ptr<IAppIconProvider> m_iconProvider;
    std::unique_ptr<ui::SettingsWindow> m_settingsWindow;
    std::string m_stableFeedUrl;
    std::string m_betaFeedUrl;
    bool m_trayHasHistory = false;
};

// Builds the shell: the single-instance guard's "activate" brings the settings window up;
// "app/firstRunComplete" is written on the first start; every start shows the tray's start
// balloon and, unless hidden, the settings window.
std::unique_ptr<UiShell> buildUiShell(UiShellDeps deps, bool startHidden);

} // namespace tolvin::app
