/*
 * Answers a lookup from one parsed dotenv-style file first and from the process environment
 * second. The first get() or ensureLoaded() runs load() under call_once; it walks the candidate
 * list, parses the first file that opens into m_values and stops, so files are not merged. Later
 * lookups read that map under m_mutex. candidateFiles() and parse() keep no state and can be used
 * without an instance.
 */
#include "core/EnvConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace tolvin {

namespace {

// Counts the program's own folder as well, so 8 leaves seven steps upward.
constexpr int kProgramFolderLevels = 8;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}
bool isLineSpace(char c)
{
    return isBlank(c) || c == '\r' || c == '\n';
}

// The result is a view into the caller's text, so it lives only as long as that text does.
std::string_view trimmed(std::string_view s, bool (*drop)(char))
{
    while (!s.empty() && drop(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && drop(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

EnvConfig::EnvConfig() = default;

EnvConfig::EnvConfig(QStringList candidates) : m_candidates(std::move(candidates)) {}

// Nearest folder first: "C:/a/b" gives C:/a/b/.env, C:/a/.env and C:/.env, then the working and
// home entries. A path may appear twice, which costs nothing more than a second failed open.
QStringList EnvConfig::candidateFiles(const QString& programDir, const QString& workingDir,
                                      const QString& homeDir)
{
    QStringList files;
    // cleanPath drops a trailing slash; with one left, the first path() call would return the same
    // folder and waste a level.
    QString dir = QDir::cleanPath(QDir(programDir).absolutePath());
    for (int level = 0; level < kProgramFolderLevels; ++level) {
        files << QDir(dir).filePath(QStringLiteral(".env"));
        const QString parent = QFileInfo(dir).path();
        if (parent == dir) // the root of the drive
            break;
        dir = parent;
    }
    files << QDir(workingDir).absoluteFilePath(QStringLiteral(".env"));
    if (!homeDir.isEmpty())
        files << QDir(homeDir).absoluteFilePath(QStringLiteral(".tolvin.env"));
    return files;
}

void EnvConfig::parse(std::string_view text, std::unordered_map<std::string, std::string>& map)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The line is cut off before it is examined, so each continue below still moves forward. A
        // last line without a newline takes the whole rest, because npos + 1 would wrap to 0.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        line = trimmed(line, isLineSpace);
        if (line.empty() || line.front() == '#')
            continue;
        // Splits at the first '=', so "A=b=c" gives key "A" and value "b=c".
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = line.substr(0, eq);
        while (!key.empty() && isBlank(key.back()))
            key.remove_suffix(1);
        std::string_view value = line.substr(eq + 1);
        while (!value.empty() && isBlank(value.front()))
            value.remove_prefix(1);
        while (!value.empty() && isLineSpace(value.back()))
            value.remove_suffix(1);
        // Removes one matching pair of quotes: "'a b'" becomes "a b", and spaces inside the quotes
        // survive. The size check keeps a lone quote from counting as both ends, where size() - 2
        // would underflow.
        if (value.size() >= 2 && value.front() == value.back() &&
            (value.front() == '"' || value.front() == '\'')) {
            value = value.substr(1, value.size() - 2);
        }
        map[std::string(key)] = std::string(value);
    }
}

void EnvConfig::ensureLoaded()
{
    // Threads that arrive during the first load wait until it ends. If load() throws, the flag
    // stays unset and the next caller tries again.
    std::call_once(m_loaded, [this] { load(); });
}

void EnvConfig::load()
{
    // The default list is built at first use, not in the constructor, because applicationDirPath()
    // needs a QCoreApplication. The working folder is therefore the one current at that moment.
    const QStringList candidates =
        m_candidates
            ? *m_candidates
            : candidateFiles(QCoreApplication::applicationDirPath(), QDir::currentPath(),
                             QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    for (const QString& path : candidates) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        const QByteArray bytes = file.readAll();
        std::lock_guard lock(m_mutex);
        parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
              m_values);
        // The search ends here even when the opened file held no usable line.
        return;
    }
}

std::optional<std::string> EnvConfig::get(std::string_view key)
{
    // Must come before the lock below: load() takes the same non-recursive mutex, so holding it
    // here would deadlock the first lookup.
    ensureLoaded();
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_values.find(std::string(key));
        if (it != m_values.end() && !it->second.empty())
            return it->second;
    }
    const QString name = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    // The environment is read on each call that gets here, so a later change to it is seen, while
    // a change to the file is not.
    const QString value = qEnvironmentVariable(name.toLocal8Bit().constData());
    if (!value.isEmpty())
        return value.toStdString();
    return std::nullopt;
}

} // namespace tolvin
