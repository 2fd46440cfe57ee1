#pragma once

#include "update/Appcast.h"

#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <memory>

namespace tolvin::UpdateDialogs {

// The download progress dialog and its parts. Releasing the last owner closes the dialog.
struct ProgressState
{
    QPointer<QDialog> dialog;
    QPointer<QLabel> titleLabel;
    QPointer<QLabel> statusLabel;
    QPointer<QProgressBar> progressBar;
    QPointer<QPushButton> cancelButton;
    QPointer<QWidget> buttonRow;
    bool cancelled = false;

    ~ProgressState();
};
using ProgressHandle = std::shared_ptr<ProgressState>;

// "Доступно обновление": window-modal, returns at once; accepted by "Установить", rejected by
// "Позже"; deletes itself when closed.
QDialog* showUpdateAvailable(const AppcastItem& item, QWidget* parent = nullptr);
// "Загрузка обновления": shown, raised and activated, not modal.
ProgressHandle showDownloadProgress(QWidget* parent = nullptr);
void updateProgress(const ProgressHandle& handle, qint64 received, qint64 total);
// "Ошибка обновления" with the message: accepted by "Повторить", rejected by "Закрыть".
QDialog* showError(const QString& message, QWidget* parent = nullptr);
void centerOnScreen(QWidget* widget);
QFont dialogFont(int pointSize, int weight);

} // namespace tolvin::UpdateDialogs
