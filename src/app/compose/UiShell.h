#pragma once

#include "platform/IUpdateInstaller.h"

#include <functional>
#include <memory>

namespace tolvin {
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
    // Runs on the GUI thread after every settingsChanged of the settings window.
    std::function<void()> reloadSettings;
    // The platform bundle's process list and auto-start (may be null), for the pages.
    IProcessEnumerator* processEnumerator = nullptr;
    IAutoStartManager* autoStart = nullptr;
    // Where the updater reports to the user (may be null) and the installer it takes over.
    ui::TrayIcon* tray = nullptr;
    std::unique_ptr<IUpdateInstaller> updateInstaller;
    // The voice input page's microphone, dictation and speech history (each may be null).
    IAudioCapture* audioCapture = nullptr;
    speech::SpeechCoordinator* speechCoordinator = nullptr;
    ui::IHistoryStore* speechHistory = nullptr;
    ui::IHistoryAudio* speechHistoryAudio = nullptr;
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
