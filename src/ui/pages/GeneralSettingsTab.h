#pragma once

#include <QWidget>

#include <string>

class QButtonGroup;
class QLabel;
class QSpinBox;

namespace tolvin {
class HotkeyManager;
class IAutoStartManager;
} // namespace tolvin

namespace tolvin::ui {

class FluentCard;
class SettingRow;
class WarningBanner;

// What the General page asks of the self-updater.
class IUpdateControl
{
public:
    virtual ~IUpdateControl() = default;
    virtual void setFeedUrl(const std::string& url) = 0;
    // A check the user asked for; the updater shows its outcome.
    virtual void checkForUpdates() = 0;
};

// The page "Общие": typing feature switches, spell-correction limits, the three main hotkeys,
// start at log-on, the version with an update check and a hidden update-channel switch. Every
// change is written at once and announced with settingsChanged().
class GeneralSettingsTab : public QWidget
{
    Q_OBJECT
public:
    GeneralSettingsTab(IAutoStartManager* autoStart, HotkeyManager& hotkeys,
                       IUpdateControl* updater, QWidget* parent = nullptr);
    ~GeneralSettingsTab() override;

    Q_INVOKABLE void reload();
    Q_INVOKABLE void setUpdateFeedUrls(std::string stableFeedUrl, std::string betaFeedUrl);
    Q_INVOKABLE void hideUpdateChannelCard();

    SettingRow* row(const char* key) const;
    QSpinBox* minWordLengthBox() const { return m_minLength; }
    QButtonGroup* sensitivityGroup() const { return m_sensitivity; }
    QLabel* errorLine() const { return m_error; }
    FluentCard* updateChannelCard() const { return m_channelCard; }
    FluentCard* spellCard() const { return m_spellCard; }
    SettingRow* minLengthRow() const { return m_minLengthRow; }
    SettingRow* sensitivityRow() const { return m_sensitivityRow; }

Q_SIGNALS:
    void settingsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupUi();
    void loadSettings();
    void saveSettings();
    void saveAndAnnounce();
    void onBetaChannelToggled(bool checked);
    void onCheckUpdatesClicked();
    void toggleUpdateChannelCard();

    SettingRow* m_autoReplacement = nullptr;
    SettingRow* m_stickyShift = nullptr;
    SettingRow* m_launchAtLogin = nullptr;
    SettingRow* m_sounds = nullptr;
    SettingRow* m_listContinuation = nullptr;
    SettingRow* m_translation = nullptr;
    SettingRow* m_sentenceCaps = nullptr;
    SettingRow* m_voiceInput = nullptr;
    SettingRow* m_caseHotkey = nullptr;
    SettingRow* m_layoutHotkey = nullptr;
    SettingRow* m_translationHotkey = nullptr;
    SettingRow* m_updateCheck = nullptr;
    FluentCard* m_channelCard = nullptr;
    SettingRow* m_betaRow = nullptr;
    bool m_ctrlShiftLatch = false;
    WarningBanner* m_listBanner = nullptr;
    FluentCard* m_generalCard = nullptr;
    FluentCard* m_spellCard = nullptr;
    SettingRow* m_autoCorrection = nullptr;
    SettingRow* m_minLengthRow = nullptr;
    QSpinBox* m_minLength = nullptr;
    SettingRow* m_sensitivityRow = nullptr;
    QButtonGroup* m_sensitivity = nullptr;
    std::string m_stableFeedUrl;
    std::string m_betaFeedUrl;
    IAutoStartManager* m_autoStart;
    bool m_appliedLaunchAtLogin = false;
    HotkeyManager& m_hotkeys;
    IUpdateControl* m_updater;
    QLabel* m_error = nullptr;
};

} // namespace tolvin::ui
