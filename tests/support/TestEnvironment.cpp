/*
 * Redirects the process's environment into one test root and offers scoped helpers that reset
 * shared state around a test. prepareTestProcess() has to run before the application object
 * exists, because Qt picks its platform plugin while constructing it. applyTestIdentity() follows,
 * and the settings and data folder helpers depend on it, since their locations derive from the
 * names it sets.
 */
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

namespace tolvin::test {

namespace {
TestFolders g_folders;
}

void initTestFolders(const QString& root);

void initTestFolders(const QString& root)
{
    g_folders.root = root;
    g_folders.home = root + QStringLiteral("/home");
    g_folders.config = root + QStringLiteral("/config");
    g_folders.data = root + QStringLiteral("/data");
    g_folders.cache = root + QStringLiteral("/cache");
    for (const QString& dir : {g_folders.home, g_folders.config, g_folders.data, g_folders.cache})
        QDir().mkpath(dir);
    // QStandardPaths and QSettings derive their locations from these variables on Linux, so they
    // are set before anything asks for a path.
    qputenv("HOME", g_folders.home.toUtf8());
    qputenv("XDG_CONFIG_HOME", g_folders.config.toUtf8());
    qputenv("XDG_DATA_HOME", g_folders.data.toUtf8());
    qputenv("XDG_CACHE_HOME", g_folders.cache.toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toUtf8());
    // Temporary files and local socket names stay inside the test's own root as well.
    QDir().mkpath(root + QStringLiteral("/tmp"));
    qputenv("TMPDIR", (root + QStringLiteral("/tmp")).toUtf8());
    // Nothing a test starts reaches the maker's real service, package channel or update feed:
    // unless a test points them at its own local service, they lead to a closed local port.
    qputenv("TOLVIN_API_BASE_URL", "http://127.0.0.1:9");
    qputenv("TOLVIN_SPEECH_PACKAGE_CHANNEL_URL", "http://127.0.0.1:9");
    qputenv("TOLVIN_UPDATE_FEED_URL", "http://127.0.0.1:9/appcast-win-dev.xml");
    QDir().mkpath(root + QStringLiteral("/runtime"));
    // A runtime folder is meant for its owner alone, and Qt checks it for mode 0700.
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void prepareTestProcess(const QString& root)
{
    // A platform chosen from outside wins, so the same tests can run on a real display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    initTestFolders(root);
}

void applyTestIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvin"));
    QCoreApplication::setApplicationName(QStringLiteral("tolvin"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

const TestFolders& testFolders() { return g_folders; }

QString appDataDir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return dir;
}

// The default QSettings constructor takes the organisation and application names, so these must be
// set already.
ScopedSettingsStore::ScopedSettingsStore() { QSettings().clear(); }
ScopedSettingsStore::~ScopedSettingsStore()
{
    QSettings settings;
    settings.clear();
    // Writes the emptied store out at once instead of at some later point.
    settings.sync();
}

namespace {
// Deletes the folder with its contents and creates it again, so it exists afterwards even if it
// was missing before.
void emptyDir(const QString& path)
{
    QDir dir(path);
    dir.removeRecursively();
    QDir().mkpath(path);
}
} // namespace

ScopedAppDataDir::ScopedAppDataDir() { emptyDir(appDataDir()); }
ScopedAppDataDir::~ScopedAppDataDir() { emptyDir(appDataDir()); }
QString ScopedAppDataDir::path() const { return appDataDir(); }

ScopedEnv::ScopedEnv(const char* name, std::optional<QByteArray> value) : m_name(name)
{
    // Only a variable that was set fills m_previous, so the destructor can tell one that was empty
    // from one that was absent.
    if (qEnvironmentVariableIsSet(name))
        m_previous = qgetenv(name);
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (m_previous)
        qputenv(m_name.constData(), *m_previous);
    else
        qunsetenv(m_name.constData());
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // The condition is asked once more after the time is up, since it may have turned true
        // since the last check.
        if (timer.elapsed() > timeoutMs)
            return condition();
        // Lets queued calls, timers and sockets of the calling thread go on; without it, a
        // condition that depends on them would never turn true.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

QString programBinDir()
{
    const QByteArray dir = qgetenv("TOLVIN_TEST_BIN_DIR");
    return QString::fromUtf8(dir);
}

} // namespace tolvin::test
