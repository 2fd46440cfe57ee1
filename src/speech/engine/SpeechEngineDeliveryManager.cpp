/*
 * Drives the speech model from manifest check to active version and reports each step through
 * stateChanged. A check downloads the manifest, tests it against the host and the files on disk,
 * and ends in Installed, UpdateAvailable, Failed or a package download. A finished download goes
 * to installPackage, which does the file work on a pool thread and posts the outcome back to
 * finishInstall for activation. m_info is the published state and m_manifest the last accepted
 * manifest; both change on the manager's thread, and the pool job works on copies.
 * m_installRunning keeps checks and second installs out while that job runs.
 */
#include "speech/engine/SpeechEngineDeliveryManager.h"

#include "platform/INotificationPresenter.h"
#include "speech/engine/EnginePackage.h"

#include <QFile>
#include <QPointer>
#include <QThreadPool>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace tolvin::speech {

namespace {

// Qt needs the type registered by name to carry it through queued signal connections. This runs
// during static initialisation, before a manager sends its first stateChanged.
const int kRegistered = [] {
    qRegisterMetaType<InstallStateInfo>("tolvin::speech::InstallStateInfo");
    return 0;
}();

// The error_code overload keeps a missing or locked file from throwing; a failed delete is
// ignored.
void removeQuietly(const fs::path& path)
{
    std::error_code ec;
    fs::remove(path, ec);
}

// One generator per thread, seeded once, so it needs no lock.
std::mt19937& jitterGenerator()
{
    thread_local std::mt19937 generator{std::random_device{}()};
    return generator;
}

} // namespace

// Network errors are worth another try, and HTTP errors only when the server may recover: "HTTP
// 503" and "HTTP 429" give true, "HTTP 404" gives false. The status is read from the message text,
// so the downloader's wording must keep the form "HTTP <number>"; without it the answer is false.
bool isRetryableDownloadError(DownloadError error, const QString& message)
{
    if (error == DownloadError::Network)
        return true;
    if (error != DownloadError::Http)
        return false;
    static const QRegularExpression status(QStringLiteral("HTTP (\\d+)"));
    const auto match = status.match(message);
    if (!match.hasMatch())
        return false;
    const int code = match.captured(1).toInt();
    return code >= 500 || code == 429;
}

// Gives back the active version only if its folder exists and holds the model files `manifest`
// asks for. The manifest may describe a newer version, so an installed model lacking files the new
// one requires counts as not intact.
std::optional<std::string> intactInstalledVersion(const SpeechEngineLayout& layout,
                                                  const SpeechEngineManifest& manifest,
                                                  const std::optional<std::string>& active)
{
    if (!active)
        return std::nullopt;
    const fs::path folder = layout.versionPath(*active);
    std::error_code ec;
    if (!fs::exists(folder, ec) || !checkModelFiles(folder, manifest))
        return std::nullopt;
    return active;
}

// The package downloader is one child object reused for every package, so its signals are
// connected once here. Manifest downloads use a separate short-lived downloader made in
// checkForUpdates.
SpeechEngineDeliveryManager::SpeechEngineDeliveryManager(QObject* parent)
    : QObject(parent), m_packageDownloader(new SpeechEngineDownloader(this)),
      m_layout(std::make_unique<SpeechEngineLayout>(app::resolveSpeechEngineRoot())),
      m_manifestUrl(defaultManifestUrl()), m_host(hostEngineInfo())
{
    (void)kRegistered;
    connect(m_packageDownloader, &SpeechEngineDownloader::progressUpdated, this,
            &SpeechEngineDeliveryManager::onDownloadProgress);
    connect(m_packageDownloader, &SpeechEngineDownloader::finished, this,
            &SpeechEngineDeliveryManager::installPackage);
    connect(m_packageDownloader, &SpeechEngineDownloader::failed, this,
            &SpeechEngineDeliveryManager::onDownloadFailed);
}

