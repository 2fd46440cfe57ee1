#include "app/compose/UiShell.h"

#include "app/SingleInstanceGuard.h"
#include "platform/IAppIconProvider.h"
#include "platform/windows/WinAppIconProvider.h"
#include "ui/pages/PagedSettingsWindow.h"

namespace tolvin::app {

UiShell::UiShell(UiShellDeps deps)
    : m_deps(std::move(deps)), m_iconProvider(makeWinAppIconProvider())
{}

UiShell::~UiShell()
{
    m_deps.instanceGuard.setActivationCallback({});
}

void UiShell::attachToInstanceGuard()
{
    m_deps.instanceGuard.setActivationCallback([this] { showSettings(); });
}

void UiShell::showSettings()
{
    if (!m_settingsWindow) {
        m_settingsWindow = std::make_unique<ui::PagedSettingsWindow>(
            m_deps.processEnumerator, m_deps.autoStart, m_iconProvider.get(), nullptr,
            m_deps.exclusions, m_deps.dictionary, nullptr, m_deps.hotkeys, nullptr, nullptr,
            nullptr, nullptr);
        if (m_deps.reloadSettings) {
            QObject::connect(m_settingsWindow.get(), &ui::SettingsWindow::settingsChanged,
                             m_settingsWindow.get(), m_deps.reloadSettings, Qt::QueuedConnection);
        }
    }
    m_settingsWindow->showAndActivate();
}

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
