/*
 * Covers spell checking in two layers: the pure functions that measure distance and choose a
 * suggestion, then the Hunspell checker and its dictionary search on the real en_US files. The
 * dictionary tests need TOLVIN_TEST_BIN_DIR to lead to those files, and they steer the search
 * through TOLVIN_HUNSPELL_DICT_DIR. That variable belongs to the whole process, so these tests
 * must not run beside other threads that read or change the environment.
 */
#include "speech/post/SpellChecker.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tolvin::speech {
namespace {

namespace fs = std::filesystem;

// The en_US files the build ships (Debian's, copied into bin/dictionaries).
fs::path englishDictionaryDir()
{
    // Without the variable the result is the relative path "dictionaries".
    const char* bin = std::getenv("TOLVIN_TEST_BIN_DIR");
    return fs::path(bin != nullptr ? bin : "") / "dictionaries";
}

// Sets an environment variable for one scope and puts the earlier state back at its end, also when
// a failed ASSERT leaves the test early.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        // A variable that was unset before is removed again, not left behind as an empty string.
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(SpellCheckerTest, PickBestSuggestionFollowsDistanceThenFirstLetter)
{
    struct Case
    {
        const char* word;
        std::vector<std::string> suggestions;
        std::size_t maxDist;
        const char* expected; // nullptr: none found
        // Not read in rows that expect no suggestion.
        int distance;
    };
    // "teh" to "the" costs two substitutions, so "ten" wins with one. "red" and "set" are both one
    // edit from "sed", and the shared first letter decides for "set" although it is listed later.
    // "London" differs from "london" only in case, which is no correction. "New York" contains a
    // space and is passed over.
    const Case cases[] = {
        {"teh", {"the", "ten", "Tea"}, 2, "ten", 1},
        {"sed", {"red", "set"}, 2, "set", 1},
        {"london", {"London"}, 2, nullptr, 0},
        {"nework", {"New York", "network2", "network"}, 2, "network", 1},
        {"abc", {"", "-", "'"}, 2, nullptr, 0},
        {"wrld", {"world"}, 0, nullptr, 0},
        {"dont", {"don't"}, 2, "don't", 1},
    };
    for (const auto& c : cases) {
        const SpellCorrection best = pickBestSuggestion(c.word, c.suggestions, c.maxDist);
        if (c.expected == nullptr) {
            EXPECT_FALSE(best.found) << c.word;
            continue;
        }
        ASSERT_TRUE(best.found) << c.word;
        EXPECT_EQ(best.text, c.expected);
        EXPECT_EQ(best.distance, c.distance);
    }
    // One edit over three letters leaves a confidence of about 0.67.
    EXPECT_FLOAT_EQ(pickBestSuggestion("teh", {"the", "ten", "Tea"}, 2).confidence,
                    1.0f - 1.0f / 3.0f);
}

TEST(SpellCheckerTest, BoundedLevenshtein)
{
    // A result above the bound means "too far": here 3 with a bound of 2. The two "kitten" lines
    // show the same distance just inside and just outside the bound.
    EXPECT_EQ(boundedLevenshtein("abc", "abcdef", 2), 3u);
    EXPECT_EQ(boundedLevenshtein("", "ab", 5), 2u);
    EXPECT_EQ(boundedLevenshtein("kitten", "sitting", 3), 3u);
    EXPECT_EQ(boundedLevenshtein("kitten", "sitting", 2), 3u);
    EXPECT_EQ(boundedLevenshtein("teh", "the", 2), 2u); // no transposition
    // Only the letters A to Z change; the bytes of Ä and П are left alone.
    EXPECT_EQ(toLowerAscii("ÄbC Привет"), "Äbc Привет");
}

TEST(SpellCheckerTest, OwnCheckerOnTheRealEnglishDictionary)
{
    ASSERT_TRUE(fs::exists(englishDictionaryDir() / "en_US.dic"));
    // Set before the checker exists, so whenever it searches for its files it finds this folder.
    // The default options name no paths of their own.
    ScopedEnv env("TOLVIN_HUNSPELL_DICT_DIR", englishDictionaryDir().string());
    LazyEnglishHunspellSpellChecker checker{SpeechSpellcheckOptions{}};
    // Another language loads nothing and answers as "correct, nothing to offer".
    EXPECT_FALSE(checker.isAvailable("ru_RU"));
    EXPECT_TRUE(checker.isCorrect("шкаф", "ru_RU"));
    EXPECT_TRUE(checker.suggest("teh", "ru_RU").empty());
    EXPECT_FALSE(checker.bestCorrection("teh", "ru_RU", 2).found);

    // Asked after the Russian queries, which shows that their "not available" does not stick to
    // the checker.
    EXPECT_TRUE(checker.isAvailable("en_US"));
    EXPECT_TRUE(checker.isCorrect("network", "en_US"));
    EXPECT_FALSE(checker.isCorrect("netwrok", "en_US"));
    const SpellCorrection correction = checker.bestCorrection("elephnt", "en_US", 2);
    ASSERT_TRUE(correction.found);
    EXPECT_EQ(correction.text, "elephant");
    EXPECT_EQ(correction.distance, 1);
    // Only whole edits count: "recieve" is two substitutions from "receive", one from "relieve".
    EXPECT_EQ(checker.bestCorrection("recieve", "en_US", 2).text, "relieve");
}

TEST(SpellCheckerTest, DictionarySearchOrder)
{
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    // A folder that holds only half of the dictionary pair, used below to make the search move on.
    const fs::path withoutDic = root / "only-aff";
    fs::create_directories(withoutDic);
    fs::copy_file(englishDictionaryDir() / "en_US.aff", withoutDic / "en_US.aff");

    // Explicit paths are taken as they are, without a search.
    SpeechSpellcheckOptions explicitPaths;
    explicitPaths.affPath = (root / "none.aff").string();
    explicitPaths.dicPath = (root / "none.dic").string();
    EXPECT_EQ(findDictionaryDirectory(explicitPaths),
              std::make_optional(std::make_pair(explicitPaths.affPath, explicitPaths.dicPath)));
    LazyEnglishHunspellSpellChecker missing{explicitPaths};
    EXPECT_FALSE(missing.isAvailable("en_US"));
    // Without a dictionary even a misspelled word counts as correct, so nothing gets changed.
    EXPECT_TRUE(missing.isCorrect("netwrok", "en_US"));

    // The environment folder comes first; without en_US.dic the search goes on to
    // "Resources/Hunspell Dictionary" beside the program (not the working directory).
    {
        ScopedEnv env("TOLVIN_HUNSPELL_DICT_DIR", englishDictionaryDir().string());
        const auto found = findDictionaryDirectory({});
        ASSERT_TRUE(found);
        EXPECT_EQ(fs::path(found->second), englishDictionaryDir() / "en_US.dic");
    }
    ScopedEnv env("TOLVIN_HUNSPELL_DICT_DIR", withoutDic.string());
    const fs::path besideProgram = fs::path(QCoreApplication::applicationDirPath().toStdString()) /
                                   "Resources" / "Hunspell Dictionary";
    // Makes sure the folder is this test's own: an existing one would spoil the nullopt check
    // below and be deleted by the cleanup.
    ASSERT_FALSE(fs::exists(besideProgram));
    EXPECT_EQ(findDictionaryDirectory({}), std::nullopt);
    fs::create_directories(besideProgram);
    fs::copy_file(englishDictionaryDir() / "en_US.aff", besideProgram / "en_US.aff");
    fs::copy_file(englishDictionaryDir() / "en_US.dic", besideProgram / "en_US.dic");
    const auto found = findDictionaryDirectory({});
    // Cleanup comes before the assertion, so a failed search leaves no dictionary behind for later
    // runs. The result holds path strings and stays usable after the files are gone.
    fs::remove_all(besideProgram.parent_path());
    ASSERT_TRUE(found);
    EXPECT_EQ(fs::path(found->first), besideProgram / "en_US.aff");
}

} // namespace
} // namespace tolvin::speech