SpeechEngineDeliveryManager::~SpeechEngineDeliveryManager() = default;

void SpeechEngineDeliveryManager::setStallTimeout(std::chrono::milliseconds timeout)
{
    // Kept as well as passed on, because each manifest check creates a new downloader that needs
    // the same value.
    m_stallTimeout = timeout;
    m_packageDownloader->setStallTimeout(timeout);
}

// An empty argument keeps the present value, so either setting can be overridden alone. The URL is
// resolved with the host's platform and architecture.
void SpeechEngineDeliveryManager::configure(const std::string& manifestUrl,
                                            const std::string& publicKeyBase64)
{
    if (!manifestUrl.empty())
        m_manifestUrl = resolveManifestUrl(manifestUrl, m_host.platform, m_host.arch);
    if (!publicKeyBase64.empty())
        m_publicKey = publicKeyBase64;
}

void SpeechEngineDeliveryManager::setAppBuild(int build)
{
    // Build 0 is replaced by 1 before the compatibility check sees it.
    m_host.appBuild = build == 0 ? 1U : static_cast<std::uint32_t>(build);
}

void SpeechEngineDeliveryManager::setNotificationPresenter(
    std::shared_ptr<platform::INotificationPresenter> presenter)
{
    m_presenter = std::move(presenter);
}

std::optional<std::string> SpeechEngineDeliveryManager::installedVersion() const
{
    return m_layout->readCurrentVersion();
}

void SpeechEngineDeliveryManager::emitState()
{
    Q_EMIT stateChanged(m_info);
}

// Changes state, message and retry flag but leaves version and progress as they were. Callers that
// set those afterwards call emitState again, so listeners may see two signals for one transition,
// the first with the older version. On failure, installFailed follows stateChanged.
void SpeechEngineDeliveryManager::setState(InstallState state, const std::string& message,
                                           bool canRetry)
{
    m_info.state = state;
    m_info.message = message;
    m_info.canRetry = canRetry;
    emitState();
    if (state == InstallState::Failed)
        Q_EMIT installFailed(QString::fromStdString(message), canRetry);
}

// Keeps a failed check from hiding a working model: if the state before the check was Installed,
// it returns with its version and the message is dropped. Otherwise the failure is shown and may
// be retried.
void SpeechEngineDeliveryManager::restoreOrFail(const InstallStateInfo& previous,
                                                const std::string& message)
{
    if (previous.state == InstallState::Installed) {
        m_info = previous;
        emitState();
        return;
    }
    setState(InstallState::Failed, message, true);
}

static bool busy(InstallState state)
{
    return state == InstallState::Checking || state == InstallState::Downloading ||
           state == InstallState::Verifying || state == InstallState::Installing;
}

// Shows what is on disk first, then asks the server. The order matters: checkForUpdates takes
// m_info as the state to fall back to, so Installed and its version must be set before it runs, or
// an offline start would end in Failed despite a usable model.
void SpeechEngineDeliveryManager::refresh()
{
    if (busy(m_info.state))
        return;
    const auto active = m_layout->readCurrentVersion();
    std::error_code ec;
    if (active && fs::exists(m_layout->currentPath(), ec)) {
        setState(InstallState::Installed, {}, false);
        m_info.version = *active;
        emitState();
    }
    checkForUpdates();
}

