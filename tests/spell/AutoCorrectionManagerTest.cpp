// AutoCorrectionManager over the shipped Hunspell dictionaries and a real DictionaryManager
// with its user dictionary in the test's data folder.
#include "spell/AutoCorrectionManager.h"
#include "SpellTestSupport.h"
#include "core/CachedSettings.h"
#include "dictionary/DictionaryManager.h"
#include "spell/SpellCheckEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolvin {
namespace {

using AutoCorrectionManagerTest = test::SpellManagerFixture;

TEST_F(AutoCorrectionManagerTest, TwoLoadsInQuickSuccessionRunOneJob)
{
    // Spell checking goes off while the job runs, so the job ends by unloading: one job writes
    // one unload line per language.
    testing::internal::CaptureStderr();
    manager->loadDictionaries();
    manager->loadDictionaries();
    settings->spellCheckEnabled = false;
    ASSERT_TRUE(test::waitUntil([&] { return !manager->isLoading(); }, 60000));
    EXPECT_FALSE(manager->hasDictionaries());
    manager.reset(); // waits for the pool
    const std::string log = testing::internal::GetCapturedStderr();
    std::size_t unloads = 0;
    for (std::size_t at = log.find("op=unloadDictionaries"); at != std::string::npos;
         at = log.find("op=unloadDictionaries", at + 1))
        ++unloads;
    EXPECT_EQ(unloads, 2u) << log;
}

TEST_F(AutoCorrectionManagerTest, SwitchedBackOnBeforeTheJobEndsKeepsTheDictionaries)
{
    manager->applySpellCheckSetting();
    settings->spellCheckEnabled = false;
    settings->spellCheckEnabled = true;
    ASSERT_TRUE(test::waitUntil([&] { return !manager->isLoading(); }, 60000));
    EXPECT_TRUE(manager->hasDictionaries());
    EXPECT_TRUE(manager->engine()->hasLanguage("ru_RU"));
    EXPECT_TRUE(manager->engine()->hasLanguage("en_US"));

    // Off: unloaded, caches cleared, nothing is worth checking.
    EXPECT_TRUE(manager->isCorrect("house", "en_US"));
    settings->spellCheckEnabled = false;
    manager->applySpellCheckSetting();
    EXPECT_FALSE(manager->hasDictionaries());
    EXPECT_FALSE(manager->shouldCheckWord("housse"));
    EXPECT_FALSE(manager->isKnownWordFast("house"));
}

TEST_F(AutoCorrectionManagerTest, AUserWordIsFoundInItsStoredForm)
{
    ASSERT_EQ(dictionaries.addWord("iPhone"), DictionaryManager::AddWordResult::Added);
    loadAndWait();
    settings->spellCheckMinWordLength = 10;
    EXPECT_TRUE(manager->shouldCheckWord("iphone")); // a user word, whatever its length
    EXPECT_FALSE(manager->isCorrect("iphone", "en_US"));
    EXPECT_FALSE(manager->isKnownWordFast("iphone"));
    EXPECT_TRUE(manager->isCorrect("iPhone", "en_US"));
    const std::optional<CorrectionResult> fix = manager->findCorrection("iphone", "en_US");
    ASSERT_TRUE(fix);
    EXPECT_EQ(fix->correctedWord, "iPhone");
    EXPECT_EQ(fix->eraseCount, 5);
    EXPECT_EQ(fix->textToType, "Phone");
    EXPECT_EQ(fix->confidence, 1.0f);
    EXPECT_FALSE(manager->cachedCorrection("iphone")); // user forms are not cached
}

TEST_F(AutoCorrectionManagerTest, WhichWordsAreWorthChecking)
{
    loadAndWait();
    struct Case
    {
        std::string word;
        bool checkable;
    };
    const std::vector<Case> words = {
        {"кто-то", true}, {"-то", false},  {"кто-", false}, {"кто--то", false},
        {"don't", false}, {"abc1", false}, {"", false},     {"ёлка", true},
        {"a-b-c", true},  {"\xD0", false}, {"-", false},
    };
    for (const Case& c : words) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(AutoCorrectionManager::isCheckableWord(c.word), c.checkable);
    }
    EXPECT_FALSE(manager->shouldCheckWord("iPhone")); // mixed case, not a user word
    EXPECT_FALSE(manager->shouldCheckWord("McDonald"));
    EXPECT_TRUE(manager->shouldCheckWord("NASAX"));
    EXPECT_TRUE(manager->shouldCheckWord("Hello"));
    EXPECT_FALSE(manager->shouldCheckWord("wrld"));
    settings->spellCheckMinWordLength = 4;
    EXPECT_TRUE(manager->shouldCheckWord("wrld"));
}

