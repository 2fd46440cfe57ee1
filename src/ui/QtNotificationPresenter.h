#pragma once

#include "platform/INotificationPresenter.h"

#include <QObject>
#include <QPointer>

namespace tolvin::ui {
class TrayIcon;
}

namespace tolvin::app {

// Notifications as tray balloons. Callers may be on any thread: every operation copies its
// texts and queues the tray call to the tray's (GUI) thread, and returns at once.
class QtNotificationPresenter : public QObject, public platform::INotificationPresenter
{
    Q_OBJECT

public:
    // The tray may be null: then every notification is dropped.
    explicit QtNotificationPresenter(ui::TrayIcon* trayIcon);

    void requestPermission(std::function<void(bool granted)> callback) override;
    void showDictionaryPrompt(const std::string& word,
                              std::function<void(bool add)> onAnswer) override;
    void showSimpleNotification(const std::string& title, const std::string& text) override;
    void showSpeechHistoryNotification(const std::string& title, const std::string& text) override;

private:
    ui::TrayIcon* m_trayIcon;
};

} // namespace tolvin::app
