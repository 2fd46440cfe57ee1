#pragma once

#include "ui/SettingsWindow.h"

#include "ui/HistoryRecord.h"
#include "ui/pages/GeneralSettingsTab.h"

namespace tolvin::ui {

// The settings window with its pages: each page is made from the window's services the first
// time its section is shown.
class PagedSettingsWindow : public SettingsWindow
{
    Q_OBJECT
public:
    using SettingsWindow::SettingsWindow;

    enum Page {
        VoiceInputPage = 0,
        GeneralPage = 1,
        ExclusionPage = 2,
        PromptPage = 3,
        DictionaryPage = 4,
        SymbolReplacementPage = 5,
    };

    // The speech history the voice input page shows and plays; set before the page is made.
    // Without a store the page has no history list.
    void setSpeechHistory(IHistoryStore* store, IHistoryAudio* audio)
    {
        m_historyStore = store;
        m_historyAudio = audio;
    }

    // The self-updater as the general page drives it; set before the page is made.
    void setUpdateControl(IUpdateControl* updates) { m_updates = updates; }
    // Writes edits still waiting on the pages (the dictionary's delayed save), as before an
    // update installs and the program ends without its shut-down.
    void flushPendingEdits();

protected:
    QWidget* createPage(int index) override;
    // The synchronisation runs on the service's own thread; when it ends, the dictionary page
    // (if it exists by then) writes its pending edits and shows the merged list.
    void startDictionarySync() override;

private:
    IUpdateControl* m_updates = nullptr;
    IHistoryStore* m_historyStore = nullptr;
    IHistoryAudio* m_historyAudio = nullptr;
};

} // namespace tolvin::ui
