/*
 * Drives a SpeechEngineDeliveryManager through check, download, verification and installation
 * against a local HTTP service, with packages built and signed on the spot. A typical scenario
 * publishes a manifest and an archive, calls refresh(), install() or retry(), waits until the
 * manager comes to rest, then compares the recorded signals, the notifications and the folder
 * tree. The engine folder, the service and the presenter outlive a manager, so makeManager() plays
 * a program restart with the disk contents kept. Publishing has to come before the call that
 * fetches, and the records are cleared between steps where a later count must not include earlier
 * ones.
 */
#include "speech/engine/SpeechEngineDeliveryManager.h"

#include "EnginePackageFixture.h"
#include "platform/INotificationPresenter.h"
#include "speech/engine/BatchRecognizer.h"
#include "support/AudioSamples.h"
#include "support/TestEnvironment.h"
#include "support/TestService.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

namespace tolvin::speech {
namespace {

namespace fs = std::filesystem;
using test::TestService;
using S = InstallState;

// Keeps the notification texts so that a test can compare them as a list. The titles are dropped,
// and the prefix "history: " tells which of the two notification methods was used.
struct RecordingPresenter final : platform::INotificationPresenter
{
    std::vector<std::string> shown;
    // Grants the permission synchronously, before the call returns, so no test has to wait for an
    // answer.
    void requestPermission(std::function<void(bool)> callback) override { callback(true); }
    void showDictionaryPrompt(const std::string&, std::function<void(bool)>) override {}
    void showSimpleNotification(const std::string&, const std::string& text) override
    {
        shown.push_back(text);
    }
    void showSpeechHistoryNotification(const std::string&, const std::string& text) override
    {
        shown.push_back("history: " + text);
    }
};

// Holds one channel, one signing key and one engine folder per test. The manager is the
// replaceable part: tests destroy and rebuild it while the rest stays.
class DeliveryTest : public ::testing::Test
{
protected:
    // Order matters here: the engine folder must be in the environment before makeManager()
    // creates a manager, and the presenter must exist before it is handed over. The folder
    // "engine" is placed one level below the temporary folder, which lets a test notice files that
    // land beside it.
    void SetUp() override
    {
        // A missing model counts as a failure, not as a skip. GTEST_FAIL returns from SetUp, and
        // GoogleTest then leaves out the test body.
        if (!test::speechEngineAvailable())
            GTEST_FAIL() << "synthetic speech model or sherpa-onnx runtime not built";
        ASSERT_TRUE(m_dir.isValid());
        // canonical() resolves links in the temporary path, so later comparisons and the link
        // handling work on the real location. It throws if the folder does not exist, hence the
        // check before it.
        m_work = fs::canonical(fs::path(m_dir.path().toStdString()));
        m_root = m_work / "engine";
        m_env.emplace("TOLVIN_SPEECH_ENGINE_DIR", QByteArray::fromStdString(m_root.string()));
        m_presenter = std::make_shared<RecordingPresenter>();
        makeManager();
    }

    // Starts a new manager on the same folder, as a program restart would. The new object is
    // constructed before the assignment destroys the old one, so both exist for a moment; a test
    // that needs the old one gone first calls m_manager.reset() itself. The presenter's list is
    // not cleared, which lets a test count notices across a restart.
    void makeManager()
    {
        m_manager = std::make_unique<SpeechEngineDeliveryManager>();
        // The manager gets only the public half of m_key, so a package signed by another
        // SigningKey must fail its signature check.
        m_manager->configure(m_service.baseUrlUtf8() + "/speech-engine", m_key.publicBase64());
        m_manager->setAppBuild(1275);
        // Ten milliseconds as the base keeps the runs with three retries short.
        m_manager->setRetryBaseMs(10);
        m_manager->setNotificationPresenter(m_presenter);
        m_states.clear();
        m_installed.clear();
        m_failures.clear();
        // The manager is also the context object of these connections, so they end with it and a
        // discarded manager cannot write into the records of its successor.
        QObject::connect(m_manager.get(), &SpeechEngineDeliveryManager::stateChanged,
                         m_manager.get(), [this](InstallStateInfo s) { m_states.push_back(s); });
        QObject::connect(m_manager.get(), &SpeechEngineDeliveryManager::installed, m_manager.get(),
                         [this](QString v) { m_installed.push_back(v); });
        QObject::connect(m_manager.get(), &SpeechEngineDeliveryManager::installFailed,
                         m_manager.get(),
                         [this](QString m, bool r) { m_failures.emplace_back(m, r); });
    }

