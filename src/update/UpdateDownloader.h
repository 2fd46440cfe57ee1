#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

class QTemporaryFile;

namespace tolvin {

// Fetches an installer into a temporary file "tolvin-update-XXXXXX.tmp", writing as data
// arrives; a failed transfer is tried again up to three attempts in all, 5 s apart. Only safe
// addresses are fetched (https, or http to this machine), redirects included; a download stops
// as soon as it grows past the expected length (or, without one, past the size limit).
class UpdateDownloader : public QObject
{
    Q_OBJECT

public:
    explicit UpdateDownloader(QObject* parent = nullptr);
    ~UpdateDownloader() override;

    // A fresh download: cancel(), then setTarget(), resetAttempts(), start().
    void setTarget(const QUrl& url, qint64 expectedLength);
    void resetAttempts();
    // One attempt with the stored address and expected length; nothing after cancel().
    void start();
    // Stops the attempt, discards its file; a scheduled retry does nothing.
    void cancel();

    int attempts() const { return m_attempts; }
    // The most a download without an expected length may bring (512 MiB); for tests.
    void setSizeLimit(qint64 bytes) { m_sizeLimit = bytes; }
    // The pause before a retry (5000 ms); for tests.
    void setRetryDelayMs(int ms) { m_retryDelayMs = ms; }

Q_SIGNALS:
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void downloadFinished(QString tempFilePath);
    void downloadFailed(QString errorMessage);

public Q_SLOTS:
    void onReadyRead();
    void onFinished();
    void onError(QNetworkReply::NetworkError error);

private:
    void releaseReply(bool abort);
    void discardFile();
    void failOrRetry();
    // Ends the attempt for good: no retry follows.
    void failNow(const QString& error);
    void onRedirected(const QUrl& target);

    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QTemporaryFile> m_file;
    QUrl m_url;
    qint64 m_expectedLength = 0;
    qint64 m_sizeLimit = qint64(512) * 1024 * 1024;
    qint64 m_written = 0;
    int m_attempts = 0;
    bool m_cancelled = false;
    int m_retryDelayMs = 5000;
    // Scheduled retries check it, so that a cancel or a fresh download disarms them.
    quint64 m_generation = 0;
};

} // namespace tolvin
