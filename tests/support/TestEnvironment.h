#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <ostream>

namespace tolvin::test {

// The folders every test process runs in: a fresh temporary root with its own home,
// configuration (the settings store), data, cache, runtime and temporary folders (TMPDIR, so
// local socket names are private to the test too). Set up by the test main
// before the application object exists.
struct TestFolders
{
    QString root;
    QString home;
    QString config;
    QString data;
    QString cache;
};
const TestFolders& testFolders();

// What the test main does around the application object, for other mains that run the tests'
// fixtures (the soak benchmark): before it, Qt's offscreen platform unless one is set and the
// folders of initTestFolders under `root`; after it, the program's organisation and application
// names and no quitting when the last window closes.
void prepareTestProcess(const QString& root);
void applyTestIdentity();

// The per-user application data folder ("Tolvin" under the data folder), created on demand.
QString appDataDir();

// Empties the settings store (organisation "Tolvin", application "tolvin") on construction
// and again on destruction, so each test starts from and leaves an empty store.
class ScopedSettingsStore
{
public:
    ScopedSettingsStore();
    ~ScopedSettingsStore();
    ScopedSettingsStore(const ScopedSettingsStore&) = delete;
    ScopedSettingsStore& operator=(const ScopedSettingsStore&) = delete;
};

// Empties the application data folder on construction and destruction.
class ScopedAppDataDir
{
public:
    ScopedAppDataDir();
    ~ScopedAppDataDir();
    QString path() const;
    ScopedAppDataDir(const ScopedAppDataDir&) = delete;
    ScopedAppDataDir& operator=(const ScopedAppDataDir&) = delete;
};

// Sets (or, with nullopt, removes) one environment variable and restores it on destruction.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, std::optional<QByteArray> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray m_name;
    std::optional<QByteArray> m_previous;
};

// Processes events until `condition` holds or `timeoutMs` has passed; returns the condition's
// last value. For waits on real threads and processes: use generous time-outs.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

// Directory of the built program and the files shipped beside it (Sounds, Dictionaries).
QString programBinDir();

} // namespace tolvin::test

// Readable GoogleTest output for Qt strings.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