    // For version "2.0" the path ends in engine-2.0.tar, the same name the archive has in the
    // downloads folder, which the tests rely on when they look for it there.
    std::string packageUrl(const std::string& version) const
    {
        return m_service.baseUrlUtf8() + "/speech-engine/packages/engine-" + version + ".tar";
    }

    // Publishes `package` (manifest and archive) on the channel.
    void publish(const test::EnginePackage& package)
    {
        // The channel has one manifest path for every version, so publishing again replaces the
        // offer, while archives of other versions stay at their own paths.
        m_service.serveFile("/speech-engine/manifests/windows-x86_64.json",
                            QByteArray::fromStdString(package.manifestText()), "application/json");
        // The archive's path is taken from the manifest itself, so the served path and the one the
        // manager requests cannot drift apart.
        const QUrl url(
            QString::fromStdString(package.manifest["artifact"]["url"].get<std::string>()));
        m_service.serveFile(url.path().toUtf8(), package.archive);
    }

    // Builds a package signed with m_key. The optional `tamper` gets the package folder before it
    // is packed, so its changes are covered by the digest and the signature and show up only after
    // both checks have passed.
    test::EnginePackage makePackage(const std::string& version,
                                    const std::function<void(const fs::path&)>& tamper = {})
    {
        return test::buildEnginePackage(m_work, version, packageUrl(version), m_key, tamper);
    }

    // True in the three states where the manager waits for a new call. A wait on this straight
    // after refresh() counts on that call having left the resting state already. Where a run
    // passes through Installed on its way, or may end where it began, tests wait for a named state
    // or for a number of reports instead.
    bool settled()
    {
        const S s = m_manager->state().state;
        return s == S::Installed || s == S::Failed || s == S::UpdateAvailable;
    }
    bool waitSettled()
    {
        return test::waitUntil([this] { return settled(); }, 60000);
    }

    // Collapses runs of the same state, since a download may report its state many times:
    // Checking, Downloading, Downloading, Verifying gives three entries. A state that comes back
    // later is kept, so Installed, Checking, Installed stays as it is.
    std::vector<S> stateTrail() const
    {
        std::vector<S> trail;
        for (const auto& s : m_states) {
            if (trail.empty() || trail.back() != s.state)
                trail.push_back(s.state);
        }
        return trail;
    }

    // Brings a version to Installed and then empties the records and notices, so the caller's
    // counts start at zero. An ASSERT in here returns from this helper only, not from the calling
    // test.
    void installFirst(const std::string& version)
    {
        publish(makePackage(version));
        m_manager->refresh();
        ASSERT_TRUE(waitSettled());
        ASSERT_EQ(m_manager->state().state, S::Installed) << m_manager->state().message;
        m_states.clear();
        m_installed.clear();
        m_failures.clear();
        m_presenter->shown.clear();
    }

    // Whatever is not manifest.json counts, so an unfinished ".partial" file is found too. The
    // downloads folder must exist, because directory_iterator throws otherwise.
    bool downloadsHoldArchives() const
    {
        for (const auto& e : fs::directory_iterator(m_root / "downloads")) {
            if (e.path().filename() != "manifest.json")
                return true;
        }
        return false;
    }

