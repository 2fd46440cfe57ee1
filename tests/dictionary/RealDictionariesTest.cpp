// The dictionaries the build makes from the system's Hunspell dictionaries (bin/Dictionaries).
#include "DictionaryTestSupport.h"
#include "core/Utf8.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/PathText.h"
#include "dictionary/WordBoundary.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <hunspell.hxx>

#include <set>
#include <sstream>
#include <tuple>
#include <unistd.h>

using namespace tolvin;
using namespace tolvin::test;
using Match = DictionaryMatch;

namespace {

// Runs each test from the folder that holds the built dictionaries, so tests can look them up as
// the program does.
class RealDictionariesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_binDir = programBinDir();
        if (m_binDir.isEmpty())
            m_binDir = QStringLiteral(TOLVIN_DICTIONARY_TEST_BIN_DIR);
        // A fatal failure in SetUp keeps the test body from running, so the bodies can count on
        // both files being there.
        if (m_binDir.isEmpty() ||
            !QFile::exists(m_binDir + QStringLiteral("/Dictionaries/en.dat")) ||
            !QFile::exists(m_binDir + QStringLiteral("/Dictionaries/ru.dat")))
            GTEST_FAIL() << "the built dictionaries are missing (no Hunspell dictionaries?)";
        // Held by pointer because the folder is only known here, after the fixture's members are
        // constructed.
        m_cwd = std::make_unique<ScopedCurrentDir>(pathFromQString(m_binDir));
    }

    QString m_binDir;
    ScopedAppDataDir m_appData;
    std::unique_ptr<ScopedCurrentDir> m_cwd;
};

// Accepts both cases. Ё (U+0401) and ё (U+0451) lie outside the contiguous range А to я, so they
// are tested on their own.
bool isLetter(char32_t cp)
{
    return isAsciiLetter(cp) || cp == 0x0401 || (cp >= 0x0410 && cp <= 0x044F) || cp == 0x0451;
}

} // namespace

TEST_F(RealDictionariesTest, KnowsEnglishAndRussianWords)
{
    DictionaryManager manager;
    manager.load();
    struct Case
    {
        const char* word;
        bool prefix;
        Match expected;
    };
    // "ghbdtn" is what the keys of "привет" give on the English layout, and "руддщ" is "hello" on
    // the Russian one. Neither may count as a word, and "ghb" may not even count as a beginning,
    // or text typed on the wrong layout would look correct.
    const Case cases[] = {
        {"привет", false, Match::Russian},  {"Привет", false, Match::Russian},
        {"при", true, Match::Russian},      {"ёлка", false, Match::Russian},
        {"hello", false, Match::English},   {"Hello", false, Match::English},
        {"hel", true, Match::English},      {"don't", false, Match::English},
        {"ghbdtn", false, Match::NotFound}, {"ghbdtn", true, Match::NotFound},
        {"ghb", true, Match::NotFound},     {"руддщ", false, Match::NotFound},
    };
    for (const Case& c : cases)
        EXPECT_EQ(manager.classifyWord(c.word, c.prefix), c.expected)
            << c.word << (c.prefix ? " (prefix)" : "");
}

// What the detection lists hold beyond Hunspell's own word list and what they leave out.
TEST_F(RealDictionariesTest, DetectionListsHoldWordsPeopleType)
{
    DictionaryManager manager;
    manager.load();
    struct Case
    {
        const char* word;
        Match expected;
    };
    // Many entries are pairs on the same keys: "yt" is "не", "b" is "и", "d" is "в", "z" is "я",
    // and "еру" is "the". Only one side of such a pair is expected to be a word; if "еру" were one
    // too, "the" typed on the Russian layout would pass as intended text.
    const Case cases[] = {
        // Forms Hunspell accepts that a plain affix expansion missed.
        {"ищет", Match::Russian},
        {"является", Match::Russian},
        {"становится", Match::Russian},
        // Abbreviations Hunspell has only in capitals are no words in lower case.
        {"yt", Match::NotFound},
        {"nj", Match::NotFound},
        // Single letters: only the ones that are words.
        {"a", Match::English},
        {"i", Match::English},
        {"b", Match::NotFound},
        {"d", Match::NotFound},
        {"z", Match::NotFound},
        {"и", Match::Russian},
        {"в", Match::Russian},
        {"я", Match::Russian},
        // Rare forms whose keys type frequent words of the other language are left out...
        {"еру", Match::NotFound},
        {"шт", Match::NotFound},
        {"ша", Match::NotFound},
        // ...and those frequent words stay.
        {"the", Match::English},
        {"in", Match::English},
        {"if", Match::English},
        {"не", Match::Russian},
    };
    for (const Case& c : cases)
        EXPECT_EQ(manager.classifyWord(c.word, false), c.expected) << c.word;
}

