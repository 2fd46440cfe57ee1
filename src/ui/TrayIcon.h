#pragma once

#include "ui/TrayServices.h"

#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

#include <array>
#include <functional>

class QAction;
class QMenu;

namespace tolvin {
class IClipboard;
class SoundPlayer;
} // namespace tolvin

namespace tolvin::ui {

// The icon in the notification area: the context menu with the feature switches and the
// newest dictations, the busy animation while a request or a dictation runs, the tooltip
// with the current state, and the balloons through which the program talks to the user.
// GUI thread only, except the registry's change callback.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    explicit TrayIcon(IRequestRegistry& requests, QObject* parent = nullptr);
    ~TrayIcon() override;

    void show();
    void setSoundPlayer(SoundPlayer* player) { m_soundPlayer = player; }
    void setClipboard(IClipboard* clipboard) { m_clipboard = clipboard; }
    void setSpeechHistoryStore(const ISpeechHistorySource* store) { m_historyStore = store; }

    void setActivityStatus(const QString& text, bool active);
    void refreshMenuState();
    void showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon);
    void showSpeechHistoryMessage(const QString& title, const QString& text);
    void showDictionaryPrompt(const QString& word, std::function<void()> onClick);

    // Rebuilds the menu from the settings; also runs each time the menu opens.
    void buildMenu();

    QMenu* menu() const { return m_menu; }
    QSystemTrayIcon* systemTrayIcon() const { return m_tray; }
    bool isBusy() const { return m_busy; }
    int frameIndex() const { return m_frameIndex; }
    QString toolTip() const;
    QIcon checkIcon() const { return m_checkIcon; }
    QAction* cancelRequestAction() const { return m_cancelAction; }

    // The last balloon asked for, as the system tray was given it.
    struct Balloon
    {
        QString title;
        QString text;
        QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::NoIcon;
        int durationMs = 0;
    };
    Balloon lastBalloon() const { return m_lastBalloon; }

    // The balloon-click handler (connected to QSystemTrayIcon::messageClicked).
    void onMessageClicked();

    // The informative text of the About box.
    static QString aboutText();

Q_SIGNALS:
    void settingsRequested();
    void openSpeechHistorySettingsRequested();
    void quitRequested();
    void autoReplacementToggled(bool enabled);
    void listContinuationToggled(bool enabled);
    void soundsToggled(bool enabled);
    void spellCheckToggled(bool enabled);
    void smartLearningToggled(bool enabled);
    void speechRecognitionToggled(bool enabled);
    void sentencePunctuationToggled(bool enabled);

public Q_SLOTS:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void onToggleAutoReplacement();
    void onToggleListContinuation();
    void onToggleSounds();
    void onToggleSpellCheck();
    void onToggleSmartLearning();
    void onOpenSettings();
    void onShowAbout();
    void onCancelRequest();
    void onQuit();
    void onRequestsChanged();
    void onAnimationTick();

private:
    void startBusyAnimation();
    void stopBusyAnimation();
    void updateToolTip();
    QIcon makeIcon() const;
    void drawBusyFrames();
    void toggleSwitch(QAction* entry, const char* key, bool defaultValue,
                      void (TrayIcon::*signal)(bool));
    void addHistorySection();
    void copyDictation(const QString& text);
    void setChecked(QAction* entry, bool on);
    QAction* addSwitch(const QString& text, bool on, void (TrayIcon::*slot)());
    void showBalloon(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon);

    QPixmap m_fallbackPixmap;
    QIcon m_checkIcon;
    QSystemTrayIcon* m_tray;
    QMenu* m_menu;
    std::array<QIcon, 30> m_frames;
    // The taskbar theme the frames were drawn for.
    bool m_framesForDarkTaskbar = true;
    QAction* m_soundsAction = nullptr;
    QAction* m_autoReplacementAction = nullptr;
    QAction* m_listContinuationAction = nullptr;
    QAction* m_spellCheckAction = nullptr;
    QAction* m_smartLearningAction = nullptr;
    QAction* m_speechRecognitionAction = nullptr;
    QAction* m_sentencePunctuationAction = nullptr;
    QAction* m_cancelAction = nullptr;
    QAction* m_settingsAction = nullptr;
    QAction* m_quitAction = nullptr;
    IRequestRegistry& m_requests;
    const ISpeechHistorySource* m_historyStore = nullptr;
    SoundPlayer* m_soundPlayer = nullptr;
    IClipboard* m_clipboard = nullptr;
    QTimer m_animationTimer;
    int m_frameIndex = 0;
    bool m_busy = false;
    bool m_activityActive = false;
    QString m_activityText;
    bool m_openHistoryOnClick = false;
    std::function<void()> m_pendingPromptAction;
    Balloon m_lastBalloon;
};

} // namespace tolvin::ui
