/*
 * Ties the updater, the tray menu, the settings window and the running services together. Tray
 * switches go through afterTraySwitch, which refreshes the settings snapshot before the switch's
 * own step and an open window's pages; changes saved in the window go through applySettingsChange,
 * which reloads the services and then the menu. The window is built lazily by
 * ensureSettingsWindow, whichever of the tray, the instance guard or the start asks first.
 * Callbacks capture the shell itself, so the destructor cuts those held by longer-lived objects
 * before any member is released.
 */
#include "app/UiShell.h"

#include "core/CachedSettings.h"
#include "core/SingleInstanceGuard.h"
#include "core/SoundPlayer.h"
#include "app/ServiceEndpoints.h"
#include "cloud/PromptManager.h"
#include "dictionary/AutoReplacementCoordinator.h"
#include "dictionary/SymbolReplacementStore.h"
#include "input/HotkeyDefinitions.h"
#include "input/PromptHotkeyStorage.h"
#include "platform/IAppIconProvider.h"
#include "platform/IUpdateInstaller.h"
#include "platform/windows/WinAppIconProvider.h"
#include "spell/AutoCorrectionManager.h"
#include "ui/TrayIcon.h"
#include "ui/TrayServices.h"
#include "ui/pages/PagedSettingsWindow.h"
#include "update/AppUpdater.h"

#include <QApplication>
#include <QSettings>