// Every word of the real documentation text that Hunspell accepts is in the detection list,
// unless the build left it out on purpose (and listed it).
TEST_F(RealDictionariesTest, ListsCoverEveryRealTextWordHunspellAccepts)
{
    const std::string hunspellDir = TOLVIN_CORPUS_HUNSPELL_DIR_FOR_COVERAGE;
    if (hunspellDir.empty() || !QFile::exists(QStringLiteral(TOLVIN_WORDFREQ_RU_FOR_TEST)))
        GTEST_FAIL() << "no word frequencies or Hunspell dictionaries";
    DictionaryManager manager;
    manager.load();
    // std::tuple deduces const char* for every string here, which gives both entries the single
    // type the initializer list needs.
    for (const auto& [lang, name, freq, leftOutPath] :
         {std::tuple{"en", "en_US", TOLVIN_WORDFREQ_EN_FOR_TEST,
                     TOLVIN_DICTBUILD_DIR "/en-left-out.txt"},
          std::tuple{"ru", "ru_RU", TOLVIN_WORDFREQ_RU_FOR_TEST,
                     TOLVIN_DICTBUILD_DIR "/ru-left-out.txt"}}) {
        SCOPED_TRACE(lang);
        // Each language's dictionary is queried directly, so a word found only in the other
        // language does not count as covered.
        const auto dictionary = DictionaryManager::loadMainDictionary(lang);
        ASSERT_TRUE(dictionary);
        Hunspell hunspell((hunspellDir + "/" + name + ".aff").c_str(),
                          (hunspellDir + "/" + name + ".dic").c_str());
        std::set<std::string> leftOut;
        std::istringstream leftOutLines(readBytes(QString::fromUtf8(leftOutPath)));
        std::string line;
        // The word is the text before the first tab. A line without a tab is taken whole, since
        // find then returns npos.
        while (std::getline(leftOutLines, line))
            leftOut.insert(line.substr(0, line.find('\t')));
        std::istringstream lines(readBytes(QString::fromUtf8(freq)));
        std::size_t accepted = 0;
        std::vector<std::string> lacking;
        while (std::getline(lines, line)) {
            const std::string word = line.substr(0, line.find('\t'));
            // Hyphenated words are neither required nor counted; for the rest, Hunspell decides
            // what must be covered.
            if (word.find('-') != std::string::npos || !hunspell.spell(word))
                continue;
            ++accepted;
            if (!dictionary->containsWord(word) && !leftOut.contains(word))
                lacking.push_back(word);
        }
        // Guards against an empty pass: with few or no input lines, nothing would be lacking
        // either.
        EXPECT_GT(accepted, 5000u);
        // The streamed message is evaluated only when the expectation fails, so front() is never
        // called on an empty vector.
        EXPECT_TRUE(lacking.empty()) << lacking.size() << " words, the first " << lacking.front();
    }
}

TEST_F(RealDictionariesTest, MainDictionariesAreMappedFromTheProgramFolder)
{
    for (const char* lang : {"en", "ru"}) {
        const auto path = DictionaryManager::locateDictionaryFile(lang);
        ASSERT_TRUE(path);
        // The lookup returns a canonical path, so the expected one is resolved too; otherwise a
        // symbolic link in the folder would make equal files compare as different.
        EXPECT_EQ(*path, std::filesystem::canonical(pathFromQString(m_binDir) / "Dictionaries" /
                                                    (std::string(lang) + ".dat")));
        const auto dictionary = DictionaryManager::loadMainDictionary(lang);
        ASSERT_TRUE(dictionary);
        ASSERT_TRUE(dictionary->file && dictionary->file->isOpen());
        EXPECT_NE(dictionary->mapped, nullptr);
        // The trie spans the whole file as 4-byte units: a file of 4096 bytes must give a size of
        // 1024.
        EXPECT_EQ(dictionary->trie->size(), static_cast<std::size_t>(dictionary->file->size() / 4));
    }
    // An unknown language yields an empty result from both calls.
    EXPECT_FALSE(DictionaryManager::locateDictionaryFile("xx"));
    EXPECT_FALSE(DictionaryManager::loadMainDictionary("xx"));
}