    // Members are destroyed in reverse order of declaration. The settings, the folder, the
    // environment value and the service stand above m_manager, so they are still there while it
    // shuts down.
    test::ScopedSettingsStore m_settings;
    QTemporaryDir m_dir;
    fs::path m_work;
    fs::path m_root;
    // Optional because its value, the engine folder, is known only in SetUp.
    std::optional<test::ScopedEnv> m_env;
    TestService m_service;
    test::SigningKey m_key;
    std::shared_ptr<RecordingPresenter> m_presenter;
    std::unique_ptr<SpeechEngineDeliveryManager> m_manager;
    std::vector<InstallStateInfo> m_states;
    std::vector<QString> m_installed;
    // The message of a failure and whether a retry is offered for it.
    std::vector<std::pair<QString, bool>> m_failures;
};

// Follows one package from an empty folder to recognized speech, then checks that a second
// refresh() changes nothing.
TEST_F(DeliveryTest, FreshInstallationLetsTheRecognizerDecodeSpeech)
{
    const auto package = makePackage("1.0");
    publish(package);
    EXPECT_FALSE(m_manager->installedVersion());
    m_manager->refresh();
    ASSERT_TRUE(waitSettled());
    const InstallStateInfo info = m_manager->state();
    ASSERT_EQ(info.state, S::Installed) << info.message;
    EXPECT_EQ(info.version, "1.0");
    EXPECT_EQ(stateTrail(), (std::vector<S>{S::Checking, S::Downloading, S::Verifying,
                                            S::Installing, S::Installed}));
    EXPECT_EQ(m_installed, std::vector<QString>{QStringLiteral("1.0")});
    EXPECT_TRUE(m_failures.empty());
    // The progress of the download is still part of the state after installation, with the full
    // archive length as its received count.
    EXPECT_EQ(info.progress.bytesReceived, package.archive.size());
    EXPECT_EQ(m_manager->installedVersion(), "1.0");
    // The version folder keeps the manifest byte for byte as it was downloaded.
    EXPECT_EQ(test::readAll(m_root / "versions" / "1.0" / "manifest.json"),
              test::readAll(m_root / "downloads" / "manifest.json"));
    EXPECT_FALSE(downloadsHoldArchives());
    EXPECT_EQ(m_presenter->shown, std::vector<std::string>{"Речевой движок v1.0 установлен"});

    // The recognizer loads the installed model through the "current" link and decodes speech.
    const auto speech = test::renderRussian("Добрый день, как ваши дела сегодня?");
    ASSERT_TRUE(speech) << "espeak-ng did not render";
    BatchRecognizer recognizer(test::sherpaLibraryDir());
    ASSERT_EQ(recognizer.initialize(ModelProfile::builtinDefault(), currentModelsPath(m_root),
                                    DecodingOptions{}),
              ModelLoadStatus{});
    const RecognitionResult result =
        recognizer.recognize(AudioBuffer{speech->samples, speech->rate});
    EXPECT_TRUE(result.success) << result.error;
    EXPECT_EQ(result.text, test::kSyntheticText);

    // The next start finds it current: Installed, Checking, Installed, no second notice.
    m_states.clear();
    // Cleared so that the count below shows that `installed` is sent again for an engine that was
    // already there, although the presenter gets no second notice.
    m_installed.clear();
    m_manager->refresh();
    // Four reports are awaited while the collapsed trail has three entries, because a state is
    // reported twice in a row. Waiting for Installed would end at once, as the manager is already
    // in it.
    ASSERT_TRUE(test::waitUntil([this] { return m_states.size() >= 4; }));
    EXPECT_EQ(stateTrail(), (std::vector<S>{S::Installed, S::Checking, S::Installed}));
    EXPECT_EQ(m_installed.size(), 1U);
    EXPECT_EQ(m_presenter->shown.size(), 1U);
    EXPECT_EQ(m_service.count(TestService::Route::File), 3); // manifest, archive, manifest
}

// With an engine active, refresh() stops at the offer and only install() goes on to fetch the
// archive.
TEST_F(DeliveryTest, ANewerVersionIsOfferedThenInstalledBesideTheOld)
{
    installFirst("1.0");
    const auto next = makePackage("2.0");
    publish(next);
    m_manager->refresh();
    ASSERT_TRUE(waitSettled());
    InstallStateInfo info = m_manager->state();
    ASSERT_EQ(info.state, S::UpdateAvailable);
    EXPECT_EQ(info.version, "2.0");
    EXPECT_EQ(info.packageSize, static_cast<std::uint64_t>(next.archive.size()));
    EXPECT_EQ(m_manager->installedVersion(), "1.0");
    EXPECT_EQ(m_presenter->shown,
              std::vector<std::string>{"history: Доступно обновление речевой модели v2.0"});

    // Offered once per version, also for a new manager (a restart).
    makeManager();
    m_manager->refresh();
    // Waits for this state by name: a new manager with an active engine reports Installed before
    // it checks, and settled() would accept that.
    ASSERT_TRUE(test::waitUntil([this] { return m_manager->state().state == S::UpdateAvailable; }));
    EXPECT_EQ(m_presenter->shown.size(), 1U);

    m_manager->install();
    ASSERT_TRUE(test::waitUntil([this] { return m_manager->state().state == S::Installed; }));
    EXPECT_EQ(m_manager->installedVersion(), "2.0");
    // Both folders are checked against the 2.0 manifest, which works because the two test packages
    // carry the same model files. The first check shows that the update left the old version's
    // folder in place.
    EXPECT_TRUE(checkModelFiles(m_root / "versions" / "1.0", m_manager->manifest()));
    EXPECT_TRUE(checkModelFiles(m_root / "current", m_manager->manifest()));
}

// Each case publishes a 2.0 that goes wrong at one particular step, from digest through signature
// and unpacking to the final file check. The expected message tells which step refused it.
TEST_F(DeliveryTest, ABrokenPackageFailsItsStepAndTheOldEngineStaysActive)
{
    installFirst("1.0");
    const test::SigningKey otherKey;
    struct Case
    {
        const char* name;
        std::function<test::EnginePackage()> make;
        std::string message;
        bool canRetry;
        // Failures of the digest or the signature delete the downloaded archive; failures of
        // unpacking or of the file check keep it.
        bool archiveDeleted;
    };
    // Makes the manifest fit a replaced archive again. The signature covers the digest's hex text,
    // so the digest is computed first. Without this, a swapped archive would already fail by its
    // size or digest and never reach the step under test.
    const auto resign = [this](test::EnginePackage p, const test::SigningKey& key) {
        const std::string digest =
            QCryptographicHash::hash(p.archive, QCryptographicHash::Sha256).toHex().toStdString();
        p.manifest["artifact"]["sha256"] = digest;
        p.manifest["artifact"]["size"] = p.archive.size();
        p.manifest["artifact"]["signature"] = key.sign(digest);
        return p;
    };
    const Case cases[] = {
        {"digest differs",
         [&] {
             auto p = makePackage("2.0");
             // Has the length of a SHA-256 in hex but not the right value. The size stays correct,
             // so the download completes and the digest is the first thing to fail, before the
             // signature is looked at.
             p.manifest["artifact"]["sha256"] = std::string(64, 'a');
             return p;
         },
         "Хеш не совпадает", true, true},
        {"signed by another key", [&] { return resign(makePackage("2.0"), otherKey); },
         "Неверная подпись артефакта", false, true},
        {"signature of the upper-case digest",
         [&] {
             auto p = makePackage("2.0");
             const auto digest =
                 QByteArray::fromStdString(p.manifest["artifact"]["sha256"]).toUpper();
             // The sha256 field keeps its lower-case form and matches the archive, so only the
             // signature is wrong: it must cover the digest exactly as the manifest spells it.
             p.manifest["artifact"]["signature"] = m_key.sign(digest.toStdString());
             return p;
         },
         "Неверная подпись артефакта", false, true},
        {"not an archive",
         [&] {
             auto p = makePackage("2.0");
             // 28 bytes of text. resign() gives it a matching size, digest and signature, so
             // unpacking is the first step that can refuse it.
             p.archive = "definitely not a tar archive";
             return resign(p, m_key);
         },
         "Ошибка распаковки", true, false},
        {"link out of the package",
         [&] {
             auto p = makePackage("2.0");
             // In the tar format '5' marks a directory and '2' a symbolic link. The link target
             // lies outside the package, and unpacking must refuse it.
             p.archive = test::makeRawTar(
                 {{"models/", '5', {}, {}}, {"models/tokens.txt", '2', {}, "/etc/passwd"}});
             return resign(p, m_key);
         },
         "Ошибка распаковки", true, false},
        {"a model file missing",
         [&] {
             // The file is gone before packing, so digest, signature and unpacking all succeed and
             // only the check for complete model files fails.
             return makePackage(
                 "2.0", [](const fs::path& r) { fs::remove(r / "models" / "joiner.onnx"); });
         },
         "Установка повреждена: не все файлы модели присутствуют", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto package = c.make();
        publish(package);
        m_failures.clear();
        // Has an effect only when the case before left a retryable failure. In the first round,
        // and after a manager was replaced below, the state is not Checking afterwards and
        // refresh() starts the run instead.
        m_manager->retry(); // from an earlier failure
        if (m_manager->state().state != S::Checking)
            m_manager->refresh();
        ASSERT_TRUE(waitSettled());
        // Because 1.0 is active, 2.0 is first offered, and the faults of the archive show only
        // once install() has fetched it.
        if (m_manager->state().state == S::UpdateAvailable) {
            m_manager->install();
            ASSERT_TRUE(waitSettled());
        }
        const InstallStateInfo info = m_manager->state();
        EXPECT_EQ(info.state, S::Failed);
        EXPECT_EQ(info.message, c.message);
        EXPECT_EQ(info.canRetry, c.canRetry);
        ASSERT_EQ(m_failures.size(), 1U);
        EXPECT_EQ(m_failures[0].first.toStdString(), c.message);
        EXPECT_EQ(m_manager->installedVersion(), "1.0");
        // Neither the final folder nor the staging folder may remain, otherwise a later start
        // could find a half-made 2.0.
        EXPECT_FALSE(fs::exists(m_root / "versions" / "2.0"));
        EXPECT_FALSE(fs::exists(m_root / "versions" / ".2.0.staging"));
        EXPECT_EQ(fs::exists(m_root / "downloads" / "engine-2.0.tar"), !c.archiveDeleted);
        // Leave a retryable failure state for the next case.
        if (!c.canRetry) {
            makeManager();
        }
    }
}

// Four situations in sequence on one folder. The first needs a folder without an engine; the later
// ones need the 1.0 that installFirst() puts there, so their order is fixed.
TEST_F(DeliveryTest, ManifestFailures)
{
    // Nothing on the channel and no engine: three immediate retries, then the failure.
    m_manager->refresh();
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_manager->state().state, S::Failed);
    EXPECT_TRUE(m_manager->state().canRetry);
    EXPECT_TRUE(m_manager->state().message.starts_with("Не удалось загрузить манифест: HTTP 404"))
        << m_manager->state().message;
    // Paths that the service does not serve are counted under Route::Unknown: one first try and
    // three retries make four requests.
    EXPECT_EQ(m_service.count(TestService::Route::Unknown), 4);
    m_service.clearRequests();
    m_manager->retry();
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_service.count(TestService::Route::Unknown), 4); // the counter starts again

