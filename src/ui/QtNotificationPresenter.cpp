#include "ui/QtNotificationPresenter.h"

#include "ui/TrayIcon.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>

namespace tolvin::app {

QtNotificationPresenter::QtNotificationPresenter(ui::TrayIcon* trayIcon)
    : QObject(QCoreApplication::instance()), m_trayIcon(trayIcon)
{}

void QtNotificationPresenter::requestPermission(std::function<void(bool granted)> callback)
{
    if (callback)
        callback(true);
}

void QtNotificationPresenter::showDictionaryPrompt(const std::string& word,
                                                   std::function<void(bool add)> onAnswer)
{
    ui::TrayIcon* tray = m_trayIcon;
    if (!tray)
        return;
    // The tray keeps a copyable callable; the answer callback moves along in a shared holder.
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(onAnswer));
    QMetaObject::invokeMethod(
        tray,
        [tray, word, answer] {
            tray->showDictionaryPrompt(QString::fromStdString(word), [answer] {
                if (*answer)
                    (*answer)(true);
            });
        },
        Qt::QueuedConnection);
}

void QtNotificationPresenter::showSimpleNotification(const std::string& title,
                                                     const std::string& text)
{
    ui::TrayIcon* tray = m_trayIcon;
    if (!tray)
        return;
    QMetaObject::invokeMethod(
        tray,
        [tray, title, text] {
            tray->showMessage(QString::fromStdString(title), QString::fromStdString(text),
                              QSystemTrayIcon::Information);
        },
        Qt::QueuedConnection);
}

void QtNotificationPresenter::showSpeechHistoryNotification(const std::string& title,
                                                            const std::string& text)
{
    ui::TrayIcon* tray = m_trayIcon;
    if (!tray)
        return;
    QMetaObject::invokeMethod(
        tray,
        [tray, title, text] {
            tray->showSpeechHistoryMessage(QString::fromStdString(title),
                                           QString::fromStdString(text));
        },
        Qt::QueuedConnection);
}

} // namespace tolvin::app
