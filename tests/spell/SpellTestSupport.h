#pragma once

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace tolvin::test {

// The folder of the shipped Hunspell dictionaries (bin/dictionaries); empty when not built.
inline std::string spellDictionaryDir()
{
    QString bin = programBinDir();
    if (bin.isEmpty())
        bin = QStringLiteral(TOLVIN_SPELL_TEST_BIN_DIR);
    const QString dir = bin + QStringLiteral("/dictionaries");
    for (const char* name : {"/ru_RU.aff", "/ru_RU.dic", "/en_US.aff", "/en_US.dic"})
        if (!QFile::exists(dir + QString::fromLatin1(name)))
            return {};
    return dir.toStdString();
}

// A temporary folder for small .aff/.dic fixtures.
class FixtureFiles
{
public:
    std::string write(const std::string& name, const std::string& content)
    {
        const std::string path = m_dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        return path;
    }
    std::string path(const std::string& name) const
    {
        return m_dir.filePath(QString::fromStdString(name)).toStdString();
    }

private:
    QTemporaryDir m_dir;
};

} // namespace tolvin::test

#define TOLVIN_REQUIRE_SPELL_DICTIONARIES(dirVar)                                                  \
    const std::string dirVar = ::tolvin::test::spellDictionaryDir();                               \
    if (dirVar.empty())                                                                            \
    GTEST_SKIP() << "bin/dictionaries is missing (hunspell-ru / hunspell-en-us not installed?)"