    // An engine is active and the manifest does not parse: back to Installed, no failure.
    installFirst("1.0");
    m_service.serveFile("/speech-engine/manifests/windows-x86_64.json", "{broken");
    m_manager->refresh();
    ASSERT_TRUE(test::waitUntil([this] { return m_states.size() >= 4; }));
    // Lets reports that are still queued arrive, so that the empty failure list below means
    // something.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_manager->state().state, S::Installed);
    EXPECT_EQ(m_manager->state().version, "1.0");
    EXPECT_TRUE(m_failures.empty());

    // A manifest whose version would climb out of the engine folder is refused as invalid.
    auto hostile = makePackage("1.0");
    // Below the versions folder this name would resolve to "evil" beside the engine folder: the
    // first ".." leaves versions, the second leaves engine. The checks below look there and one
    // level deeper.
    hostile.manifest["version"] = "../../evil";
    publish(hostile);
    m_states.clear();
    m_manager->refresh();
    ASSERT_TRUE(test::waitUntil([this] { return m_states.size() >= 4; }));
    EXPECT_EQ(m_manager->state().state, S::Installed);
    EXPECT_FALSE(fs::exists(m_work / "evil"));
    EXPECT_FALSE(fs::exists(m_root / "evil"));
    // Counts the entries of the versions folder. Only 1.0 may be there, so a stray folder under an
    // unexpected name is caught as well.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_root / "versions"), fs::directory_iterator()),
              1);

