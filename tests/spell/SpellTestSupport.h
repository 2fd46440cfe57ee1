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
    GTEST_FAIL() << "bin/dictionaries is missing (hunspell-ru / hunspell-en-us not installed?)"

#include "core/CachedSettings.h"
#include "dictionary/DictionaryManager.h"
#include "spell/AutoCorrectionManager.h"

namespace tolvin::test {

// An AutoCorrectionManager over the shipped dictionaries with spell checking on, and a real
// DictionaryManager whose user dictionary lives in the test's data folder. Skips without the
// dictionaries; loadAndWait loads them.
class SpellManagerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = spellDictionaryDir();
        if (dir.empty())
            GTEST_FAIL() << "bin/dictionaries is missing";
        dictionaries.load();
        settings->spellCheckEnabled = true;
        manager = std::make_shared<AutoCorrectionManager>(dictionaries, settings);
        manager->setDictionaryFolder(dir);
    }
    void loadAndWait()
    {
        manager->applySpellCheckSetting();
        ASSERT_TRUE(waitUntil([&] { return !manager->isLoading(); }, 60000));
        ASSERT_TRUE(manager->hasDictionaries());
    }

    ScopedAppDataDir appData;
    std::string dir;
    DictionaryManager dictionaries;
    std::shared_ptr<CachedSettings> settings = std::make_shared<CachedSettings>();
    std::shared_ptr<AutoCorrectionManager> manager;
};

} // namespace tolvin::test
