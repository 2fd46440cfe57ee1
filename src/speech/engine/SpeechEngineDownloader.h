#pragma once

// Downloads one file over HTTP(S): the body streams into "<target>.partial", the length is
// checked when one is expected, and only then the file takes its final name. A ".partial" left
// by an interrupted download of the same expected length is resumed with a range request.
// Every start ends with exactly one finished or failed. GUI thread.

#include <QMetaType>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

namespace tolvin::speech {

struct DownloadProgress
{
    std::int64_t bytesReceived = 0;
    std::int64_t bytesTotal = 0;
    bool operator==(const DownloadProgress&) const = default;
};

enum class DownloadError : std::uint8_t {
    InvalidUrl = 1,
    Network = 2,
    Http = 3,
    Cancelled = 4,
    FileIo = 5,
    SizeMismatch = 6,
};

class SpeechEngineDownloader : public QObject
{
    Q_OBJECT
public:
    explicit SpeechEngineDownloader(QObject* parent = nullptr);
    ~SpeechEngineDownloader() override;

    void start(const std::string& url, const std::filesystem::path& target,
               std::uint64_t expectedSize);
    // How long a transfer may go without a byte before it fails (Network, the ".partial"
    // stays for a resume); 30 s by default. Takes effect at the next start.
    void setStallTimeout(std::chrono::milliseconds timeout) { m_stallTimeout = timeout; }
    // Aborts the running download; it ends with failed (Cancelled), the ".partial" stays for a
    // later resume.
    void cancel();
    bool isRunning() const { return m_reply != nullptr; }
    void reset();

Q_SIGNALS:
    void progressUpdated(tolvin::speech::DownloadProgress progress);
    void finished(std::filesystem::path filePath);
    void failed(tolvin::speech::DownloadError error, QString message);

private:
    void onReadyRead();
    void onReplyFinished();
    void onDownloadProgress(qint64 received, qint64 total);
    void fail(DownloadError error, const QString& message);

    QNetworkAccessManager* m_network = nullptr;
    QNetworkReply* m_reply = nullptr;
    std::filesystem::path m_target;
    std::filesystem::path m_finalPath;
    QString m_partialName;
    QString m_finalName;
    QFile* m_file = nullptr;
    std::int64_t m_expectedSize = 0;
    std::int64_t m_resumeFrom = 0; // bytes kept from an earlier attempt, 0 when none
    bool m_bodyChecked = false;    // the answer's status was looked at before the first write
    std::int64_t m_lastReportedBytes = -1;
    std::int64_t m_lastReportTime = 0;
    std::chrono::milliseconds m_stallTimeout{30000};
    bool m_cancelRequested = false; // an abort of ours, not the stall timer's
};

} // namespace tolvin::speech

Q_DECLARE_METATYPE(tolvin::speech::DownloadProgress)
Q_DECLARE_METATYPE(tolvin::speech::DownloadError)
