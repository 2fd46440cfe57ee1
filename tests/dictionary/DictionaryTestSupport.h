/*
 * Prepares the files the dictionary tests read: plain bytes, dictionary images built from word
 * lists, and the user's word list with its JSON document. An image goes from words through
 * buildImage to units, then through DoubleArrayBuilder::toBytes to a file. ScopedCurrentDir serves
 * code that looks for files relative to the working directory.
 */
#pragma once

#include "dictionary/DoubleArrayBuilder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace tolvin::test {

// Changes the working directory for the lifetime of the object.
class ScopedCurrentDir
{
public:
    explicit ScopedCurrentDir(const std::filesystem::path& dir)
        : m_previous(std::filesystem::current_path())
    {
        // Throws if the folder cannot be entered; the destructor then does not run, and there is
        // nothing to restore.
        std::filesystem::current_path(dir);
    }
    ~ScopedCurrentDir() { std::filesystem::current_path(m_previous); }
    ScopedCurrentDir(const ScopedCurrentDir&) = delete;
    ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

private:
    std::filesystem::path m_previous;
};

inline void writeBytes(const QString& path, const std::string& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // ASSERT in a helper ends the helper alone: the test is marked as failed, but its next
    // statement still runs.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

inline std::string readBytes(const QString& path)
{
    QFile file(path);
    // A missing file reads as an empty string, so a caller cannot tell it from an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

// Builds a double-array image of the words (sorted and de-duplicated first).
inline std::vector<std::uint32_t> buildImage(std::vector<std::string> words)
{
    // The builder refuses unsorted keys. Without given values a key's value is its index after
    // this step: "hello" gets 0 and "help" gets 1.
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    // The views point into words, so it must not change until the build is done.
    const std::vector<std::string_view> keys(words.begin(), words.end());
    std::string error;
    auto units = DoubleArrayBuilder::build(keys, nullptr, error);
    EXPECT_TRUE(units.has_value()) << error;
    return units.value_or(std::vector<std::uint32_t>{});
}

inline void writeDictionaryImage(const QString& path, std::vector<std::string> words)
{
    writeBytes(path, DoubleArrayBuilder::toBytes(buildImage(std::move(words))));
}

// Writes the user word list ("user.txt" in the application data folder) and its document
// beside it: each entry is a word and whether it is case-sensitive.
inline void writeUserDictionaryDocument(std::initializer_list<std::pair<const char*, bool>> entries)
{
    const QString listPath = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                             QStringLiteral("/Tolvin/user.txt");
    std::string list;
    QJsonArray array;
    for (const auto& [value, caseSensitive] : entries) {
        list += std::string(value) + "\n";
        array.append(QJsonObject{{QStringLiteral("value"), QString::fromUtf8(value)},
                                 {QStringLiteral("case_sensitive"), caseSensitive}});
    }
    const QJsonObject root{{QStringLiteral("schema_version"), 2},
                           {QStringLiteral("entries"), array},
                           {QStringLiteral("hidden_forms"), QJsonObject{}}};
    writeBytes(listPath, list);
    writeBytes(listPath + QStringLiteral(".v2.json"),
               QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString());
}

} // namespace tolvin::test
