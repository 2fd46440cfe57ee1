/*
 * Turns notification requests into calls on the tray icon. Each show method packs its texts into a
 * callable that showOnTray() posts to the tray's event loop, where the std::string values become
 * QString and the tray method runs. The tray pointer is the one piece of state, and this class
 * does not own it.
 */
#include "ui/QtNotificationPresenter.h"

#include "ui/TrayIcon.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>

namespace tolvin::app {

namespace {

// Runs `show` with the tray on the tray's thread, later; nothing when there is no tray.
template <typename Show> void showOnTray(ui::TrayIcon* tray, Show show)
{
    if (!tray)
        return;
    // The tray is also the context object, so a call still queued when the tray is destroyed is
    // discarded instead of run.
    QMetaObject::invokeMethod(
        tray, [tray, show = std::move(show)] { show(tray); }, Qt::QueuedConnection);
}

} // namespace

QtNotificationPresenter::QtNotificationPresenter(ui::TrayIcon* trayIcon)
    : QObject(QCoreApplication::instance()), m_trayIcon(trayIcon)
{}

// Nobody is asked: the callback gets true at once, on the caller's own thread.
void QtNotificationPresenter::requestPermission(std::function<void(bool granted)> callback)
{
    if (callback)
        callback(true);
}

void QtNotificationPresenter::showDictionaryPrompt(const std::string& word,
                                                   std::function<void(bool add)> onAnswer)
{
    // The tray keeps a copyable callable; the answer callback moves along in a shared holder.
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(onAnswer));
    showOnTray(m_trayIcon, [word, answer](ui::TrayIcon* tray) {
        // The answer is reported only as true; no path here passes false, so a caller must not
        // wait for a refusal.
        tray->showDictionaryPrompt(QString::fromStdString(word), [answer] {
            if (*answer)
                (*answer)(true);
        });
    });
}

void QtNotificationPresenter::showSimpleNotification(const std::string& title,
                                                     const std::string& text)
{
    showOnTray(m_trayIcon, [title, text](ui::TrayIcon* tray) {
        tray->showMessage(QString::fromStdString(title), QString::fromStdString(text),
                          QSystemTrayIcon::Information);
    });
}

void QtNotificationPresenter::showSpeechHistoryNotification(const std::string& title,
                                                            const std::string& text)
{
    showOnTray(m_trayIcon, [title, text](ui::TrayIcon* tray) {
        tray->showSpeechHistoryMessage(QString::fromStdString(title), QString::fromStdString(text));
    });
}

} // namespace tolvin::app
