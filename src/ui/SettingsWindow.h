#pragma once

#include <QMainWindow>
#include <QString>

#include <array>
#include <string>

class QStackedWidget;

namespace tolvin {
class AppUpdater;
class DictionaryManager;
class DictionarySyncService;
class ExclusionService;
class HotkeyManager;
class IAppIconProvider;
class IAudioCapture;
class IAutoStartManager;
class IProcessEnumerator;
class PromptManager;
namespace speech {
class SpeechCoordinator;
class SpeechEngineDeliveryManager;
} // namespace speech
} // namespace tolvin

namespace tolvin::ui {

class FluentSidebar;

// The program's one main window: a fixed 750 x 480 frame with the navigation sidebar on the
// left and the stack of settings pages on the right. Each page is made the first time it is
// shown; until then the stack holds an empty placeholder. Closing only hides the window.
class SettingsWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int kPageCount = 6;

    // Services that the pages use; only the three references are required.
    SettingsWindow(IProcessEnumerator* processEnumerator, IAutoStartManager* autoStart,
                   IAppIconProvider* iconProvider, PromptManager* prompts,
                   ExclusionService& exclusions, DictionaryManager& dictionary,
                   DictionarySyncService* dictionarySync, HotkeyManager& hotkeys,
                   AppUpdater* updater, speech::SpeechEngineDeliveryManager* delivery,
                   IAudioCapture* audioCapture, speech::SpeechCoordinator* speechCoordinator,
                   QWidget* parent = nullptr);
    ~SettingsWindow() override;

    void showAndActivate();
    void showSpeechHistory();
    void showPage(int index);
    void reloadTabs();
    void setUpdateFeedUrls(const std::string& stableFeedUrl, const std::string& betaFeedUrl);

    FluentSidebar* sidebar() const { return m_sidebar; }
    QStackedWidget* pageStack() const { return m_stack; }
    // The page at `index`, or null while it is still a placeholder.
    QWidget* page(int index) const;

Q_SIGNALS:
    void settingsChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    // Makes the page of `index`; null for an index that has no page. Every page has a
    // settingsChanged() signal.
    virtual QWidget* createPage(int index);
    // Starts a background synchronisation of the user dictionary; each showAndActivate calls
    // it after the window is up. The frame alone has nothing to synchronise.
    virtual void startDictionarySync();

    // The services handed to the constructor, for the pages a subclass makes.
    IProcessEnumerator* m_processEnumerator;
    IAutoStartManager* m_autoStart;
    IAppIconProvider* m_iconProvider;
    PromptManager* m_prompts;
    ExclusionService& m_exclusions;
    DictionaryManager& m_dictionary;
    DictionarySyncService* m_dictionarySync;
    HotkeyManager& m_hotkeys;
    AppUpdater* m_updater;
    speech::SpeechEngineDeliveryManager* m_delivery;
    IAudioCapture* m_audioCapture;
    speech::SpeechCoordinator* m_speechCoordinator;

private:
    void ensurePageCreated(int index);
    void reloadExistingPages();

    FluentSidebar* m_sidebar;
    QStackedWidget* m_stack;
    std::array<QWidget*, kPageCount> m_pages{};
    std::string m_stableFeedUrl;
    std::string m_betaFeedUrl;
};

} // namespace tolvin::ui
