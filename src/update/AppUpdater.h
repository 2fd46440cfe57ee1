#pragma once

#include "update/Appcast.h"
#include "update/UpdateDialogs.h"
#include "update/UpdateDownloader.h"
#include "update/UpdateScheduler.h"
#include "update/UpdateSignatureVerifier.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

class QDialog;

namespace tolvin {

class IUpdateInstaller;

struct AppUpdaterConfig
{
    std::string appcastUrl; // the feed address of the chosen channel
    std::string publicKey;  // Base64 of the 32-byte Ed25519 key that verifies installers
    int currentBuild = 0;
    // The folder of the program's own data where a download is checked and started from, out of
    // reach of whatever else writes to the shared temp folder; empty: "updates" in the
    // program's local data folder.
    std::string installerFolder;
};

// Keeps the program up to date from the update feed: checks every hour and when the user asks,
// offers a newer build, downloads it, copies it out of the temp folder into the program's own
// installer folder, refuses it unless the copy's Ed25519 signature verifies, hands exactly that
// copy to the installer and ends the process. GUI thread only.
class AppUpdater : public QObject
{
    Q_OBJECT

public:
    AppUpdater(const AppUpdaterConfig& config, std::unique_ptr<IUpdateInstaller> installer,
               QObject* parent = nullptr);
    ~AppUpdater() override;

    bool canSelfUpdate() const;
    void startAutomaticChecks();
    void checkForUpdates(bool userInitiated);
    void setFeedUrl(const std::string& url);
    const std::string& feedUrl() const { return m_config.appcastUrl; }
    // Stops the scheduler, cancels a download, closes an open update dialog and removes an
    // installer kept for a retry; afterwards no check starts. A second call does nothing.
    void shutdown();
    void startDownload();

    // How the process ends after the installer started (flush of the settings store, then
    // std::_Exit); replaceable for tests.
    void setProcessExit(std::function<void(int)> exit) { m_exit = std::move(exit); }
    // The most the feed may bring (16 MiB); for tests.
    void setFeedSizeLimit(qint64 bytes) { m_feedSizeLimit = bytes; }
    UpdateScheduler& scheduler() { return m_scheduler; }
    UpdateDownloader& downloader() { return m_downloader; }
    QDialog* updateDialog() const { return m_updateDialog; }
    const UpdateDialogs::ProgressHandle& progressHandle() const { return m_progress; }

Q_SIGNALS:
    void updateAvailable(tolvin::AppcastItem item);
    void updateDownloaded(QString filePath);
    void updateError(QString message);
    void noUpdatesAvailable();
    void aboutToInstallUpdate();

public Q_SLOTS:
    void onCheckRequested();
    void onCheckFinished(QByteArray appcastData, bool userInitiated);
    void onDownloadFinished(QString downloadedPath);
    void onDownloadFailed(QString errorMessage);

private:
    void closeProgress();
    // Removes the installer kept for a retry.
    void forgetDownloadedInstaller();
    void showErrorWithRetry(const QString& message);
    // Moves a download out of the temp folder into the installer folder; empty when that fails.
    QString intoInstallerFolder(const QString& downloaded);
    // Hands the verified installer (m_lastDownloadedPath) over and ends the process.
    void install();

    AppUpdaterConfig m_config;
    QNetworkAccessManager m_network;
    UpdateSignatureVerifier m_verifier;
    UpdateDownloader m_downloader;
    UpdateScheduler m_scheduler;
    std::unique_ptr<IUpdateInstaller> m_installer;
    AppcastItem m_pendingItem;
    QPointer<QDialog> m_updateDialog;
    UpdateDialogs::ProgressHandle m_progress;
    QString m_installerFolder;
    QString m_lastDownloadedPath;
    int m_lastDownloadedBuild = 0;
    bool m_checkInProgress = false;
    bool m_userInitiated = false;
    bool m_tlsWarningLogged = false;
    bool m_notFoundLogged = false;
    qint64 m_feedSizeLimit = qint64(16) * 1024 * 1024;
    // A feed address that answered 404: automatic checks skip it until the address changes.
    std::string m_pausedFeedUrl;
    bool m_updateDialogOpen = false;
    bool m_shutDown = false;
    std::function<void(int)> m_exit;
};

} // namespace tolvin