    // No channel at a start with an active engine: Installed (twice), four checks, then the
    // failure is shown; the engine stays active for dictation.
    makeManager();
    m_service.removeFile("/speech-engine/manifests/windows-x86_64.json");
    m_manager->refresh();
    ASSERT_TRUE(test::waitUntil([this] { return m_manager->state().state == S::Failed; }));
    std::vector<S> seen;
    for (const auto& st : m_states)
        seen.push_back(st.state);
    // Compares the raw list and not stateTrail(), which would collapse the four checks into one
    // entry.
    EXPECT_EQ(seen, (std::vector<S>{S::Installed, S::Installed, S::Checking, S::Checking,
                                    S::Checking, S::Checking, S::Failed}));
    EXPECT_TRUE(m_manager->state().message.starts_with("Не удалось загрузить манифест: "));
    EXPECT_EQ(m_manager->installedVersion(), "1.0");
}

// Covers a manifest for another platform, then one that demands a newer application. No engine is
// installed, so both refusals end in Failed.
TEST_F(DeliveryTest, AnIncompatibleManifestIsNeitherKeptNorInstalled)
{
    auto package = makePackage("1.0");
    package.manifest["platform"] = "linux";
    // The change leaves the archive's digest and signature valid, so the platform is the only
    // reason to refuse.
    publish(package);
    m_manager->refresh();
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_manager->state().state, S::Failed);
    EXPECT_EQ(m_manager->state().message,
              "Несовместимая версия: манифест для Linux, приложение — Windows");
    EXPECT_TRUE(m_manager->state().canRetry);
    EXPECT_FALSE(fs::exists(m_root / "downloads" / "manifest.json"));
    EXPECT_TRUE(m_manager->manifest().version.empty());

    // install() after the refusal fetches a manifest again instead of the refused package.
    m_states.clear();
    m_manager->install();
    // No wait in between: install() has to report its first state before it returns.
    ASSERT_FALSE(m_states.empty());
    EXPECT_EQ(m_states.front().state, S::Checking);
    ASSERT_TRUE(waitSettled());
    // The last file asked for is the manifest, which shows that the refused package's archive was
    // not requested.
    EXPECT_EQ(m_service.requests(TestService::Route::File).back().path,
              "/speech-engine/manifests/windows-x86_64.json");
    EXPECT_FALSE(m_manager->installedVersion());

    package.manifest["platform"] = "windows";
    package.manifest["min_app_build"] = 2000;
    // The manager was set to build 1275, which is below 2000. A retry by the same application
    // cannot change that, and none is offered.
    publish(package);
    m_manager->retry();
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_manager->state().message,
              "Несовместимая версия: требуется более новая версия приложения");
    EXPECT_FALSE(m_manager->state().canRetry);
}

