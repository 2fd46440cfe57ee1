#pragma once

// Keeps the offline speech engine installed and current: reads the active version, fetches
// the package manifest for the host, downloads, verifies, unpacks and activates the package it
// names, and publishes its state as InstallStateInfo. GUI thread; network work asynchronous,
// file work synchronous.

#include "speech/engine/EngineLayout.h"
#include "speech/engine/EngineManifest.h"
#include "speech/engine/SpeechEngineDownloader.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class INotificationPresenter;
}

namespace tolvin::speech {

enum class InstallState : std::uint8_t {
    NotInstalled = 0,
    Checking = 1,
    Downloading = 2,
    Verifying = 3,
    Installing = 4,
    UpdateAvailable = 5,
    Installed = 6,
    Failed = 7,
};

struct InstallStateInfo
{
    InstallState state = InstallState::NotInstalled;
    std::string version;
    std::string message;
    bool canRetry = false;
    DownloadProgress progress;
    std::uint64_t packageSize = 0;
};

// Network is retryable; Http when its status is 500 or more, or 429.
bool isRetryableDownloadError(DownloadError error, const QString& message);
std::optional<std::string> intactInstalledVersion(const SpeechEngineLayout& layout,
                                                  const SpeechEngineManifest& manifest,
                                                  const std::optional<std::string>& active);

class SpeechEngineDeliveryManager : public QObject
{
    Q_OBJECT
public:
    explicit SpeechEngineDeliveryManager(QObject* parent = nullptr);
    ~SpeechEngineDeliveryManager() override;

    void configure(const std::string& manifestUrl, const std::string& publicKeyBase64);
    void setAppBuild(int build);
    void setNotificationPresenter(std::shared_ptr<platform::INotificationPresenter> presenter);
    // Base of the download retry wait in milliseconds per attempt (2 s, 4 s, 8 s by default);
    // tests shorten it.
    void setRetryBaseMs(int ms) { m_retryBaseMs = ms; }

    void refresh();
    void checkForUpdates();
    void install();
    void retry();

    InstallStateInfo state() const { return m_info; }
    std::optional<std::string> installedVersion() const;
    const SpeechEngineLayout& layout() const { return *m_layout; }
    const SpeechEngineManifest& manifest() const { return m_manifest; }
    const HostEngineInfo& host() const { return m_host; }

    // Verifies, unpacks and promotes the archive on a worker thread; back on this thread the
    // "current" link is switched to it. Ignored while an install runs.
    void installPackage(const std::filesystem::path& archive);
    // How long a download may go without a byte (SpeechEngineDownloader::setStallTimeout).
    void setStallTimeout(std::chrono::milliseconds timeout);
    // Verification or unpacking is under way on the worker.
    bool isInstalling() const { return m_installRunning; }

Q_SIGNALS:
    void stateChanged(tolvin::speech::InstallStateInfo state);
    void downloadProgress(tolvin::speech::DownloadProgress progress);
    void installed(QString version);
    void installFailed(QString message, bool canRetry);

private:
    void setState(InstallState state, const std::string& message, bool canRetry);
    void emitState();
    void restoreOrFail(const InstallStateInfo& previous, const std::string& message);
    void onManifestDownloaded(const std::filesystem::path& path, const InstallStateInfo& previous);
    void onManifestDownloadFailed(const InstallStateInfo& previous, DownloadError error,
                                  const QString& message);
    void startDownload(int attempt);
    void onDownloadProgress(DownloadProgress progress);
    void onDownloadFailed(DownloadError error, const QString& message);
    void finishInstalled(const std::string& version);
    // Back from the install worker: switches the "current" link to the promoted version.
    void finishInstall(const std::filesystem::path& archive, const std::string& version, bool ok,
                       const std::string& message, bool canRetry);
    void sendInstallNotificationIfNeeded(const std::string& version);
    void sendUpdateAvailableNotificationIfNeeded(const std::string& version);

    InstallStateInfo m_info;
    SpeechEngineDownloader* m_packageDownloader = nullptr;
    std::unique_ptr<SpeechEngineLayout> m_layout;
    SpeechEngineManifest m_manifest;
    std::string m_manifestUrl;
    std::string m_publicKey;
    HostEngineInfo m_host;
    std::shared_ptr<platform::INotificationPresenter> m_presenter;
    bool m_installRequested = false;
    int m_manifestRetries = 0;
    int m_downloadAttempt = 0;
    int m_retryBaseMs = 2000;
    bool m_installRunning = false;
    std::chrono::milliseconds m_stallTimeout{30000};
};

} // namespace tolvin::speech

Q_DECLARE_METATYPE(tolvin::speech::InstallStateInfo)
