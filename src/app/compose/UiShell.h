#pragma once

#include "platform/IUpdateInstaller.h"

#include <functional>
#include <memory>

namespace tolvin {
class AutoCorrectionManager;
class AutoReplacementCoordinator;
class DictionarySyncService;
class HotkeyDefinitions;
class PromptHotkeyStorage;
class PromptManager;
class SoundPlayer;
struct CachedSettings;
class DictionaryManager;
class ExclusionService;
class HotkeyManager;
class IAppIconProvider;
class IAutoStartManager;
class IAudioCapture;
class AppUpdater;
class IProcessEnumerator;
class SingleInstanceGuard;
namespace speech {
class SpeechCoordinator;
class SpeechEngineDeliveryManager;
}
namespace ui {
class IHistoryAudio;
class IUpdateControl;
class IHistoryStore;
class SettingsWindow;
class TrayIcon;
} // namespace ui
} // namespace tolvin

namespace tolvin::app {

// What the user interface shell is built over.
struct UiShellDeps
{
    ExclusionService& exclusions;
    DictionaryManager& dictionary;
    HotkeyManager& hotkeys;
    SingleInstanceGuard& instanceGuard;
    IProcessEnumerator* processEnumerator = nullptr;
    IAutoStartManager* autoStart = nullptr;
    ui::TrayIcon* tray = nullptr;
    std::unique_ptr<IUpdateInstaller> updateInstaller;
    IAudioCapture* audioCapture = nullptr;
    speech::SpeechCoordinator* speechCoordinator = nullptr;
    ui::IHistoryStore* speechHistory = nullptr;
    ui::IHistoryAudio* speechHistoryAudio = nullptr;
    PromptManager* prompts = nullptr;
    DictionarySyncService* dictionarySync = nullptr;
    speech::SpeechEngineDeliveryManager* engineDelivery = nullptr;
    std::shared_ptr<CachedSettings> cachedSettings;
    std::shared_ptr<AutoCorrectionManager> autoCorrection;
    std::shared_ptr<AutoReplacementCoordinator> autoReplacement;
    std::shared_ptr<HotkeyDefinitions> hotkeyDefinitions;
    std::shared_ptr<PromptHotkeyStorage> promptHotkeys;
    SoundPlayer* soundPlayer = nullptr;
    std::function<void()> applySpeechEnabledSetting;
};

// The user interface shell: the settings window, made the first time it is needed.
class UiShell
{
public:
    explicit UiShell(UiShellDeps deps);
    ~UiShell();
    UiShell(const UiShell&) = delete;
    UiShell& operator=(const UiShell&) = delete;

    // Creates the window on first use, then shows, raises and activates it.
    void showSettings();
    ui::SettingsWindow* settingsWindow() const { return m_settingsWindow.get(); }
    // A second start of the program ("activate") brings the settings window up.
    void attachToInstanceGuard();
    // The self-updater: the feed of the channel "betaChannelEnabled" chooses, the build's
    // verification key, the platform's installer.
    AppUpdater* updater() const { return m_updater.get(); }

    // What a change made in the settings window does to the running services.
    void applyChangedSettings();

private:
    UiShellDeps m_deps;
    std::unique_ptr<IAppIconProvider> m_iconProvider;
    std::unique_ptr<ui::SettingsWindow> m_settingsWindow;
    std::unique_ptr<AppUpdater> m_updater;
    std::unique_ptr<ui::IUpdateControl> m_updateControl;
};

// Builds the shell; the single-instance guard's "activate" brings the settings window up, and
// so does the start unless it was hidden.
std::unique_ptr<UiShell> buildUiShell(UiShellDeps deps, bool startHidden);

} // namespace tolvin::app