// Manifest requests count under Route::File and archive requests under Route::Unknown, so the two
// can be told apart by their counters.
TEST_F(DeliveryTest, ArchiveDownloadRetriesServerErrorsOnly)
{
    // Only the manifest is on the channel; the archive's path answers what the test scripts.
    const auto package = makePackage("1.0");
    m_service.serveFile("/speech-engine/manifests/windows-x86_64.json",
                        QByteArray::fromStdString(package.manifestText()));
    m_service.setReply(TestService::Route::Unknown, TestService::Reply::json(503, "busy"));
    m_manager->refresh();
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_manager->state().state, S::Failed);
    EXPECT_TRUE(m_manager->state().message.starts_with("Ошибка загрузки: HTTP 503"))
        << m_manager->state().message;
    EXPECT_TRUE(m_manager->state().canRetry);
    EXPECT_EQ(m_service.count(TestService::Route::Unknown), 4); // the first try and 3 retries
    // Looks at the states up to the first failure: a download that did not succeed must not reach
    // verification.
    for (const auto& s : m_states) {
        if (s.state == S::Failed)
            break;
        EXPECT_NE(s.state, S::Verifying);
    }

    // 404 fails at once and offers no retry.
    m_service.setReply(TestService::Route::Unknown, std::nullopt);
    m_service.clearRequests();
    m_failures.clear();
    m_manager->install();
    // The state is already Failed from the part before, so the wait is for a new failure report
    // and not for the state.
    ASSERT_TRUE(test::waitUntil([this] { return !m_failures.empty(); }));
    EXPECT_EQ(m_manager->state().state, S::Failed);
    EXPECT_TRUE(m_manager->state().message.starts_with("Ошибка загрузки: HTTP 404"));
    EXPECT_FALSE(m_manager->state().canRetry);
    EXPECT_EQ(m_service.count(TestService::Route::Unknown), 1);
}

