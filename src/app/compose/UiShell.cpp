/*
 * Builds the updater at once and the settings window on demand, and carries changes saved in that
 * window to the running services. The constructor picks the update feed and routes updater results
 * to the tray; showSettings creates and wires the window on its first call and afterwards only
 * brings it forward. The window's change signal leads to applyChangedSettings, which skips each
 * service that was not supplied. The instance guard holds a callback into the shell from
 * attachToInstanceGuard until the destructor clears it.
 */
#include "app/compose/UiShell.h"

#include "app/CachedSettings.h"
#include "app/SingleInstanceGuard.h"
#include "app/SoundPlayer.h"
#include "cloud/PromptManager.h"
#include "dictionary/AutoReplacementCoordinator.h"
#include "dictionary/SymbolReplacementStore.h"
#include "input/HotkeyDefinitions.h"
#include "input/PromptHotkeyStorage.h"
#include "spell/AutoCorrectionManager.h"
#include "app/compose/ServiceEndpoints.h"
#include "platform/IAppIconProvider.h"
#include "platform/IUpdateInstaller.h"
#include "platform/windows/WinAppIconProvider.h"
#include "ui/TrayIcon.h"
#include "ui/pages/PagedSettingsWindow.h"
#include "update/AppUpdater.h"

#include <QSettings>

namespace tolvin::app {

namespace {

// The updater as the general page drives it: the channel's feed and a check the user asked for.
class UpdaterControl final : public ui::IUpdateControl
{
public:
    // Forwards to an updater it does not own.
    explicit UpdaterControl(AppUpdater& updater) : m_updater(updater) {}
    void setFeedUrl(const std::string& url) override { m_updater.setFeedUrl(url); }
    void checkForUpdates() override { m_updater.checkForUpdates(true); }

private:
    AppUpdater& m_updater;
};

} // namespace

UiShell::UiShell(UiShellDeps deps)
    : m_deps(std::move(deps)), m_iconProvider(makeWinAppIconProvider())
{
    AppUpdaterConfig config;
    // The channel is read once, at construction; a later switch reaches the updater through
    // setFeedUrl on the update control.
    config.appcastUrl = QSettings().value(QStringLiteral("betaChannelEnabled"), false).toBool()
                            ? betaUpdateFeedUrl()
                            : stableUpdateFeedUrl();
    config.publicKey = updatePublicKey(); // a build constant, never a user setting
    config.currentBuild = TOLVIN_BUILD_NUMBER;
    // The installer moves into the updater, which leaves the pointer in m_deps null.
    m_updater = std::make_unique<AppUpdater>(config, std::move(m_deps.updateInstaller));
    m_updateControl = std::make_unique<UpdaterControl>(*m_updater);
    SingleInstanceGuard* guard = &m_deps.instanceGuard;
    // The install ends the process without its shut-down: edits still waiting are written first.
    QObject::connect(m_updater.get(), &AppUpdater::aboutToInstallUpdate, m_updater.get(),
                     [this, guard] {
                         // Null until showSettings has run once; there is nothing to flush then.
                         // The downcast relies on showSettings storing no other window type.
                         if (auto* window =
                                 static_cast<ui::PagedSettingsWindow*>(m_settingsWindow.get()))
                             window->flushPendingEdits();
                         // Closed after the edits are written, so that the program being installed
                         // does not meet this instance's server.
                         guard->close();
                     });
    if (ui::TrayIcon* tray = m_deps.tray) {
        // The error text is ignored on purpose, and the same balloon appears for every failure.
        QObject::connect(m_updater.get(), &AppUpdater::updateError, tray, [tray](const QString&) {
            tray->showMessage(QStringLiteral("Tolvin"),
                              QStringLiteral("Не удалось проверить обновления. Проверьте "
                                             "подключение к интернету и попробуйте позже."),
                              QSystemTrayIcon::Warning);
        });
        QObject::connect(m_updater.get(), &AppUpdater::noUpdatesAvailable, tray, [tray] {
            tray->showMessage(QStringLiteral("Tolvin"),
                              QStringLiteral("Вы используете последнюю версию."),
                              QSystemTrayIcon::Information);
        });
    }
}

UiShell::~UiShell()
{
    if (m_updater)
        m_updater->shutdown();
    // The callback captures this and the guard is only borrowed, so it must not keep the callback
    // beyond the shell.
    m_deps.instanceGuard.setActivationCallback({});
}

void UiShell::attachToInstanceGuard()
{
    m_deps.instanceGuard.setActivationCallback([this] { showSettings(); });
}

// Later calls skip the block, so the window keeps its state and the change signal is connected
// exactly once; a second connection would apply each change twice.
void UiShell::showSettings()
{
    if (!m_settingsWindow) {
        m_settingsWindow = std::make_unique<ui::PagedSettingsWindow>(
            m_deps.processEnumerator, m_deps.autoStart, m_iconProvider.get(), m_deps.prompts,
            m_deps.exclusions, m_deps.dictionary, m_deps.dictionarySync, m_deps.hotkeys,
            m_updater.get(), m_deps.engineDelivery,
            m_deps.audioCapture, m_deps.speechCoordinator);
        auto* paged = static_cast<ui::PagedSettingsWindow*>(m_settingsWindow.get());
        paged->setSpeechHistory(m_deps.speechHistory, m_deps.speechHistoryAudio);
        paged->setUpdateControl(m_updateControl.get());
        paged->setUpdateFeedUrls(stableUpdateFeedUrl(), betaUpdateFeedUrl());
        // The queued call lets the reporting page finish before the services reload.
        QObject::connect(m_settingsWindow.get(), &ui::SettingsWindow::settingsChanged,
                         m_settingsWindow.get(), [this] { applyChangedSettings(); },
                         Qt::QueuedConnection);
    }
    m_settingsWindow->showAndActivate();
}

// Prompts are loaded before the prompt hotkeys are rebuilt, because the hotkeys come from the
// library. The menu is refreshed last, after the services have been updated.
void UiShell::applyChangedSettings()
{
    if (m_deps.autoReplacement)
        m_deps.autoReplacement->setSymbolReplacements(loadSymbolReplacementMap());
    if (m_deps.hotkeyDefinitions)
        m_deps.hotkeyDefinitions->load();
    if (m_deps.prompts)
        m_deps.prompts->loadPrompts();
    if (m_deps.promptHotkeys)
        m_deps.promptHotkeys->rebuild();
    if (m_deps.cachedSettings)
        CachedSettings::reload(*m_deps.cachedSettings);
    if (m_deps.soundPlayer)
        m_deps.soundPlayer->loadEnabledSetting();
    if (m_deps.autoCorrection)
        m_deps.autoCorrection->applySpellCheckSetting();
    if (m_deps.applySpeechEnabledSetting)
        m_deps.applySpeechEnabledSetting();
    if (m_deps.tray)
        m_deps.tray->refreshMenuState();
}

// The guard is attached before the window is shown, so a second start can already be answered.
// When hidden, the window is not even created until something asks for it.
std::unique_ptr<UiShell> buildUiShell(UiShellDeps deps, bool startHidden)
{
    auto shell = std::make_unique<UiShell>(std::move(deps));
    UiShell* raw = shell.get();
    raw->attachToInstanceGuard();
    if (!startHidden)
        raw->showSettings();
    return shell;
}

} // namespace tolvin::app