void SpeechEngineDeliveryManager::checkForUpdates()
{
    if (m_installRunning)
        return; // the install's outcome decides the state
    // Copied before setState overwrites it with Checking; the copy travels through the callbacks
    // to restoreOrFail.
    const InstallStateInfo previous = m_info;
    setState(InstallState::Checking, {}, false);
    if (!m_layout->ensureDirectories()) {
        restoreOrFail(previous, "Не удалось создать каталоги");
        return;
    }
    auto* downloader = new SpeechEngineDownloader(this);
    downloader->setStallTimeout(m_stallTimeout);
    connect(downloader, &SpeechEngineDownloader::finished, this,
            [this, downloader, previous](const fs::path& path) {
                // The downloader is still emitting this signal, so it is deleted later from the
                // event loop and not on the spot.
                downloader->deleteLater();
                onManifestDownloaded(path, previous);
            });
    connect(downloader, &SpeechEngineDownloader::failed, this,
            [this, downloader, previous](DownloadError error, const QString& message) {
                downloader->deleteLater();
                onManifestDownloadFailed(previous, error, message);
            });
    // The expected size is passed as 0, as the manifest's size is not known beforehand, unlike
    // that of the package in startDownload.
    downloader->start(m_manifestUrl, m_layout->downloadsPath() / "manifest.json", 0);
}

void SpeechEngineDeliveryManager::onManifestDownloadFailed(const InstallStateInfo& previous,
                                                           DownloadError, const QString& message)
{
    // Tries again at once, without a delay. Counting from the 0 that retry() sets, failures at 0,
    // 1 and 2 start another check and the fourth is reported.
    if (m_manifestRetries <= 2) {
        ++m_manifestRetries;
        checkForUpdates();
        return;
    }
    restoreOrFail(previous, "Не удалось загрузить манифест: " + message.toStdString());
}

// Decides what a fetched manifest leads to. The cases go from cheapest to dearest: the version is
// already active, it lies complete on disk but inactive, an older model still works, and last a
// download is needed. Each earlier case must return, or the package would be fetched needlessly.
void SpeechEngineDeliveryManager::onManifestDownloaded(const fs::path& path,
                                                       const InstallStateInfo& previous)
{
    QFile file(toQStringPath(path));
    if (!file.open(QIODevice::ReadOnly)) {
        restoreOrFail(previous, "Не удалось прочитать манифест");
        return;
    }
    const ManifestParseResult parsed = parseManifest(file.readAll().toStdString());
    file.close();
    if (!parsed.valid()) {
        restoreOrFail(previous, "Ошибка манифеста: " + parsed.message);
        return;
    }
    const SpeechEngineManifest& manifest = *parsed.manifest;
    // A manifest for another host is never kept: install() must not fetch its package.
    const CompatibilityResult compatible = checkCompatibility(manifest, m_host);
    if (!compatible.compatible) {
        // Also deletes the downloaded file, since finishInstall copies manifest.json from the
        // downloads folder into the installed version. Returning before m_manifest is assigned
        // keeps the previously accepted manifest, if there was one.
        removeQuietly(m_layout->downloadsPath() / "manifest.json");
        const bool canRetry = compatible.reason == IncompatibilityReason::Platform ||
                              compatible.reason == IncompatibilityReason::Arch ||
                              compatible.reason == IncompatibilityReason::BuildProfile;
        setState(InstallState::Failed,
                 "Несовместимая версия: " + describeIncompatibility(compatible, manifest, m_host),
                 canRetry);
        return;
    }
    m_manifest = manifest;

    const auto active = m_layout->readCurrentVersion();
    std::error_code ec;
    // The version number alone is not enough: a damaged current folder fails checkModelFiles and
    // falls through to the cases below.
    if (active && *active == m_manifest.version && fs::exists(m_layout->currentPath(), ec) &&
        checkModelFiles(m_layout->currentPath(), m_manifest)) {
        finishInstalled(*active);
        return;
    }
    // Picks up a version that was promoted but never activated, for instance when activateVersion
    // failed in finishInstall. It is switched on without a new download, and only when no version
    // is active.
    if (!active && fs::is_directory(m_layout->versionPath(m_manifest.version), ec) &&
        checkModelFiles(m_layout->versionPath(m_manifest.version), m_manifest) &&
        m_layout->activateVersion(m_manifest.version)) {
        finishInstalled(m_manifest.version);
        return;
    }
    // With a working model the update is only offered, and the download waits for install().
    // Without one, because nothing is installed or the files are incomplete, control reaches the
    // last line and the download starts unasked.
    if (intactInstalledVersion(*m_layout, m_manifest, active)) {
        setState(InstallState::UpdateAvailable, {}, false);
        m_info.version = m_manifest.version;
        m_info.packageSize = m_manifest.artifact.size;
        emitState();
        sendUpdateAvailableNotificationIfNeeded(m_manifest.version);
        // install() was called before a manifest was known, so the request is carried out now. The
        // flag is cleared first so that a later check does not start a download by itself.
        if (m_installRequested) {
            m_installRequested = false;
            startDownload(0);
        }
        return;
    }
    startDownload(0);
}