TEST_F(DeliveryTest, RequestsWhileBusyAreIgnoredAndShutDownKeepsTheOldEngine)
{
    installFirst("1.0");
    const auto next = makePackage("2.0");
    publish(next);
    TestService::Reply slow;
    slow.trickleMs = 5;
    m_service.setReply(TestService::Route::File, std::nullopt);
    m_manager->refresh();
    ASSERT_TRUE(waitSettled());
    ASSERT_EQ(m_manager->state().state, S::UpdateAvailable);
    // Queued only now, because the next file request takes it. Before refresh() it would have gone
    // to the manifest and not to the archive.
    m_service.queueReply(TestService::Route::File, slow);
    m_manager->install();
    ASSERT_EQ(m_manager->state().state, S::Downloading);
    // Reports from this index on come after the three ignored calls. Progress may add more of
    // them, but only as Downloading.
    const std::size_t before = m_states.size();
    m_manager->install();
    m_manager->refresh();
    m_manager->retry();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_manager->state().state, S::Downloading);
    for (std::size_t i = before; i < m_states.size(); ++i)
        EXPECT_EQ(m_states[i].state, S::Downloading);

    // The program ends mid-download: the old engine stays active, nothing half-installed.
    const fs::path partial = m_root / "downloads" / "engine-2.0.tar.partial";
    // The part must hold some bytes before the manager goes away, otherwise there would be nothing
    // to resume further down.
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(partial) && fs::file_size(partial) > 0; }));
    int archiveRequests = 0;
    // Manifest requests share this route, so the archive's are picked out by name. More than one
    // would mean that a call made while busy had started a second download.
    for (const auto& r : m_service.requests(TestService::Route::File))
        archiveRequests += r.path.endsWith("engine-2.0.tar") ? 1 : 0;
    EXPECT_EQ(archiveRequests, 1);
    m_manager.reset();
    // Without a manager the active version is read straight from the folder.
    EXPECT_EQ(SpeechEngineLayout(m_root).readCurrentVersion(), "1.0");
    EXPECT_FALSE(fs::exists(m_root / "versions" / "2.0"));
    EXPECT_FALSE(fs::exists(m_root / "downloads" / "engine-2.0.tar"));

    // The next start takes up the download where it stopped and installs the new engine.
    makeManager();
    m_manager->install();
    ASSERT_TRUE(
        test::waitUntil([this] { return m_manager->state().state == S::Installed; }, 60000));
    EXPECT_EQ(m_manager->installedVersion(), "2.0");
    const auto archives = m_service.requests(TestService::Route::File);
    // The last file request is the archive's, and its Range header shows that it asked for the
    // remainder only.
    EXPECT_FALSE(archives.back().header("Range").isEmpty());
}

TEST_F(DeliveryTest, ACompleteVersionIsActivatedAgainWithoutADownload)
{
    installFirst("1.0");
    // Removes the link and the version record but not the files: fs::remove on a link leaves its
    // target alone, so versions/1.0 stays complete.
    fs::remove(m_root / "current");
    fs::remove(m_root / "current.version");
    m_service.clearRequests();
    m_manager->refresh();
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(m_manager->state().state, S::Installed);
    EXPECT_EQ(m_manager->installedVersion(), "1.0");
    EXPECT_EQ(m_service.count(TestService::Route::File), 1); // the manifest only
    // installFirst() emptied this list, so the one entry comes from the renewed activation.
    EXPECT_EQ(m_installed, std::vector<QString>{QStringLiteral("1.0")});
}

TEST_F(DeliveryTest, AppBuildZeroBecomesOne)
{
    m_manager->setAppBuild(0);
    EXPECT_EQ(m_manager->host().appBuild, 1U);
    // The error kind is the same for these four, so the answer depends on the status code at the
    // start of the message.
    const std::pair<const char*, bool> cases[] = {{"HTTP 503: x", true},
                                                  {"HTTP 429: x", true},
                                                  {"HTTP 404: x", false},
                                                  {"HTTP 500: x", true}};
    for (const auto& [message, retryable] : cases)
        EXPECT_EQ(isRetryableDownloadError(DownloadError::Http, QString::fromLatin1(message)),
                  retryable);
    EXPECT_TRUE(isRetryableDownloadError(DownloadError::Network, {}));
    EXPECT_FALSE(isRetryableDownloadError(DownloadError::SizeMismatch, {}));
}

} // namespace
} // namespace tolvin::speech
