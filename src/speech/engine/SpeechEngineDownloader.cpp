/*
 * Streams one HTTP body at a time into a ".partial" file and renames it to the target once the
 * transfer and its length check succeed. start opens or resumes the partial file and issues the
 * request; the reply's signals then drive onReadyRead, onDownloadProgress and onReplyFinished. The
 * open file and the reply are shared by these handlers, and reset drops both. Results are emitted
 * only after that cleanup, so a connected slot finds the object idle.
 */
#include "speech/engine/SpeechEngineDownloader.h"

#include "speech/engine/EngineLayout.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <chrono>

namespace tolvin::speech {

namespace {

// A steady clock keeps the progress throttle right when the wall clock is changed during a
// download.
std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs during static initialisation; queued signal connections need both types registered under
// these names. The constructor's use of the constant only marks it as used.
const int kRegistered = [] {
    qRegisterMetaType<DownloadProgress>("tolvin::speech::DownloadProgress");
    qRegisterMetaType<DownloadError>("tolvin::speech::DownloadError");
    return 0;
}();

} // namespace

SpeechEngineDownloader::SpeechEngineDownloader(QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager)
{
    (void)kRegistered;
}

SpeechEngineDownloader::~SpeechEngineDownloader()
{
    if (m_reply) {
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        // Disconnected before abort, because abort makes the reply emit finished, which would
        // otherwise run onReplyFinished on a half-destroyed object.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    delete m_file;
    delete m_network;
}

void SpeechEngineDownloader::start(const std::string& url, const std::filesystem::path& target,
                                   std::uint64_t expectedSize)
{
    if (m_reply) {
        // The running download is left untouched; this signal answers only the second start.
        Q_EMIT failed(DownloadError::Network, QStringLiteral("Download already in progress"));
        return;
    }
    const QUrl address = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::TolerantMode);
    if (!address.isValid()) {
        Q_EMIT failed(DownloadError::InvalidUrl,
                      QStringLiteral("Invalid URL: %1").arg(address.toString()));
        return;
    }
    m_target = target;
    m_finalPath = canonicalEnginePath(target);
    std::filesystem::path partial = m_finalPath;
    partial += ".partial";
    m_partialName = toQStringPath(canonicalEnginePath(partial));
    m_finalName = toQStringPath(m_finalPath);
    m_expectedSize = static_cast<std::int64_t>(expectedSize);
    // A negative count lets the first progress report of this download through the throttle in
    // onDownloadProgress.
    m_lastReportedBytes = -1;
    m_lastReportTime = 0;
    m_bodyChecked = false;

    // A shorter ".partial" of a download with a known length is continued, not restarted.
    m_resumeFrom = 0;
    if (m_expectedSize > 0) {
        const qint64 have = QFileInfo::exists(m_partialName) ? QFile(m_partialName).size() : 0;
        // With 1000 bytes expected and 400 on disk, the request asks for "bytes=400-". A partial
        // of 1000 bytes or more is not resumed: the offset stays 0 and the open below truncates
        // it.
        if (have > 0 && have < m_expectedSize)
            m_resumeFrom = have;
    }

    delete m_file;
    m_file = new QFile(m_partialName);
    const QIODevice::OpenMode mode = m_resumeFrom > 0 ? QIODevice::WriteOnly | QIODevice::Append
                                                      : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!m_file->open(mode)) {
        Q_EMIT failed(DownloadError::FileIo,
                      QStringLiteral("Cannot open file for writing: %1").arg(m_partialName));
        delete m_file;
        m_file = nullptr;
        return;
    }

    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    // Redirects are followed, except from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    if (m_resumeFrom > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_resumeFrom) + '-');
    // A server that sends the headers and then nothing must not hold the download forever.
    request.setTransferTimeout(static_cast<int>(m_stallTimeout.count()));
    // Cleared for each request, so that an earlier cancel cannot make a stall of this one look
    // like a cancellation.
    m_cancelRequested = false;
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &SpeechEngineDownloader::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &SpeechEngineDownloader::onReplyFinished);
    connect(m_reply, &QNetworkReply::downloadProgress, this,
            &SpeechEngineDownloader::onDownloadProgress);
}

void SpeechEngineDownloader::cancel()
{
    if (m_reply) {
        // Set before abort: the finished signal it triggers reaches onReplyFinished, which tells
        // our cancel from a timeout by this flag.
        m_cancelRequested = true;
        m_reply->abort();
    }
}

// Emits nothing itself. The reply is disconnected before it is released, so none of its late
// signals reach this object.
void SpeechEngineDownloader::reset()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    delete m_file;
    m_file = nullptr;
}

void SpeechEngineDownloader::fail(DownloadError error, const QString& message)
{
    // Cleanup comes first, so that a slot on failed may call start straight away without meeting
    // the "already in progress" branch.
    reset();
    Q_EMIT failed(error, message);
}