void SpeechEngineDeliveryManager::finishInstalled(const std::string& version)
{
    setState(InstallState::Installed, {}, false);
    // Set after setState, so the first stateChanged may still carry the old version; the emitState
    // below sends the right one.
    m_info.version = version;
    Q_EMIT installed(QString::fromStdString(version));
    emitState();
}

// Without an accepted manifest there is no package address, so the wish is remembered and a check
// started; onManifestDownloaded picks it up. With a manifest, the call does nothing while a check,
// download or install is under way or when the model is already installed.
void SpeechEngineDeliveryManager::install()
{
    if (m_manifest.version.empty()) {
        m_installRequested = true;
        checkForUpdates();
        return;
    }
    const InstallState s = m_info.state;
    if (s == InstallState::NotInstalled || s == InstallState::UpdateAvailable ||
        s == InstallState::Failed)
        startDownload(0);
}

void SpeechEngineDeliveryManager::retry()
{
    if (m_info.state != InstallState::Failed || !m_info.canRetry)
        return;
    m_manifestRetries = 0;
    // Forgets the accepted manifest so that install() cannot use it before the new check has
    // finished; an empty version is how install() recognises that none is loaded.
    m_manifest = SpeechEngineManifest{};
    checkForUpdates();
}

// `attempt` counts earlier tries of the same package, 0 for a fresh start. It is kept in
// m_downloadAttempt because the failed signal does not carry it.
void SpeechEngineDeliveryManager::startDownload(int attempt)
{
    setState(InstallState::Downloading, {}, false);
    m_info.version = m_manifest.version;
    // Starts at zero of the size the manifest promises, so a progress display has its total before
    // the first bytes arrive.
    m_info.progress = {0, static_cast<std::int64_t>(m_manifest.artifact.size)};
    emitState();
    const fs::path target =
        m_layout->downloadsPath() /
        pathFromUtf8(archiveFileName(m_manifest.artifact.url, m_manifest.version));
    m_downloadAttempt = attempt;
    m_packageDownloader->start(m_manifest.artifact.url, target, m_manifest.artifact.size);
}

void SpeechEngineDeliveryManager::onDownloadProgress(DownloadProgress progress)
{
    m_info.progress = progress;
    Q_EMIT downloadProgress(progress);
    emitState();
}

void SpeechEngineDeliveryManager::onDownloadFailed(DownloadError error, const QString& message)
{
    const int attempt = m_downloadAttempt;
    const bool retryable = isRetryableDownloadError(error, message);
    // Attempts 0, 1 and 2 may be followed by another, which makes four downloads at most before
    // Failed is shown.
    if (retryable && attempt < 3) {
        // The wait doubles with each attempt, is capped at 15 times m_retryBaseMs, and grows by up
        // to a quarter at random so that many clients do not return together. With a base of 2000
        // ms, attempt 2 gives 2000 * 4 = 8000, below the cap of 30000, and waits between 8 and 10
        // seconds.
        const double base = std::min(30.0 * 1000.0 / 2000.0 * m_retryBaseMs,
                                     static_cast<double>(m_retryBaseMs) * (1 << attempt));
        std::uniform_real_distribution<double> fraction(0.0, 0.25);
        const int waitMs = static_cast<int>(base + base * fraction(jitterGenerator()));
        QTimer::singleShot(waitMs, this, [this, attempt] {
            // The state stays Downloading during the wait, which also makes refresh() hold back.
            // If something else has changed it by then, the retry is dropped.
            if (m_info.state == InstallState::Downloading)
                startDownload(attempt + 1);
        });
        return;
    }
    setState(InstallState::Failed, "Ошибка загрузки: " + message.toStdString(), retryable);
}