TEST_F(AutoCorrectionManagerTest, CorrectionsAreCachedAndTakeTheCaseOfTheTypedWord)
{
    loadAndWait();
    EXPECT_FALSE(manager->isCorrect("Wrold", "en_US"));
    EXPECT_FALSE(manager->isKnownWordFast("WROLD")); // the cached "misspelt" answer
    EXPECT_TRUE(manager->isCorrect("House", "en_US"));
    EXPECT_TRUE(manager->isKnownWordFast("HOUSE"));

    const std::optional<CorrectionResult> fix = manager->findCorrection("wrold", "en_US");
    ASSERT_TRUE(fix);
    EXPECT_EQ(fix->correctedWord, "world");
    EXPECT_EQ(fix->eraseCount, 4);
    EXPECT_EQ(fix->textToType, "orld");
    // The cached record is returned as stored; findCorrection re-cases it for the word typed.
    EXPECT_EQ(manager->cachedCorrection("Wrold")->typedWord, "wrold");
    EXPECT_EQ(manager->findCorrection("Wrold", "en_US")->correctedWord, "World");
    EXPECT_EQ(manager->findCorrection("WROLD", "en_US")->correctedWord, "WORLD");

    // A word without any suggestion is asked again every time and never cached.
    EXPECT_FALSE(manager->findCorrection("qzxqzxqzxqzx", "en_US"));
    EXPECT_FALSE(manager->cachedCorrection("qzxqzxqzxqzx"));

    // A new sensitivity clears the correction cache at the next engine question.
    settings->spellCheckSensitivity = SpellCheckSensitivity::High;
    manager->findCorrection("recieve", "en_US");
    EXPECT_FALSE(manager->cachedCorrection("wrold"));
    EXPECT_TRUE(manager->cachedCorrection("recieve"));
}

TEST_F(AutoCorrectionManagerTest, RebuildingTheCachesKnowsEveryUserWord)
{
    loadAndWait();
    manager->findCorrection("wrold", "en_US");
    ASSERT_EQ(dictionaries.addWord("Тольвин"), DictionaryManager::AddWordResult::Added);
    manager->rebuildCaches();
    EXPECT_FALSE(manager->cachedCorrection("wrold"));
    EXPECT_TRUE(manager->isKnownWordFast("тольвин"));
}

TEST(ResultCacheTest, KeepsTheMostRecentlyUsedEntries)
{
    ResultCache<int> cache(1000);
    for (int i = 0; i < 1000; ++i)
        cache.insert("w" + std::to_string(i), i);
    EXPECT_EQ(cache.lookup("w0"), 0); // refreshed: w1 is now the oldest
    cache.insert("w1000", 1000);
    EXPECT_EQ(cache.size(), 1000u);
    EXPECT_EQ(cache.lookup("w1"), std::nullopt);
    EXPECT_EQ(cache.lookup("w0"), 0);
    cache.insert("w0", 7);
    EXPECT_EQ(cache.lookup("w0"), 7);
    EXPECT_EQ(cache.size(), 1000u);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
}

} // namespace
} // namespace tolvin
