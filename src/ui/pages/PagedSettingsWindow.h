#pragma once

#include "ui/SettingsWindow.h"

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

protected:
    QWidget* createPage(int index) override;
};

} // namespace tolvin::ui