// The plain short-word lists hold the main dictionaries' forms of one to three letters,
// lower-cased, sorted and unique.
TEST_F(RealDictionariesTest, ShortWordListsMatchTheirDictionaries)
{
    for (const char* lang : {"en", "ru"}) {
        SCOPED_TRACE(lang);
        const auto listPath = DictionaryManager::locateShortWordListFile(lang);
        ASSERT_TRUE(listPath);
        const auto dictionary = DictionaryManager::loadMainDictionary(lang);
        ASSERT_TRUE(dictionary);
        std::istringstream lines(readBytes(pathToQString(*listPath)));
        std::string line;
        std::string previous;
        std::size_t count = 0;
        while (std::getline(lines, line)) {
            ASSERT_FALSE(line.empty());
            ASSERT_EQ(toLowerUtf8(line), line);
            // The limit counts letters, not bytes: "мир" has three letters but takes six bytes in
            // UTF-8.
            ASSERT_LE(utf8Length(line), 3u) << line;
            for (std::size_t i = 0; i < line.size();) {
                const auto [cp, length] = decodeUtf8CodePointChecked(line, i);
                // A length of zero must stop the test here, because adding it to the index would
                // loop forever.
                ASSERT_TRUE(length > 0 && isLetter(cp)) << line;
                i += length;
            }
            // Strictly less checks order and uniqueness at once. The comparison is by bytes, which
            // for UTF-8 is code point order, so "ё" (U+0451) comes after "я" (U+044F). The first
            // line passes because previous starts empty and empty lines were ruled out above.
            ASSERT_LT(previous, line);
            ASSERT_TRUE(dictionary->containsWord(line)) << line;
            previous = line;
            ++count;
        }
        EXPECT_GT(count, 100u);
    }
    const auto english =
        readBytes(pathToQString(*DictionaryManager::locateShortWordListFile("en")));
    // The newlines on both sides make this match a whole line, so a longer word containing "the"
    // would not do.
    EXPECT_NE(english.find("\nthe\n"), std::string::npos);
    const auto russian =
        readBytes(pathToQString(*DictionaryManager::locateShortWordListFile("ru")));
    EXPECT_NE(russian.find("\nмир\n"), std::string::npos);
}

// The program folder's "Dictionaries" comes before the working folder.
TEST(DictionarySearchOrder, ProgramFolderComesFirst)
{
    // The process id keeps the made-up language from colliding with a real dictionary or with
    // another test process using the same program folder.
    const QString lang = QStringLiteral("zz%1").arg(::getpid());
    const QString fileName = lang + QStringLiteral(".dat");
    const QString appDictionaries =
        QCoreApplication::applicationDirPath() + QStringLiteral("/Dictionaries");
    // Must be read before the program file is written below, so that the cleanup removes the
    // folder only if this test brought it into being.
    const bool createdFolder = !QDir(appDictionaries).exists();
    QTemporaryDir work;
    // Declared after the temporary folder and so destroyed first: the working folder is left
    // before it is deleted.
    ScopedCurrentDir cwd(pathFromQString(work.path()));

    // Files are added from lower to higher precedence and the earlier ones stay in place, so each
    // lookup has to prefer the newest over those already found.
    writeBytes(work.filePath(fileName), "work");
    EXPECT_EQ(DictionaryManager::locateDictionaryFile(lang.toStdString()),
              std::filesystem::canonical(pathFromQString(work.filePath(fileName))));
    writeBytes(work.filePath(QStringLiteral("Dictionaries/") + fileName), "work dictionaries");
    EXPECT_EQ(DictionaryManager::locateDictionaryFile(lang.toStdString()),
              std::filesystem::canonical(
                  pathFromQString(work.filePath(QStringLiteral("Dictionaries/") + fileName))));

    const QString appFile = appDictionaries + QStringLiteral("/") + fileName;
    writeBytes(appFile, "program");
    EXPECT_EQ(DictionaryManager::locateDictionaryFile(lang.toStdString()),
              std::filesystem::canonical(pathFromQString(appFile)));
    // The program file would win over the last location as well, so it has to go first. The checks
    // above are non-fatal, which lets this cleanup run even when one of them fails.
    QFile::remove(appFile);
    // rmdir deletes only an empty folder, so files placed there by others survive.
    if (createdFolder)
        QDir().rmdir(appDictionaries);

    // "../Resources/Dictionaries" of the working folder comes last.
    QTemporaryDir other;
    writeBytes(other.filePath(QStringLiteral("Resources/Dictionaries/") + fileName), "resources");
    // The last location is relative to the working folder, so "bin" must exist and be entered for
    // "../Resources/Dictionaries" to lead to the file written above.
    QDir().mkpath(other.filePath(QStringLiteral("bin")));
    ScopedCurrentDir binCwd(pathFromQString(other.filePath(QStringLiteral("bin"))));
    EXPECT_EQ(DictionaryManager::locateDictionaryFile(lang.toStdString()),
              std::filesystem::canonical(pathFromQString(
                  other.filePath(QStringLiteral("Resources/Dictionaries/") + fileName))));
}