namespace {

// The outcome carried from the pool thread to finishInstall. It starts as a failure, so success
// has to be stated explicitly.
struct PreparedInstall
{
    bool ok = false;
    std::string message;
    bool canRetry = false;
};

// The file work of an install, off the GUI thread: one pass over the archive for its digest,
// the signature, the staging folder, the system tar, the model files and the promotion of the
// staged folder. `verified` is called once the package is known to be genuine.
PreparedInstall prepareInstall(const SpeechEngineLayout& layout,
                               const SpeechEngineManifest& manifest,
                               const std::string& publicKey, const fs::path& archive,
                               const std::function<void()>& verified)
{
    const std::string& v = manifest.version;
    const auto digest = sha256FileHex(archive);
    // An empty sha256 in the manifest skips this comparison. A digest that could not be computed
    // then fails at the signature step below, which needs one in every case.
    if (!manifest.artifact.sha256.empty() &&
        (!digest || !digestMatches(*digest, manifest.artifact.sha256))) {
        removeQuietly(archive);
        return {false, "Хеш не совпадает", true};
    }
    if (!digest || !verifyPackageSignature(*digest, manifest.artifact.signature, publicKey)) {
        // A wrong signature is final, while a wrong hash may be retried: a damaged transfer can
        // come out right next time, but a package with the expected hash would bring the same
        // signature problem again.
        removeQuietly(archive);
        return {false, "Неверная подпись артефакта", false};
    }
    verified();
    const auto staging = layout.prepareStaging(v);
    if (!staging)
        return {false, "Не удалось создать staging", true};
    // Unpacking goes to staging, so a failure here or in the file check leaves the installed
    // versions alone; each failing step from here on clears the staging folder. The archive is
    // kept until finishInstall succeeds.
    if (!extractPackage(archive, *staging)) {
        layout.removeStaging(v);
        return {false, "Ошибка распаковки", true};
    }
    if (!checkModelFiles(*staging, manifest)) {
        layout.removeStaging(v);
        return {false, "Установка повреждена: не все файлы модели присутствуют", true};
    }
    if (!layout.promote(v)) {
        layout.removeStaging(v);
        return {false, "Ошибка промоушена", true};
    }
    return {true, {}, false};
}

} // namespace

// Moves the slow work to the global thread pool and returns at once. The job does not touch the
// manager's members directly: state changes go through `post` as queued calls, which run in the
// order they were posted, so Installing is shown before the outcome.
void SpeechEngineDeliveryManager::installPackage(const fs::path& archive)
{
    if (m_installRunning)
        return;
    setState(InstallState::Verifying, {}, false);
    m_installRunning = true;
    QPointer<SpeechEngineDeliveryManager> guard(this);
    // Runs `step` on the manager's thread while the manager exists.
    auto post = [guard](std::function<void(SpeechEngineDeliveryManager&)> step) {
        if (!guard)
            return;
        // Queued delivery leaves time for the manager to be destroyed, hence the second look at
        // `guard` inside the lambda.
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, step = std::move(step)] {
                if (guard)
                    step(*guard);
            },
            Qt::QueuedConnection);
    };
    // The layout, manifest and key are copies: the job may outlive the manager.
    QThreadPool::globalInstance()->start([post, layout = *m_layout, manifest = m_manifest,
                                          key = m_publicKey, archive] {
        PreparedInstall prepared;
        // Whatever is thrown must become a result. An exception leaving the job would end the
        // process, and without the final post m_installRunning would stay true and block every
        // later check and install.
        try {
            prepared = prepareInstall(layout, manifest, key, archive, [&post] {
                post([](SpeechEngineDeliveryManager& self) {
                    if (self.m_installRunning)
                        self.setState(InstallState::Installing, {}, false);
                });
            });
        } catch (const std::exception& e) {
            prepared = {false, std::string("Ошибка установки: ") + e.what(), true};
        } catch (...) {
            prepared = {false, "Ошибка установки", true};
        }
        // The version comes from the job's own manifest copy, so finishInstall activates what was
        // unpacked even if m_manifest has changed meanwhile.
        post([archive, version = manifest.version, prepared](SpeechEngineDeliveryManager& self) {
            self.finishInstall(archive, version, prepared.ok, prepared.message,
                               prepared.canRetry);
        });
    });
}

