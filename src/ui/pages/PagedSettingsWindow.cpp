/*
 * Builds the settings pages from the services the window holds, and reaches the dictionary page
 * again for two jobs: reloading it after a synchronisation and writing its waiting edits. Both
 * jobs find the page through page(DictionaryPage) and qobject_cast, so they do nothing while that
 * page does not exist.
 */
#include "ui/pages/PagedSettingsWindow.h"

#include "cloud/DictionarySyncService.h"

#include "ui/pages/DictionaryEditorTab.h"
#include "ui/pages/ExclusionListTab.h"
#include "ui/pages/GeneralSettingsTab.h"
#include "ui/pages/PromptLibraryTab.h"
#include "ui/pages/SpeechRecognitionTab.h"
#include "ui/pages/SymbolReplacementTab.h"

#include <QPointer>

namespace tolvin::ui {

QWidget* PagedSettingsWindow::createPage(int index)
{
    switch (index) {
    case VoiceInputPage:
        return new SpeechRecognitionTab(m_delivery, m_hotkeys, m_historyStore, m_historyAudio,
                                        m_speechCoordinator, m_audioCapture);
    case GeneralPage:
        return new GeneralSettingsTab(m_autoStart, m_hotkeys, m_updates);
    case ExclusionPage:
        return new ExclusionListTab(m_exclusions, m_processEnumerator, m_iconProvider);
    case DictionaryPage: return new DictionaryEditorTab(m_dictionary, m_dictionarySync, m_hotkeys);
    // PromptLibraryTab takes the prompt manager by reference, so without one no page can be built.
    case PromptPage: return m_prompts ? new PromptLibraryTab(*m_prompts, m_hotkeys) : nullptr;
    case SymbolReplacementPage: return new SymbolReplacementTab;
    default: return nullptr;
    }
}

void PagedSettingsWindow::startDictionarySync()
{
    if (!m_dictionarySync)
        return;
    // The callback can run after the window is gone. The QPointer is null by then, where a
    // captured this would dangle.
    QPointer<PagedSettingsWindow> window(this);
    m_dictionarySync->syncAsync([window] {
        if (!window)
            return;
        if (auto* dictionary = qobject_cast<DictionaryEditorTab*>(window->page(DictionaryPage)))
            dictionary->reloadContent();
    });
}

void PagedSettingsWindow::flushPendingEdits()
{
    if (auto* dictionary = qobject_cast<DictionaryEditorTab*>(page(DictionaryPage)))
        dictionary->flush();
}

} // namespace tolvin::ui
