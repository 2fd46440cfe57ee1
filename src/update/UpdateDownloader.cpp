/*
 * Downloads one file into a temporary file and reports the end by signal. start() opens the file
 * and sends the request, onReadyRead() appends data under a size limit, and onFinished() checks
 * status, disk write and length before handing over the path. Transfer errors go to failOrRetry(),
 * while broken rules end the download at once. A null m_reply tells the slots that the attempt is
 * over, and m_generation tells a waiting retry that it is out of date.
 */
#include "update/UpdateDownloader.h"

#include "core/SafeAddress.h"

#include <QDir>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimer>

namespace tolvin {

namespace {
// The first try counts too: failures with m_attempts at 1 and 2 schedule a retry, the one at 3 is
// reported.
constexpr int kMaxAttempts = 3;
constexpr int kTransferTimeoutMs = 30000;
} // namespace

UpdateDownloader::UpdateDownloader(QObject* parent) : QObject(parent) {}

UpdateDownloader::~UpdateDownloader()
{
    cancel();
}

// A length below 1 means unknown; the size limit then applies.
void UpdateDownloader::setTarget(const QUrl& url, qint64 expectedLength)
{
    m_url = url;
    m_expectedLength = expectedLength;
}

// Must follow cancel(), which sets m_cancelled again and would turn start() into a no-op.
void UpdateDownloader::resetAttempts()
{
    m_attempts = 0;
    m_cancelled = false;
}

void UpdateDownloader::releaseReply(bool abort)
{
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    // Cleared and disconnected before abort(), which emits errorOccurred and finished
    // synchronously; otherwise onError() would run in the middle of the release and schedule a
    // retry.
    m_reply = nullptr;
    reply->disconnect(this);
    if (abort)
        reply->abort();
    // Deferred because the call often comes from a slot of this very reply.
    reply->deleteLater();
}

void UpdateDownloader::discardFile()
{
    if (!m_file)
        return;
    m_file->close();
    // Auto-removal is off, so dropping the object alone would leave the partial file on disk.
    m_file->remove();
    m_file.reset();
}

void UpdateDownloader::start()
{
    if (m_cancelled)
        return;
    releaseReply(true);
    discardFile();
    ++m_attempts;

    if (!isSafeAddress(m_url)) {
        Q_EMIT downloadFailed(QStringLiteral("Refused address: %1").arg(m_url.toDisplayString()));
        return;
    }

    m_written = 0;
    m_file = std::make_unique<QTemporaryFile>(QDir::tempPath() +
                                              QStringLiteral("/tolvin-update-XXXXXX.tmp"));
    m_file->setAutoRemove(false); // the file outlives the downloader
    if (!m_file->open()) {
        const QString error = m_file->errorString();
        m_file.reset();
        Q_EMIT downloadFailed(QStringLiteral("Failed to create temporary file: %1").arg(error));
        return;
    }

    QNetworkRequest request(m_url);
    // Every redirect is checked against the same rule as the address itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(kTransferTimeoutMs);
    m_reply = m_network.get(request);
    connect(m_reply, &QNetworkReply::redirected, this, &UpdateDownloader::onRedirected);
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateDownloader::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateDownloader::onFinished);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &UpdateDownloader::onError);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &UpdateDownloader::downloadProgress);
}

void UpdateDownloader::onRedirected(const QUrl& target)
{
    if (!m_reply)
        return;
    const bool downgrade = m_reply->url().scheme() == QLatin1String("https") &&
                           target.scheme() != QLatin1String("https");
    if (!isSafeAddress(target) || downgrade) {
        failNow(QStringLiteral("Refused redirect: %1").arg(target.toDisplayString()));
        return;
    }
    // Under the user-verified policy the reply follows a redirect only after this signal.
    Q_EMIT m_reply->redirectAllowed();
}

void UpdateDownloader::onReadyRead()
{
    if (!m_reply || !m_file || !m_file->isOpen())
        return;
    const QByteArray data = m_reply->readAll();
    m_written += data.size();
    // With 1000 bytes expected, a total of 1000 passes and 1001 fails before the excess is
    // written.
    const qint64 limit = m_expectedLength >= 1 ? m_expectedLength : m_sizeLimit;
    if (m_written > limit) {
        failNow(m_expectedLength >= 1
                    ? QStringLiteral("Size mismatch: expected %1, got more").arg(m_expectedLength)
                    : QStringLiteral("Size limit exceeded: %1 bytes").arg(m_sizeLimit));
        return;
    }
    m_file->write(data);
}

void UpdateDownloader::failNow(const QString& error)
{
    ++m_generation;
    releaseReply(true);
    discardFile();
    Q_EMIT downloadFailed(error);
}

void UpdateDownloader::failOrRetry()
{
    if (m_attempts < kMaxAttempts) {
        discardFile();
        // Also silences the finished signal that follows errorOccurred, so one failure schedules
        // one retry.
        releaseReply(false);
        // If 1 is captured here and cancel() moves the counter to 2, the timer does nothing, even
        // after resetAttempts() has cleared m_cancelled.
        const quint64 generation = ++m_generation;
        QTimer::singleShot(m_retryDelayMs, this, [this, generation] {
            if (generation == m_generation)
                start();
        });
        return;
    }
    // Read before the release, which clears m_reply.
    const QString error = m_reply ? m_reply->errorString() : QString();
    releaseReply(false);
    discardFile();
    Q_EMIT downloadFailed(error);
}

void UpdateDownloader::onError(QNetworkReply::NetworkError)
{
    if (m_cancelled || !m_reply)
        return;
    failOrRetry();
}

void UpdateDownloader::onFinished()
{
    if (!m_reply)
        return;
    if (m_cancelled) {
        releaseReply(false);
        discardFile();
        return;
    }
    if (m_reply->error() != QNetworkReply::NoError) {
        failOrRetry();
        return;
    }
    QNetworkReply* reply = m_reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Statuses such as 404 arrive as reply errors above and are retried; this catches the likes of
    // 204, which are final.
    if (status != 200) {
        releaseReply(false);
        discardFile();
        Q_EMIT downloadFailed(QStringLiteral("HTTP error: server returned non-200 status"));
        return;
    }
    onReadyRead(); // the rest of the data, within the limit
    if (!m_reply)
        return; // the rest went past the limit: already failed
    releaseReply(false);
    if (!m_file) {
        Q_EMIT downloadFailed(QStringLiteral("Failed to create temporary file: %1").arg(QString()));
        return;
    }
    // A write that fell short (a full disk) must not pass for a complete download.
    const bool written = m_file->flush() && m_file->error() == QFileDevice::NoError;
    m_file->close();
    const qint64 size = m_file->size();
    if (!written) {
        const QString error = m_file->errorString();
        discardFile();
        Q_EMIT downloadFailed(error);
        return;
    }
    // Catches short files, as longer ones were stopped while arriving: 990 bytes of 1000 fail here
    // without a retry.
    if (m_expectedLength >= 1 && size != m_expectedLength) {
        discardFile();
        Q_EMIT downloadFailed(
            QStringLiteral("Size mismatch: expected %1, got %2").arg(m_expectedLength).arg(size));
        return;
    }
    const QString path = m_file->fileName();
    m_file.reset(); // kept on disk: auto-removal is off
    Q_EMIT downloadFinished(path);
}

// Emits no signal; start() stays blocked until resetAttempts().
void UpdateDownloader::cancel()
{
    m_cancelled = true;
    ++m_generation;
    releaseReply(true);
    discardFile();
}

} // namespace tolvin
