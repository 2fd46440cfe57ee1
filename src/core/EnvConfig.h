#pragma once

#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolvin {

// Named configuration values from a dotenv-style file, with the process environment as the
// fallback. The first candidate file that opens is read, once, by whichever thread asks first:
// ".env" in the program's folder or one of its seven nearest ancestors, ".env" in the working
// folder, ".tolvin.env" in the home folder.
class EnvConfig
{
public:
    EnvConfig();
    // Reads the first of `candidates` that opens instead of the usual search.
    explicit EnvConfig(QStringList candidates);
    EnvConfig(const EnvConfig&) = delete;
    EnvConfig& operator=(const EnvConfig&) = delete;

    void ensureLoaded();
    // The file's value when the key is present and non-empty; else the environment variable
    // when set and non-empty; else nothing.
    std::optional<std::string> get(std::string_view key);

    // The files searched, in order, for a program in `programDir`.
    static QStringList candidateFiles(const QString& programDir, const QString& workingDir,
                                      const QString& homeDir);
    // Parses dotenv text into `map` (later lines replace earlier values).
    static void parse(std::string_view text, std::unordered_map<std::string, std::string>& map);

private:
    void load();

    std::optional<QStringList> m_candidates;
    std::mutex m_mutex;
    std::once_flag m_loaded;
    std::unordered_map<std::string, std::string> m_values;
};

} // namespace tolvin