namespace tolvin::app {

namespace {

// Only the presence of this key is tested, so any stored value, even false, marks the first start
// as done.
const char* const kFirstRunKey = "app/firstRunComplete";
const char* const kBetaChannelKey = "betaChannelEnabled";

// The updater as the general page drives it: the channel's feed and a check the user asked for.
class UpdaterControl final : public ui::IUpdateControl
{
public:
    // Keeps a plain reference, so the updater must outlive this object; the shell declares its
    // updater before the control, which releases them in the right order.
    explicit UpdaterControl(AppUpdater& updater) : m_updater(updater) {}
    void setFeedUrl(const std::string& url) override { m_updater.setFeedUrl(url); }
    void checkForUpdates() override { m_updater.checkForUpdates(true); }

private:
    AppUpdater& m_updater;
};

} // namespace

// The dependencies are moved into m_deps first, so the body must read m_deps and not the emptied
// parameter. The updater has to exist before its control and before the connections that use it as
// sender.
UiShell::UiShell(UiShellDeps deps)
    : m_deps(std::move(deps)), m_context(std::make_unique<QObject>()),
      m_stableFeedUrl(stableUpdateFeedUrl()), m_betaFeedUrl(betaUpdateFeedUrl())
{
    AppUpdaterConfig config;
    // A missing key reads as false, so a fresh installation follows the stable feed.
    config.appcastUrl = QSettings().value(QLatin1String(kBetaChannelKey), false).toBool()
                            ? m_betaFeedUrl
                            : m_stableFeedUrl;
    config.publicKey = updatePublicKey(); // a build constant, never a user setting
    config.currentBuild = TOLVIN_BUILD_NUMBER;
    // Ownership of the installer passes to the updater here; m_deps.updateInstaller is null from
    // now on.
    m_updater = std::make_unique<AppUpdater>(config, std::move(m_deps.updateInstaller));
    m_updateControl = std::make_unique<UpdaterControl>(*m_updater);
    SingleInstanceGuard* guard = &m_deps.instanceGuard;
    // The install ends the process without its shut-down: edits still waiting are written
    // first, and the single-instance server is closed before the installer starts.
    QObject::connect(
        m_updater.get(), &AppUpdater::aboutToInstallUpdate, m_updater.get(),
        [this, guard] {
            // The downcast holds because ensureSettingsWindow is the only place that fills
            // m_settingsWindow, and it makes a PagedSettingsWindow. If the window was never opened
            // the pointer is null and there are no edits to flush.
            if (auto* window = static_cast<ui::PagedSettingsWindow*>(m_settingsWindow.get()))
                window->flushPendingEdits();
            guard->close();
        },
        Qt::DirectConnection);
    // The tray is the receiver of both connections, so they end when either the tray or the
    // updater is destroyed.
    if (ui::TrayIcon* tray = m_deps.tray) {
        // The error's own text means nothing to the user: the balloon is always the same.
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
    m_iconProvider = makeWinAppIconProvider();
    connectFocusTracking();
    connectTray();
}

// Cuts the ways back into the shell while its members still exist. Members then go in reverse
// order of declaration: the settings window first, and only afterwards the icon provider, update
// control and updater it was given as plain pointers.
UiShell::~UiShell()
{
    // The connections to the application object and the tray end here, before the members go.
    m_context.reset();
    if (m_updater)
        m_updater->shutdown();
    // The stored callback captures this; an empty one keeps a later second start from calling into
    // a destroyed shell.
    m_deps.instanceGuard.setActivationCallback({});
    // The flag is set only after a non-null tray received the store, so the tray needs no null
    // check here.
    if (m_trayHasHistory)
        m_deps.tray->setSpeechHistoryStore(nullptr);
    // The window goes with the shell: it cannot hold the focus any longer.
    if (m_deps.cachedSettings)
        m_deps.cachedSettings->settingsWindowFocused.store(false);
}

void UiShell::connectFocusTracking()
{
    // A plain pointer is enough for the lambda: m_deps keeps the snapshot alive, and the
    // connection ends with m_context before m_deps is released.
    CachedSettings* cached = m_deps.cachedSettings.get();
    if (!cached)
        return;
    // The input thread asks whether the user types into this program's own settings window;
    // a dialog of the window is a top-level window of its own and counts as elsewhere.
    QObject::connect(
        qApp, &QApplication::focusChanged, m_context.get(),
        [this, cached](QWidget*, QWidget* now) {
            // window() climbs to the top-level ancestor, so a text field deep inside a page
            // matches. When the focus leaves the application, now is null and the result is false.
            const bool focused = m_settingsWindow && now && now->window() == m_settingsWindow.get();
            cached->settingsWindowFocused.store(focused);
        },
        Qt::DirectConnection);
}

void UiShell::connectTray()
{
    ui::TrayIcon* tray = m_deps.tray;
    if (!tray)
        return;
    QObject* context = m_context.get();
    // The switches are answered after the menu's own handling has returned.
    for (auto signal :
         {&ui::TrayIcon::autoReplacementToggled, &ui::TrayIcon::listContinuationToggled,
          &ui::TrayIcon::smartLearningToggled, &ui::TrayIcon::sentencePunctuationToggled}) {
        // These four switches need no step of their own, so an empty function is passed and only
        // the snapshot and the pages are refreshed. A call still queued when m_context is
        // destroyed is dropped.
        QObject::connect(
            tray, signal, context, [this](bool) { afterTraySwitch({}); }, Qt::QueuedConnection);
    }
    QObject::connect(
        tray, &ui::TrayIcon::soundsToggled, context,
        [this](bool) {
            afterTraySwitch([this] {
                if (m_deps.soundPlayer)
                    m_deps.soundPlayer->loadEnabledSetting();
            });
        },
        Qt::QueuedConnection);
    QObject::connect(
        tray, &ui::TrayIcon::speechRecognitionToggled, context,
        [this](bool) {
            afterTraySwitch([this] {
                if (m_deps.applySpeechEnabledSetting)
                    m_deps.applySpeechEnabledSetting();
            });
        },
        Qt::QueuedConnection);
    // The open window's general, dictionary and voice input pages show the spell-check switch.
    QObject::connect(tray, &ui::TrayIcon::spellCheckToggled, context, [this](bool) {
        afterTraySwitch([this] {
            if (m_deps.autoCorrection)
                m_deps.autoCorrection->applySpellCheckSetting();
        });
    });

    QObject::connect(
        tray, &ui::TrayIcon::settingsRequested, context, [this] { showSettings(); },
        Qt::DirectConnection);
    QObject::connect(
        tray, &ui::TrayIcon::openSpeechHistorySettingsRequested, context,
        [this] {
            // The history page is selected before the window is shown, so it does not appear on
            // another page first.
            ui::SettingsWindow* window = ensureSettingsWindow();
            window->showSpeechHistory();
            window->showAndActivate();
        },
        Qt::DirectConnection);
    QObject::connect(tray, &ui::TrayIcon::quitRequested, qApp, &QCoreApplication::quit,
                     Qt::DirectConnection);
}

// The snapshot is reloaded first, so whatever ownStep reads from it already reflects the switch.
// An empty ownStep is allowed.
void UiShell::afterTraySwitch(const std::function<void()>& ownStep)
{
    if (m_deps.cachedSettings)
        CachedSettings::reload(*m_deps.cachedSettings);
    if (ownStep)
        ownStep();
    // A window that was never made, or is hidden, is left as it is.
    if (m_settingsWindow && m_settingsWindow->isVisible())
        m_settingsWindow->reloadTabs();
}

// The order matters for the prompts: the library is loaded before the prompt hotkeys are rebuilt
// from it. The tray menu comes last, once the services have taken over the new settings.
void UiShell::applySettingsChange()
{
    // The pages are not reloaded here: a page that reloads may report a change again.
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

void UiShell::attachToInstanceGuard()
{
    m_deps.instanceGuard.setActivationCallback([this] { showSettings(); });
}

// The window is prepared in a local pointer and stored only when fully wired, so an exception on
// the way leaves m_settingsWindow null and the next call starts afresh.
ui::SettingsWindow* UiShell::ensureSettingsWindow()
{
    if (m_settingsWindow)
        return m_settingsWindow.get();
    auto window = std::make_unique<ui::PagedSettingsWindow>(
        m_deps.processEnumerator, m_deps.autoStart, m_iconProvider.get(), m_deps.prompts,
        m_deps.exclusions, m_deps.dictionary, m_deps.dictionarySync, m_deps.hotkeys,
        m_updater.get(), m_deps.engineDelivery, m_deps.audioCapture, m_deps.speechCoordinator);
    window->setSpeechHistory(m_deps.speechHistory, m_deps.speechHistoryAudio);
    window->setUpdateControl(m_updateControl.get());
    window->setUpdateFeedUrls(m_stableFeedUrl, m_betaFeedUrl);
    // The tray's recent dictations read the history the window shows.
    if (m_deps.tray) {
        // The cast gives null both for a missing history and for a store that does not implement
        // ISpeechHistorySource; the tray then keeps whatever source it had.
        if (const auto* source =
                dynamic_cast<const ui::ISpeechHistorySource*>(m_deps.speechHistory)) {
            m_deps.tray->setSpeechHistoryStore(source);
            m_trayHasHistory = true;
        }
    }
    // Queued, so the services reload only after the page that reported the change has returned.
    // With the window as receiver, pending calls disappear together with it.
    QObject::connect(
        window.get(), &ui::SettingsWindow::settingsChanged, window.get(),
        [this] { applySettingsChange(); }, Qt::QueuedConnection);
    m_settingsWindow = std::move(window);
    return m_settingsWindow.get();
}

void UiShell::showSettings()
{
    ensureSettingsWindow()->showAndActivate();
}

// The first start changes nothing but the stored key: with startHidden true the window stays
// closed even then, and the balloon is shown either way.
std::unique_ptr<UiShell> buildUiShell(UiShellDeps deps, bool startHidden)
{
    const bool firstRun = !QSettings().contains(QLatin1String(kFirstRunKey));
    // Taken before deps is moved into the shell, since the balloon below still needs it.
    ui::TrayIcon* tray = deps.tray;
    auto shell = std::make_unique<UiShell>(std::move(deps));
    shell->attachToInstanceGuard();
    if (firstRun)
        QSettings().setValue(QLatin1String(kFirstRunKey), true);
    if (tray) {
        tray->showMessage(
            QStringLiteral("Tolvin"),
            QStringLiteral("Tolvin работает в фоне. Нажмите на иконку в трее, чтобы открыть "
                           "настройки."),
            QSystemTrayIcon::Information);
    }
    if (!startHidden)
        shell->showSettings();
    return shell;
}

} // namespace tolvin::app
