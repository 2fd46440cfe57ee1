#pragma once

#include "speech/dictation/SpeechCoordinator.h"
#include "ui/HistoryRecord.h"

#include <QSet>
#include <QString>
#include <QWidget>

#include <vector>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QProgressBar;
class QSettings;
class QPushButton;
class QSlider;
class QTimer;
class QVBoxLayout;

namespace tolvin {
class HotkeyManager;
class IAudioCapture;
namespace speech {
class SpeechEngineDeliveryManager;
}
} // namespace tolvin

namespace tolvin::ui {

class FluentCard;
class FluentComboBox;
class SegmentedControl;
class SettingRow;
class SpeechHistoryPanelWidget;

// One built-in voice command of the editor: its id, default trigger phrases and symbol.
struct BuiltinVoiceCommand
{
    const char* id;
    const char* trigger;
    const char* symbol;
};

// The built-in commands in the editor's order.
const std::vector<BuiltinVoiceCommand>& builtinVoiceCommands();

// The dictation page: the speech history, the text post-processing switches with the voice
// commands editor, and the microphone with its level preview and the speech hotkey. Every change
// is written 100 ms after the last one; the voice commands go to the speech coordinator at once.
class SpeechRecognitionTab : public QWidget
{
    Q_OBJECT

public:
    struct CommandRow
    {
        QLineEdit* triggerEdit = nullptr;
        QLineEdit* symbolEdit = nullptr;
        QAbstractButton* enableSwitch = nullptr;
        QWidget* rowWidget = nullptr;
        bool builtin = false;
        QString id;
    };

    // `delivery`, `historyStore`, `historyAudio`, `coordinator` and `audioCapture` may be null:
    // no engine status card, no history list, no playback, no level preview and no device list
    // respectively.
    SpeechRecognitionTab(speech::SpeechEngineDeliveryManager* delivery,
                         HotkeyManager& hotkeyManager, IHistoryStore* historyStore,
                         IHistoryAudio* historyAudio, speech::SpeechCoordinator* coordinator,
                         IAudioCapture* audioCapture, QWidget* parent = nullptr);
    ~SpeechRecognitionTab() override;

    Q_INVOKABLE void loadSettings();
    Q_INVOKABLE void showHistorySection();
    void switchSection(int index);
    void startLevelPreview();
    void stopLevelPreview();
    void rebuildVoiceCommandRows();
    void addCustomCommand();
    void removeCommandRow(QWidget* row);
    void restoreBuiltinCommands();

    // Read access for the settings window's callers and the tests.
    int currentSection() const { return m_currentSection; }
    bool previewActive() const { return m_previewActive; }
    const std::vector<CommandRow>& commandRows() const { return m_commandRows; }
    const QSet<QString>& deletedBuiltinIds() const { return m_deletedBuiltinIds; }
    QPushButton* sectionButton(int index) const { return m_sectionButtons[index]; }
    QPushButton* addButton() const { return m_addButton; }
    QPushButton* restoreButton() const { return m_restoreButton; }
    FluentCard* actionCard() const { return m_actionCard; }
    SettingRow* voiceCommandsRow() const { return m_voiceCommandsRow; }
    SettingRow* numbersRow() const { return m_numbersRow; }
    SettingRow* transliterationRow() const { return m_transliterationRow; }
    SettingRow* hotkeyRow() const { return m_hotkeyRow; }
    SegmentedControl* modeControl() const { return m_modeControl; }
    FluentComboBox* microphoneCombo() const { return m_microphoneCombo; }
    QSlider* sensitivitySlider() const { return m_sensitivitySlider; }
    QProgressBar* levelBar() const { return m_levelBar; }
    QString levelColour() const { return m_levelColour; }
    SpeechHistoryPanelWidget* historyPanel() const { return m_historyPanel; }
    QWidget* section(int index) const { return m_sections[index]; }
    QLabel* errorLine() const { return m_errorLine; }
    QTimer* deviceRefreshTimer() const { return m_deviceRefreshTimer; }

    // Line breaks and runs of spaces become single spaces; the ends are trimmed.
    static QString normalizeDeviceName(const QString& name);

Q_SIGNALS:
    void settingsChanged();

public Q_SLOTS:
    void saveSettings();
    void saveSettingsNow();
    void refreshDevices();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setupUi();
    void buildPostProcessingSection(QVBoxLayout* layout);
    void buildVoiceCommandsSection(QVBoxLayout* layout);
    void buildAudioSection(QVBoxLayout* layout);
    QWidget* addCommandRow(const QString& trigger, const QString& symbol, bool enabled,
                           bool builtin, const QString& id);
    void addStoredCommandRows(const QSet<QString>& shownEnabled);
    void onCoordinatorPhaseChanged(speech::SpeechCoordinatorPhase phase);
    void onLevelChanged(float level);
    void saveVoiceCommands(QSettings& settings);
    void updateRestoreRow();

    std::vector<CommandRow> m_commandRows;
    QVBoxLayout* m_rowsLayout = nullptr;
    QWidget* m_rowsContainer = nullptr;
    QSet<QString> m_deletedBuiltinIds;
    QPushButton* m_restoreButton = nullptr;
    QPushButton* m_addButton = nullptr;
    FluentCard* m_actionCard = nullptr;
    speech::SpeechEngineDeliveryManager* m_delivery;
    HotkeyManager& m_hotkeyManager;
    IHistoryStore* m_historyStore;
    IHistoryAudio* m_historyAudio;
    speech::SpeechCoordinator* m_coordinator;
    IAudioCapture* m_audioCapture;
    SettingRow* m_voiceCommandsRow = nullptr;
    SettingRow* m_numbersRow = nullptr;
    SettingRow* m_transliterationRow = nullptr;
    SettingRow* m_hotkeyRow = nullptr;
    SegmentedControl* m_modeControl = nullptr;
    FluentComboBox* m_microphoneCombo = nullptr;
    QSlider* m_sensitivitySlider = nullptr;
    QProgressBar* m_levelBar = nullptr;
    SpeechHistoryPanelWidget* m_historyPanel = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    QWidget* m_sections[3] = {};
    int m_sectionInsertIndex = 1;
    int m_currentSection = -1;
    QPushButton* m_sectionButtons[3] = {};
    QTimer* m_saveTimer = nullptr;
    QTimer* m_deviceRefreshTimer = nullptr;
    QLabel* m_errorLine = nullptr;
    bool m_previewActive = false;
    // The user picked a microphone in the combo since the last save.
    bool m_deviceChosen = false;
    QString m_levelColour = QStringLiteral("#22c55e");
};

} // namespace tolvin::ui
