#include "update/AppUpdater.h"

#include "platform/IUpdateInstaller.h"

#include <QDialog>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QSslSocket>

#include <cstdlib>

namespace tolvin {

namespace {

constexpr int kFeedTimeoutMs = 15000;
constexpr int kCheckIntervalSeconds = 3600;

const QString kSignatureError =
    QStringLiteral("Ошибка проверки подписи обновления. Загруженный файл может быть повреждён.");
const QString kSignatureDialogText =
    QStringLiteral("Ошибка проверки подписи. Обновление может быть повреждено.");

} // namespace

AppUpdater::AppUpdater(const AppUpdaterConfig& config, std::unique_ptr<IUpdateInstaller> installer,
                       QObject* parent)
    : QObject(parent), m_config(config),
      m_verifier(QString::fromStdString(config.publicKey)), m_installer(std::move(installer)),
      m_exit([](int code) {
          QSettings().sync();
          std::_Exit(code);
      })
{
    qRegisterMetaType<tolvin::AppcastItem>("tolvin::AppcastItem");
    connect(&m_downloader, &UpdateDownloader::downloadFinished, this,
            &AppUpdater::onDownloadFinished);
    connect(&m_downloader, &UpdateDownloader::downloadFailed, this,
            &AppUpdater::onDownloadFailed);
    connect(&m_downloader, &UpdateDownloader::downloadProgress, this,
            [this](qint64 received, qint64 total) {
                if (m_progress)
                    UpdateDialogs::updateProgress(m_progress, received, total);
            });
    connect(&m_scheduler, &UpdateScheduler::checkRequested, this, &AppUpdater::onCheckRequested);
}

AppUpdater::~AppUpdater()
{
    m_progress.reset(); // closes a progress dialog still shown
}

bool AppUpdater::canSelfUpdate() const
{
    if (!m_installer)
        return false;
    const int kind = m_installer->installKind();
    return kind == 0 || kind == 3;
}

void AppUpdater::startAutomaticChecks()
{
    if (m_shutDown)
        return;
    m_scheduler.start(kCheckIntervalSeconds);
}

void AppUpdater::onCheckRequested()
{
    checkForUpdates(false);
}

void AppUpdater::setFeedUrl(const std::string& url)
{
    m_config.appcastUrl = url;
    m_notFoundLogged = false;
}

void AppUpdater::checkForUpdates(bool userInitiated)
{
    if (m_checkInProgress || m_shutDown)
        return;
    m_checkInProgress = true;
    m_userInitiated = userInitiated;
    const QString address = QString::fromStdString(m_config.appcastUrl);
    const QUrl url(address);
    if (url.scheme() == QLatin1String("https") && !QSslSocket::supportsSsl()) {
        m_checkInProgress = false;
        if (!m_tlsWarningLogged) {
            m_tlsWarningLogged = true;
            qWarning().noquote() << "[AppUpdater] TLS backend unavailable — HTTPS update checks "
                                    "disabled."
                                 << "Deploy Qt TLS plugins (tls/qschannelbackend.dll) next to "
                                    "the executable.";
        }
        if (userInitiated)
            Q_EMIT updateError(QStringLiteral(
                "HTTPS недоступен (отсутствует TLS модуль). Для проверки обновлений требуется "
                "соединение с поддержкой TLS."));
        return;
    }
    qInfo().noquote() << "[AppUpdater] Checking for updates:" << address
                      << "| current build:" << m_config.currentBuild;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(kFeedTimeoutMs);
    QNetworkReply* reply = m_network.get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, address, userInitiated] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            m_checkInProgress = false;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 404) {
                if (!m_notFoundLogged) {
                    m_notFoundLogged = true;
                    qWarning().noquote() << "[AppUpdater] Appcast not found (HTTP 404):" << address
                                         << "— update checks paused for this URL";
                }
                // A feed that is missing is a failed check, not "up to date".
                if (userInitiated)
                    Q_EMIT updateError(reply->errorString());
                return;
            }
            qWarning().noquote() << "[AppUpdater] Fetch failed:" << reply->errorString()
                                 << "| url:" << address;
            if (userInitiated)
                Q_EMIT updateError(reply->errorString());
            return;
        }
        const QByteArray body = reply->readAll();
        qInfo().noquote() << "[AppUpdater] Appcast received:" << body.size() << "bytes";
        onCheckFinished(body, userInitiated);
    });
}

