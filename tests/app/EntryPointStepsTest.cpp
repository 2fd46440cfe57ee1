/*
 * Exercises the helpers that run around application start: argument parsing, process preparation,
 * service addresses and keys, identity, clean-up of an old executable, the stall monitor and the
 * tray's view of running requests. Many tests walk a table of inputs and expected results. Several
 * touch process-wide state, such as environment variables, the simulated desktop's call counters,
 * QSettings and Qt's application properties, so they set the starting state they depend on first.
 */
#include "app/CommandLine.h"
#include "app/ProcessSetup.h"
#include "app/RequestRegistry.h"
#include "ui/TrayIcon.h"
#include "app/ServiceEndpoints.h"
#include "app/StallMonitor.h"

#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>
#include <winsim/desktop.h>

#include <vector>

using namespace tolvin;

TEST(CommandLine, HiddenIsAnExactArgumentAfterTheProgramName)
{
    struct Case
    {
        std::vector<const char*> args;
        bool hidden;
    };
    const Case cases[] = {
        {{"tolvin", "--hidden"}, true},
        {{"tolvin", "--console", "--hidden"}, true},
        {{"tolvin", "--hidden", "--console"}, true},
        {{"tolvin"}, false},
        {{"--hidden"}, false}, // the program name itself does not count
        {{"tolvin", "--HIDDEN"}, false},
        {{"tolvin", "-hidden"}, false},
        {{"tolvin", "--hidden=1"}, false},
        {{"tolvin", " --hidden"}, false},
    };
    for (const Case& c : cases) {
        // The array has no terminating null pointer, unlike the argv of main, so the callee must
        // stay within the count it is given.
        std::vector<char*> argv;
        for (const char* arg : c.args)
            argv.push_back(const_cast<char*>(arg));
        EXPECT_EQ(app::isStartHidden(static_cast<int>(argv.size()), argv.data()), c.hidden)
            << testing::PrintToString(c.args);
    }
}

TEST(ProcessPreparation, ConsoleIsAskedForOnlyWithItsArgument)
{
    // Call counts build up across calls, so they are reset first: 0 after the run without the
    // argument, then 1 in total after the run with it.
    winsim::resetDesktop();
    char program[] = "tolvin";
    char hidden[] = "--hidden";
    char console[] = "--console";
    char* without[] = {program, hidden};
    app::prepareProcess(2, without);
    EXPECT_EQ(winsim::apiCallCount("AttachConsole"), 0u);
    char* with[] = {program, hidden, console};
    app::prepareProcess(3, with);
    EXPECT_EQ(winsim::apiCallCount("AttachConsole"), 1u);
    // Floor rounds a fractional display scale down, so 150 % is drawn at a factor of 1.
    EXPECT_EQ(QGuiApplication::highDpiScaleFactorRoundingPolicy(),
              Qt::HighDpiScaleFactorRoundingPolicy::Floor);
}

TEST(ServiceEndpoints, UpdateFeedsAndKeyAreBuildConstants)
{
    // The stable address is the beta one with "-dev" taken out of the host; an address without it
    // comes back unchanged, so applying the function twice does no harm.
    EXPECT_EQ(app::stableFeedUrlFor("https://updates-dev.example/appcast.xml"),
              "https://updates.example/appcast.xml");
    EXPECT_EQ(app::stableFeedUrlFor("https://updates.example/appcast.xml"),
              "https://updates.example/appcast.xml");
    EXPECT_EQ(app::stableUpdateFeedUrl(), app::stableFeedUrlFor(app::betaUpdateFeedUrl()));
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(app::updatePublicKey())).size(), 32);
    // A key written into the user's settings changes nothing.
    QSettings().setValue(QStringLiteral("updatePublicKey"), QStringLiteral("AAAA"));
    EXPECT_NE(app::updatePublicKey(), "AAAA");
}

TEST(ServiceEndpoints, BaseUrlIsHttpsSchemeAndHostOnly)
{
    // With the variable unset, the address built into the program is what gets tested.
    const test::ScopedEnv noOverride("TOLVIN_API_BASE_URL", std::nullopt);
    const QString base = QString::fromStdString(app::defaultApiBaseUrl());
    const QUrl url(base, QUrl::StrictMode);
    ASSERT_TRUE(url.isValid()) << base.toStdString();
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_FALSE(url.host().isEmpty());
    // A lone trailing slash would already fail here, since it parses as the path "/".
    EXPECT_TRUE(url.path().isEmpty());
    EXPECT_FALSE(base.endsWith('/'));
    EXPECT_TRUE(app::isRemoteApiBaseUrl());
}