// Last part of an install, back on the manager's thread: activate the promoted folder, store its
// manifest, drop the archive, announce it.
void SpeechEngineDeliveryManager::finishInstall(const fs::path& archive, const std::string& v,
                                                bool ok, const std::string& message,
                                                bool canRetry)
{
    // Cleared before the outcome is looked at, so a failed install also lets checks and new
    // installs run again.
    m_installRunning = false;
    if (!ok) {
        setState(InstallState::Failed, message, canRetry);
        return;
    }
    if (!m_layout->activateVersion(v)) {
        setState(InstallState::Failed, "Не удалось активировать версию", true);
        return;
    }
    {
        // Keeps the manifest next to the model it describes. A failure to open either file is
        // ignored, as the version is already active by now.
        QFile copy(toQStringPath(m_layout->versionPath(v) / "manifest.json"));
        if (copy.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            QFile source(toQStringPath(m_layout->downloadsPath() / "manifest.json"));
            if (source.open(QIODevice::ReadOnly))
                copy.write(source.readAll());
        }
    }
    // Only now is the archive of no more use; after a failed activation above it stays in the
    // downloads folder.
    removeQuietly(archive);
    finishInstalled(v);
    sendInstallNotificationIfNeeded(v);
}

// Shows a notice once per version: the version last announced is kept under `key`, also when
// no presenter is set.
static void notifyOncePerVersion(const std::shared_ptr<platform::INotificationPresenter>& presenter,
                                 const QString& key, const std::string& version,
                                 const std::string& text, bool speechHistoryNotice)
{
    QSettings settings;
    if (settings.value(key).toString().toStdString() == version)
        return;
    if (presenter) {
        // The permission answer may come late, so the callback holds the presenter weakly and does
        // nothing if it is gone by then.
        std::weak_ptr<platform::INotificationPresenter> weak = presenter;
        presenter->requestPermission([weak, text, speechHistoryNotice](bool granted) {
            const auto alive = weak.lock();
            if (!alive || !granted)
                return;
            if (speechHistoryNotice)
                alive->showSpeechHistoryNotification("Tolvin", text);
            else
                alive->showSimpleNotification("Tolvin", text);
        });
    }
    // Stored whatever the permission answer is, so a user who refuses is not asked again for the
    // same version; the next version asks once more.
    settings.setValue(key, QString::fromStdString(version));
}

// Uses its own settings key, apart from the one for finished installs, so a version can be
// announced once as available and once as installed.
void SpeechEngineDeliveryManager::sendUpdateAvailableNotificationIfNeeded(
    const std::string& version)
{
    notifyOncePerVersion(m_presenter, QStringLiteral("SpeechEngine.lastNotifiedAvailableVersion"),
                         version, "Доступно обновление речевой модели v" + version, true);
}

void SpeechEngineDeliveryManager::sendInstallNotificationIfNeeded(const std::string& version)
{
    notifyOncePerVersion(m_presenter, QStringLiteral("SpeechEngine.lastNotifiedVersion"), version,
                         "Речевой движок v" + version + " установлен", false);
}

} // namespace tolvin::speech