void AppUpdater::onCheckFinished(QByteArray appcastData, bool userInitiated)
{
    m_checkInProgress = false;
    if (m_shutDown)
        return; // a feed that arrives after the shut-down offers nothing
    if (appcastData.isEmpty()) {
        qWarning().noquote() << "[AppUpdater] Empty appcast response";
        if (userInitiated)
            Q_EMIT updateError(QStringLiteral("Пустой ответ сервера"));
        return;
    }
    const std::optional<AppcastItem> latest = appcast::parseLatestItem(appcastData);
    if (!latest) {
        qWarning().noquote() << "[AppUpdater] Failed to parse appcast (" << appcastData.size()
                             << "bytes). First 200 chars:" << appcastData.left(200);
        if (userInitiated)
            Q_EMIT updateError(QStringLiteral("Некорректный ответ сервера"));
        return;
    }
    qInfo().noquote() << "[AppUpdater] Latest in appcast: v" + latest->versionText << "build"
                      << latest->build << "| current build:" << m_config.currentBuild;
    if (latest->build <= m_config.currentBuild) {
        if (userInitiated)
            Q_EMIT noUpdatesAvailable();
        return;
    }
    qInfo().noquote() << "[AppUpdater] Update available:" << latest->versionText << "(build"
                      << latest->build << ")";
    if (!userInitiated) {
        Q_EMIT updateAvailable(*latest);
        return;
    }
    if (m_updateDialogOpen)
        return;
    Q_EMIT updateAvailable(*latest);
    m_updateDialogOpen = true;
    m_pendingItem = *latest;
    QDialog* dialog = UpdateDialogs::showUpdateAvailable(m_pendingItem, nullptr);
    m_updateDialog = dialog;
    connect(dialog, &QDialog::finished, this, [this](int result) {
        m_updateDialogOpen = false;
        m_updateDialog = nullptr;
        if (result != QDialog::Accepted)
            return;
        if (!m_lastDownloadedPath.isEmpty() && m_lastDownloadedBuild == m_pendingItem.build &&
            QFile::exists(m_lastDownloadedPath)) {
            onDownloadFinished(m_lastDownloadedPath);
            return;
        }
        startDownload();
    });
}

void AppUpdater::startDownload()
{
    m_progress = UpdateDialogs::showDownloadProgress(nullptr);
    if (m_progress->cancelButton) {
        connect(m_progress->cancelButton, &QPushButton::clicked, this,
                [this] { m_downloader.cancel(); });
    }
    m_downloader.cancel();
    m_downloader.setTarget(QUrl(m_pendingItem.url, QUrl::TolerantMode), m_pendingItem.length);
    m_downloader.resetAttempts();
    m_downloader.start();
}

void AppUpdater::closeProgress()
{
    m_progress.reset();
}

void AppUpdater::showErrorWithRetry(const QString& message)
{
    QDialog* dialog = UpdateDialogs::showError(message, nullptr);
    connect(dialog, &QDialog::accepted, this, &AppUpdater::startDownload);
}

void AppUpdater::onDownloadFailed(QString errorMessage)
{
    closeProgress();
    Q_EMIT updateError(errorMessage);
    showErrorWithRetry(errorMessage);
}

void AppUpdater::onDownloadFinished(QString tempFilePath)
{
    const bool accepted = !m_pendingItem.edSignature.isEmpty() && m_verifier.isValid() &&
                          m_verifier.verifyFile(tempFilePath, m_pendingItem.edSignature);
    if (!accepted) {
        m_lastDownloadedPath.clear();
        m_lastDownloadedBuild = 0;
        closeProgress();
        Q_EMIT updateError(kSignatureError);
        showErrorWithRetry(kSignatureDialogText);
        return;
    }
    m_lastDownloadedPath = tempFilePath;
    m_lastDownloadedBuild = m_pendingItem.build;
    Q_EMIT updateDownloaded(tempFilePath);

    if (m_installer) {
        m_installer->setTargetVersion(m_pendingItem.versionText.toStdString());
        Q_EMIT aboutToInstallUpdate();
        if (m_installer->install(tempFilePath.toStdString())) {
            QSettings().sync();
            m_exit(0);
            return;
        }
    }
    closeProgress();
    QString message = QStringLiteral("Не удалось запустить установщик.");
    const QString detail =
        m_installer ? QString::fromStdString(m_installer->lastError()) : QString();
    if (!detail.isEmpty())
        message += QStringLiteral("\n\n") + detail;
    UpdateDialogs::showError(message, nullptr);
}

void AppUpdater::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_scheduler.stop();
    m_downloader.cancel();
    if (m_updateDialog)
        m_updateDialog->close();
}

} // namespace tolvin