TEST(ServiceEndpoints, TheEnvironmentMayPointAnAddressAtHttpsOrThisMachineOnly)
{
    struct Case
    {
        const char* value;
        std::string expected; // empty: ignored, the build's address stays
    };
    const Case cases[] = {
        {"https://api.example.org", "https://api.example.org"},
        {"https://api.example.org/", "https://api.example.org"},
        {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
        {"http://localhost:8123", "http://localhost:8123"},
        {"http://[::1]:8123", "http://[::1]:8123"},
        {"http://api.example.org", ""}, // a token in the clear over the network
        {"http://10.0.0.5", ""},
        {"ftp://127.0.0.1", ""},
        {"file:///etc/passwd", ""},
        {"not a url", ""},
    };
    // Read inside a lambda so that the scope with the unset variable ends before the loop sets its
    // own values.
    const std::string built = [] {
        const test::ScopedEnv none("TOLVIN_API_BASE_URL", std::nullopt);
        return app::defaultApiBaseUrl();
    }();
    for (const Case& c : cases) {
        const test::ScopedEnv env("TOLVIN_API_BASE_URL", QByteArray(c.value));
        EXPECT_EQ(app::defaultApiBaseUrl(), c.expected.empty() ? built : c.expected) << c.value;
    }
}

TEST(ServiceEndpoints, OnlyLocalhostIsLocal)
{
    struct Case
    {
        const char* url;
        bool remote;
    };
    const Case cases[] = {
        {"https://localhost", false},        {"http://localhost:8080", false},
        {"https://LOCALHOST", false},        {"https://api.tolvin.app", true},
        {"https://localhost.example", true}, {"https://127.0.0.1", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::isRemoteApiBaseUrl(c.url), c.remote) << c.url;
}

TEST(ServiceEndpoints, PackageKeyIsBase64Of32Bytes)
{
    const std::string key = app::speechPackagePublicKey();
    // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make 11 groups, hence
    // 44 characters including one "=" of padding.
    ASSERT_EQ(key.size(), 44u);
    // Strict decoding makes a stray character fail the test; the default mode would skip it.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(key),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded.decoded.size(), 32);
}

TEST(ApplicationIdentity, NamesVersionAndQuitPolicy)
{
    EXPECT_EQ(app::versionText(), "2.1.3 (1275)");
    // Set to true first, so that the false expected at the end can come only from
    // applyApplicationIdentity().
    QGuiApplication::setQuitOnLastWindowClosed(true);
    app::applyApplicationIdentity();
    EXPECT_EQ(QCoreApplication::applicationName(), "tolvin");
    EXPECT_EQ(QCoreApplication::organizationName(), "Tolvin");
    EXPECT_EQ(QCoreApplication::applicationVersion(), "2.1.3 (1275)");
    EXPECT_EQ(QCoreApplication::organizationDomain().toStdString(), app::organizationDomain());
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
}

TEST(LeftoverExecutable, RemovedWhenPresentSilentWhenAbsent)
{
    QTemporaryDir dir;
    const QString old = dir.filePath("Tolvin.exe.old");
    const QString other = dir.filePath("Tolvin.exe");
    // Both files exist beforehand, which shows that the clean-up takes the ".old" one and leaves
    // the current executable alone.
    for (const QString& path : {old, other}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(app::removeLeftoverExecutable(dir.path()));
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(other));
    // The file is gone by now; having nothing to remove still counts as success.
    EXPECT_TRUE(app::removeLeftoverExecutable(dir.path()));
}

TEST(StallMonitor, RunsOnlyWhenTheVariableIsOne)
{
    struct Case
    {
        std::optional<QByteArray> value;
        bool installed;
    };
    // The value must be exactly "1"; other values that read as true, such as "true" or "2", leave
    // the monitor off.
    const Case cases[] = {
        {QByteArray("1"), true}, {QByteArray("0"), false}, {QByteArray("true"), false},
        {QByteArray(""), false}, {QByteArray("2"), false}, {std::nullopt, false},
    };
    for (const Case& c : cases) {
        test::ScopedEnv env("TOLVIN_DIAG_STALL_MONITOR", c.value);
        // A fresh parent for each case owns the timer and destroys it at the end of the round, so
        // a timer found below belongs to this case.
        QObject parent;
        app::installStallMonitor(&parent);
        auto* timer = parent.findChild<QTimer*>("tv_stallMonitor");
        SCOPED_TRACE(c.value ? c.value->toStdString() : "<unset>");
        ASSERT_EQ(timer != nullptr, c.installed);
        if (timer) {
            EXPECT_TRUE(timer->isActive());
            EXPECT_EQ(timer->interval(), 50);
            EXPECT_EQ(timer->timerType(), Qt::PreciseTimer);
        }
    }
}

namespace {

// Records the cancellation and does nothing else. It never finishes by itself, so the tray stays
// busy until cancelAll() is called.
class Task final : public tolvin::ICancellableTask
{
public:
    void cancel() override { cancelled = true; }
    bool isCancelled() const override { return cancelled; }
    bool cancelled = false;
};

} // namespace

TEST(RequestRegistryView, TheTrayIsBusyWhileARequestRunsAndCancelsThemAll)
{
    RequestManager requests;
    app::RequestRegistryView registry(requests);
    ui::TrayIcon tray(registry);
    EXPECT_FALSE(tray.isBusy());

    // The test keeps its own reference, so the task can still be inspected after cancelAll(),
    // whatever the manager does with its copy.
    auto task = std::make_shared<Task>();
    requests.registerRequest("deepl", task);
    // The registry tells the tray from whatever thread the request runs on; the tray answers
    // on the GUI thread.
    ASSERT_TRUE(test::waitUntil([&] { return tray.isBusy(); }));
    registry.cancelAll();
    EXPECT_TRUE(task->isCancelled());
    // Nothing here reports the request as finished, so cancelAll() alone must bring the tray back
    // to idle.
    ASSERT_TRUE(test::waitUntil([&] { return !tray.isBusy(); }));
}
