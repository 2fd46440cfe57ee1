/*
 * Runs one update from feed to installer: checkForUpdates fetches the feed, onCheckFinished
 * compares its highest build with the running one, and an accepted offer leads through
 * startDownload and onDownloadFinished to install, which ends the process. The steps share
 * m_pendingItem, the release being offered or fetched, and m_lastDownloadedPath with
 * m_lastDownloadedBuild, the checked installer kept for another try. A check asked for by the user
 * reports its outcome by signal or dialog, while an automatic one writes failures to the log and
 * announces a newer build by signal. The destructor calls shutdown while the members still exist.
 */
#include "update/AppUpdater.h"

#include "core/SafeAddress.h"
#include "platform/IUpdateInstaller.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QSslSocket>
#include <QStandardPaths>

#include <cstdlib>

namespace tolvin {

namespace {

constexpr int kFeedTimeoutMs = 15000;
constexpr int kCheckIntervalSeconds = 3600;

const QString kSignatureError =
    QStringLiteral("Ошибка проверки подписи обновления. Загруженный файл может быть повреждён.");
const QString kSignatureDialogText =
    QStringLiteral("Ошибка проверки подписи. Обновление может быть повреждено.");
const QString kInstallerStartError = QStringLiteral("Не удалось запустить установщик.");


// What the user is told of a failed download: the downloader's own text is for the log.
QString downloadErrorText(const QString& raw)
{
    // The prefixes must match the start of the downloader's messages word for word, case included.
    // A message that matches none of them falls through to the connection text at the end, so a
    // reworded one would blame the user's connection.
    if (raw.startsWith(QLatin1String("Size mismatch")))
        return QStringLiteral("Размер загруженного обновления не совпадает с указанным на "
                              "сервере. Файл удалён.");
    if (raw.startsWith(QLatin1String("Size limit exceeded")))
        return QStringLiteral("Загружаемый файл обновления слишком велик. Загрузка остановлена.");
    if (raw.startsWith(QLatin1String("HTTP error")))
        return QStringLiteral("Сервер обновлений не отдал файл установщика.");
    if (raw.startsWith(QLatin1String("Failed to create temporary file")))
        return QStringLiteral("Не удалось создать временный файл для загрузки обновления.");
    if (raw.startsWith(QLatin1String("Refused address")) ||
        raw.startsWith(QLatin1String("Refused redirect")))
        return QStringLiteral("Адрес загрузки обновления небезопасен (разрешён только HTTPS). "
                              "Загрузка не выполнена.");
    return QStringLiteral("Не удалось загрузить обновление. Проверьте подключение к интернету.");
}

// A redirect of an update address: kept to safe addresses, never from https to http.
bool redirectAllowed(const QUrl& from, const QUrl& to)
{
    // From https the target must be https as well, whatever isSafeAddress says of it: https to
    // http is refused, https to https is left to isSafeAddress, and so is a step from http.
    return isSafeAddress(to) &&
           !(from.scheme() == QLatin1String("https") && to.scheme() != QLatin1String("https"));
}

} // namespace

AppUpdater::AppUpdater(const AppUpdaterConfig& config, std::unique_ptr<IUpdateInstaller> installer,
                       QObject* parent)
    : QObject(parent), m_config(config),
      m_verifier(QString::fromStdString(config.publicKey)), m_installer(std::move(installer)),
      m_installerFolder(
          config.installerFolder.empty()
              ? QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                    QStringLiteral("/updates")
              : QString::fromStdString(config.installerFolder)),
      m_exit([](int code) {
          // std::_Exit runs neither destructors nor exit handlers, so settings not yet written
          // would be lost without this sync.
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
    shutdown(); // closes a progress dialog still shown, removes a kept installer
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
    m_pausedFeedUrl.clear();
}

// Starts the feed request and returns at once; the answer is handled later in the reply's finished
// handler, which passes a complete feed to onCheckFinished. A call during a running check or after
// shutdown is dropped without a signal, even when the user asked.
void AppUpdater::checkForUpdates(bool userInitiated)
{
    if (m_checkInProgress || m_shutDown)
        return;
    const QString address = QString::fromStdString(m_config.appcastUrl);
    const QUrl url(address);
    // A feed that was not found is asked for again only when the user asks.
    if (!userInitiated && !m_pausedFeedUrl.empty() && m_pausedFeedUrl == m_config.appcastUrl)
        return;
    if (!isSafeAddress(url)) {
        qWarning().noquote() << "[AppUpdater] Refused feed address (https only):" << address;
        if (userInitiated)
            Q_EMIT updateError(QStringLiteral("Адрес сервера обновлений небезопасен (разрешён "
                                              "только HTTPS). Проверка не выполнена."));
        return;
    }
    // From here on every way out has to clear this flag, or the test at the top would turn away
    // all later checks. The TLS branch, the refused and failed replies and onCheckFinished each do
    // so.
    m_checkInProgress = true;
    m_userInitiated = userInitiated;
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
    // Every redirect is checked against the same rule as the address itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(kFeedTimeoutMs);
    QNetworkReply* reply = m_network.get(request);
    auto body = std::make_shared<QByteArray>();
    // Why the reply was ended here (a refused redirect, a feed past its size); empty when the
    // network ended it.
    auto refusal = std::make_shared<QString>();
    // Under the policy set above the reply waits at a redirect until its redirectAllowed signal is
    // emitted; without it the target is not requested.
    connect(reply, &QNetworkReply::redirected, this, [reply, refusal](const QUrl& target) {
        if (!redirectAllowed(reply->url(), target)) {
            *refusal = QStringLiteral("Refused redirect: ") + target.toDisplayString();
            // The reason is written before abort(), because the abort ends in the finished
            // handler, which tells a refusal from a network error by it.
            reply->abort();
            return;
        }
        Q_EMIT reply->redirectAllowed();
    });
    // The feed is never held beyond its size limit, also while it arrives.
    const qint64 limit = m_feedSizeLimit;
    // Counts what has arrived so far rather than a length the server announces. With the default
    // limit of 16777216 bytes a feed of exactly that size passes, and one byte more ends the
    // reply.
    connect(reply, &QNetworkReply::readyRead, this, [reply, body, refusal, limit] {
        if (!refusal->isEmpty())
            return;
        *body += reply->readAll();
        if (body->size() > limit) {
            *refusal = QStringLiteral("Appcast larger than %1 bytes").arg(limit);
            body->clear();
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, address, userInitiated, body, refusal] {
        reply->deleteLater();
        // Tested before error(): an aborted reply carries an error as well and would be taken for
        // a lost connection.
        if (!refusal->isEmpty()) {
            m_checkInProgress = false;
            qWarning().noquote() << "[AppUpdater] Fetch refused:" << *refusal << "| url:"
                                 << address;
            if (userInitiated)
                Q_EMIT updateError(QStringLiteral(
                    "Сервер обновлений ответил недопустимым образом (небезопасное "
                    "перенаправление или слишком большой ответ). Проверка не выполнена."));
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            m_checkInProgress = false;
            // Stays 0 when no HTTP answer came, for example with an unknown host; the user then
            // gets the connection text instead of a status number.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 404) {
                if (!m_notFoundLogged) {
                    m_notFoundLogged = true;
                    qWarning().noquote() << "[AppUpdater] Appcast not found (HTTP 404):" << address
                                         << "— update checks paused for this URL";
                }
                // Automatic checks leave this address alone until the feed address changes.
                m_pausedFeedUrl = m_config.appcastUrl;
                // A feed that is missing is a failed check, not "up to date".
                if (userInitiated)
                    Q_EMIT updateError(QStringLiteral(
                        "Сведения об обновлениях не найдены на сервере (HTTP 404)."));
                return;
            }
            qWarning().noquote() << "[AppUpdater] Fetch failed:" << reply->errorString()
                                 << "| url:" << address;
            if (userInitiated) {
                Q_EMIT updateError(
                    status > 0
                        ? QStringLiteral("Сервер обновлений ответил ошибкой (HTTP %1). "
                                         "Попробуйте позже.")
                              .arg(status)
                        : QStringLiteral("Не удалось связаться с сервером обновлений. "
                                         "Проверьте подключение к интернету."));
            }
            return;
        }
        *body += reply->readAll();
        if (body->size() > m_feedSizeLimit)
            body->clear();
        qInfo().noquote() << "[AppUpdater] Appcast received:" << body->size() << "bytes";
        onCheckFinished(*body, userInitiated);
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
    // Build numbers decide, not version texts. With build 120 running, a feed offering 120 or 119
    // counts as up to date and 121 is an update; an item without a readable build has 0 and so is
    // not offered to a program at 0 or above.
    if (latest->build <= m_config.currentBuild) {
        if (userInitiated)
            Q_EMIT noUpdatesAvailable();
        return;
    }
    qInfo().noquote() << "[AppUpdater] Update available:" << latest->versionText << "(build"
                      << latest->build << ")";
    // An automatic find is announced by signal alone: no dialog opens and m_pendingItem keeps its
    // value.
    if (!userInitiated) {
        Q_EMIT updateAvailable(*latest);
        return;
    }
    // The open dialog acts on m_pendingItem when accepted, so the item must not be replaced
    // beneath it.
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
        // An installer kept from a failed start is used again if its build matches the offer and
        // the file still exists: kept 121 and offered 121 skip the download, offered 122 fetches
        // anew. The kept file still passes through the checks in onDownloadFinished.
        if (!m_lastDownloadedPath.isEmpty() && m_lastDownloadedBuild == m_pendingItem.build &&
            QFile::exists(m_lastDownloadedPath)) {
            onDownloadFinished(m_lastDownloadedPath);
            return;
        }
        startDownload();
    });
}

// Fetches m_pendingItem, so that must be set before the call. The outcome returns through
// onDownloadFinished or onDownloadFailed. The retry button of showErrorWithRetry leads here too.
void AppUpdater::startDownload()
{
    // A kept installer of another build is superseded by this download.
    forgetDownloadedInstaller();
    closeProgress();
    m_progress = UpdateDialogs::showDownloadProgress(nullptr);
    // «Отмена», the title bar's close button and Esc all end the dialog: each cancels.
    if (m_progress->dialog) {
        connect(m_progress->dialog, &QDialog::finished, this, [this] {
            m_downloader.cancel();
            closeProgress();
        });
    }
    m_downloader.cancel();
    const QUrl url(m_pendingItem.url, QUrl::TolerantMode);
    if (!isSafeAddress(url))
        qWarning().noquote() << "[AppUpdater] Refused download address (https only):"
                             << url.toDisplayString();
    m_downloader.setTarget(url, m_pendingItem.length);
    m_downloader.resetAttempts();
    m_downloader.start();
}

void AppUpdater::closeProgress()
{
    // Closed by the updater: not a cancel.
    if (m_progress && m_progress->dialog)
        m_progress->dialog->disconnect(this);
    // Letting go of the last handle destroys the ProgressState, whose destructor closes the
    // dialog. That close emits finished, and with the connection still in place it would cancel
    // the download.
    m_progress.reset();
}

void AppUpdater::forgetDownloadedInstaller()
{
    if (!m_lastDownloadedPath.isEmpty())
        QFile::remove(m_lastDownloadedPath);
    m_lastDownloadedPath.clear();
    m_lastDownloadedBuild = 0;
}

void AppUpdater::showErrorWithRetry(const QString& message)
{
    QDialog* dialog = UpdateDialogs::showError(message, nullptr);
    connect(dialog, &QDialog::accepted, this, &AppUpdater::startDownload);
}

QString AppUpdater::intoInstallerFolder(const QString& downloaded)
{
    // Any process of the session may write to the temp folder and could swap the file between
    // its check and its start: what is checked and started is a copy of the program's own.
    QString name = QFileInfo(downloaded).fileName();
    if (!name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name += QStringLiteral(".exe"); // the shell runs nothing else
    const QString target = QDir(m_installerFolder).filePath(name);
    // The order matters: the folder must exist first, and QFile::copy does not overwrite, so an
    // older file of that name has to go before it. If one step fails, the ones after it are not
    // tried.
    const bool copied = QDir().mkpath(m_installerFolder) &&
                        (!QFile::exists(target) || QFile::remove(target)) &&
                        QFile::copy(downloaded, target);
    // The download is removed whether or not the copy succeeded, so after a failure the retry has
    // to fetch it again.
    QFile::remove(downloaded);
    if (!copied) {
        QFile::remove(target);
        qWarning().noquote() << "[AppUpdater] Could not copy the installer into"
                             << m_installerFolder;
        return {};
    }
    return target;
}

void AppUpdater::onDownloadFailed(QString errorMessage)
{
    closeProgress();
    qWarning().noquote() << "[AppUpdater] Download failed:" << errorMessage;
    const QString message = downloadErrorText(errorMessage);
    Q_EMIT updateError(message);
    showErrorWithRetry(message);
}

// Stands between a file on disk and its start: copy, signature, build number, then install. Each
// refusal removes the file, closes the progress window, signals the error and offers a retry that
// downloads anew. Also called with a kept installer, which skips the copy and goes through the
// same checks.
void AppUpdater::onDownloadFinished(QString downloadedPath)
{
    // A fresh download is checked only once it is in the installer folder; a kept installer is
    // already there and is checked again before every start.
    const bool kept = QFileInfo(downloadedPath).absolutePath() ==
                      QFileInfo(m_installerFolder).absoluteFilePath();
    const QString installerPath = kept ? downloadedPath : intoInstallerFolder(downloadedPath);
    if (installerPath.isEmpty()) {
        forgetDownloadedInstaller();
        closeProgress();
        const QString message =
            QStringLiteral("Не удалось подготовить файл установщика к запуску.");
        Q_EMIT updateError(message);
        showErrorWithRetry(message);
        return;
    }
    // An item without a signature or an unusable public key refuses the file before verifyFile is
    // called: a missing signature is no pass.
    const bool accepted = !m_pendingItem.edSignature.isEmpty() && m_verifier.isValid() &&
                          m_verifier.verifyFile(installerPath, m_pendingItem.edSignature);
    if (!accepted) {
        // The refused file goes at once: nothing may run it later.
        QFile::remove(installerPath);
        if (installerPath == m_lastDownloadedPath)
            m_lastDownloadedPath.clear();
        forgetDownloadedInstaller();
        closeProgress();
        Q_EMIT updateError(kSignatureError);
        showErrorWithRetry(kSignatureDialogText);
        return;
    }
    // The feed's build number is not signed: the installer's own version resource must be
    // newer than this build, or an old, validly signed installer could be offered as new.
    const int installerBuild =
        m_installer ? m_installer->installerBuild(installerPath.toStdString()) : -1;
    // With build 120 running, an installer of 120 is refused and 121 goes on. Without an installer
    // object the value is -1, which is refused for a program at 0 or above; a negative value also
    // picks the message about missing version information.
    if (installerBuild <= m_config.currentBuild) {
        QFile::remove(installerPath);
        if (installerPath == m_lastDownloadedPath)
            m_lastDownloadedPath.clear();
        forgetDownloadedInstaller();
        closeProgress();
        qWarning().noquote() << "[AppUpdater] Installer refused: its build" << installerBuild
                             << "is not newer than" << m_config.currentBuild;
        const QString message =
            installerBuild < 0
                ? QStringLiteral("У загруженного установщика нет сведений о версии. Установка "
                                 "отменена.")
                : QStringLiteral("Загруженный установщик не новее установленной версии. "
                                 "Установка отменена.");
        Q_EMIT updateError(message);
        showErrorWithRetry(message);
        return;
    }
    // Set after both checks have passed, so this path names a checked file. The build kept beside
    // it is the feed's, not the installer's own, because onCheckFinished compares it with the
    // build of the next offer.
    m_lastDownloadedPath = installerPath;
    m_lastDownloadedBuild = m_pendingItem.build;
    Q_EMIT updateDownloaded(installerPath);
    install();
}

void AppUpdater::install()
{
    if (m_installer) {
        m_installer->setTargetVersion(m_pendingItem.versionText.toStdString());
        // Emitted while the process is still whole, the last chance for listeners to act: after a
        // successful start the process exits without unwinding.
        Q_EMIT aboutToInstallUpdate();
        if (m_installer->install(m_lastDownloadedPath.toStdString())) {
            QSettings().sync();
            m_exit(0);
            // Reached when a replaced m_exit returns; the failure path below must not run then.
            return;
        }
    }
    closeProgress();
    QString message = kInstallerStartError;
    const QString detail =
        m_installer ? QString::fromStdString(m_installer->lastError()) : QString();
    if (!detail.isEmpty())
        message += QStringLiteral("\n\n") + detail;
    qWarning().noquote() << "[AppUpdater] Installer not started:" << detail;
    // «Повторить» hands the same verified file over again, or downloads it anew when it is gone.
    QDialog* dialog = UpdateDialogs::showError(message, nullptr);
    // The retry goes back through onDownloadFinished rather than straight to install, so signature
    // and build are checked again, as the file may have changed while the dialog was open.
    connect(dialog, &QDialog::accepted, this, [this] {
        if (!m_lastDownloadedPath.isEmpty() && QFile::exists(m_lastDownloadedPath))
            onDownloadFinished(m_lastDownloadedPath);
        else
            startDownload();
    });
}

void AppUpdater::shutdown()
{
    if (m_shutDown)
        return;
    // Set first, so a second call, such as the destructor's after an explicit shutdown, returns at
    // once and no new check starts while the parts are being stopped.
    m_shutDown = true;
    m_scheduler.stop();
    m_downloader.cancel();
    closeProgress();
    if (m_updateDialog)
        m_updateDialog->close();
    // An installer kept for a retry is of no use once the program ends.
    forgetDownloadedInstaller();
}

} // namespace tolvin