void SpeechEngineDownloader::onReadyRead()
{
    if (!m_reply || !m_file)
        return;
    if (!m_bodyChecked) {
        // Checked once per reply and before any write, since the status decides whether the bytes
        // belong after the kept part or at offset 0.
        m_bodyChecked = true;
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A server that ignored the range sends the whole file: start the file over.
        if (m_resumeFrom > 0 && status != 206) {
            // onDownloadProgress adds this offset to its counts, so it has to drop to 0 together
            // with the file.
            m_resumeFrom = 0;
            if (!m_file->resize(0) || !m_file->seek(0)) {
                const QString message = QStringLiteral("Failed to write data to disk");
                QNetworkReply* reply = m_reply;
                reset();
                reply->abort();
                Q_EMIT failed(DownloadError::FileIo, message);
                return;
            }
        }
    }
    const QByteArray data = m_reply->readAll();
    // Flushing each chunk leaves the received bytes in the file, where the next start finds them
    // by its size.
    if (m_file->write(data) < data.size() || !m_file->flush()) {
        // reset clears m_reply, hence the local copy. It also disconnects the reply before abort,
        // which keeps onReplyFinished from emitting a second failed.
        QNetworkReply* reply = m_reply;
        reset();
        reply->abort();
        Q_EMIT failed(DownloadError::FileIo, QStringLiteral("Failed to write data to disk"));
    }
}

void SpeechEngineDownloader::onReplyFinished()
{
    if (!m_reply)
        return;
    const QNetworkReply::NetworkError error = m_reply->error();
    // The transfer timeout can surface as a cancelled operation too; without a cancel of ours it
    // counts as a stall and is reported as Network.
    if ((error == QNetworkReply::OperationCanceledError && !m_cancelRequested) ||
        error == QNetworkReply::TimeoutError) {
        fail(DownloadError::Network,
             QStringLiteral("Download stalled: no data for %1 ms").arg(m_stallTimeout.count()));
        return;
    }
    if (error == QNetworkReply::OperationCanceledError) {
        fail(DownloadError::Cancelled, QStringLiteral("Download cancelled"));
        return;
    }
    if (error != QNetworkReply::NoError) {
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString text = m_reply->errorString();
        if (status == 416)
            QFile::remove(m_partialName); // the kept part does not fit the file any more
        // The status is 0 when no HTTP answer arrived, which makes it a Network error; a 503
        // becomes Http with the text "HTTP 503: ...".
        if (status < 400)
            fail(DownloadError::Network, text);
        else
            fail(DownloadError::Http, QStringLiteral("HTTP %1: %2").arg(status).arg(text));
        return;
    }
    if (m_file) {
        onReadyRead(); // anything still buffered
        // A failed write in onReadyRead has already reset everything and emitted failed.
        if (!m_file)
            return;
        m_file->flush();
        const qint64 size = m_file->size();
        m_file->close();
        // The size is that of the whole file, resumed part included; an expected size of 0 skips
        // the check. A partial of the wrong length is removed so that the next start does not
        // build on it.
        if (m_expectedSize != 0 && size != m_expectedSize) {
            QFile::remove(m_partialName);
            fail(
                DownloadError::SizeMismatch,
                QStringLiteral("Size mismatch: expected %1, got %2").arg(m_expectedSize).arg(size));
            return;
        }
        // QFile::rename does not overwrite an existing file.
        if (QFile::exists(m_finalName))
            QFile::remove(m_finalName);
        if (!m_file->rename(m_finalName)) {
            fail(DownloadError::FileIo,
                 QStringLiteral("Failed to rename partial file: %1").arg(m_file->errorString()));
            return;
        }
    }
    reset();
    Q_EMIT finished(m_finalPath);
}

void SpeechEngineDownloader::onDownloadProgress(qint64 received, qint64 total)
{
    // The reply counts only its own bytes: resumed at 400, 100 of 600 becomes 500 of 1000. If the
    // reply gives no total, the expected size stands in, 0 when there is none.
    received += m_resumeFrom;
    if (total > 0)
        total += m_resumeFrom;
    else
        total = m_expectedSize;
    const std::int64_t now = monotonicNs();
    const bool complete = total > 0 && received >= total;
    // A report is dropped only when it is both under 256 KiB and under 100 ms after the last one;
    // the completing report passes regardless.
    if (m_lastReportedBytes >= 0 && !complete && received - m_lastReportedBytes < 262144 &&
        now - m_lastReportTime < 100'000'000)
        return;
    m_lastReportedBytes = received;
    m_lastReportTime = now;
    Q_EMIT progressUpdated(DownloadProgress{received, total});
}

} // namespace tolvin::speech
