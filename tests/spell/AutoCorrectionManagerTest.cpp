// AutoCorrectionManager over the shipped Hunspell dictionaries and a real DictionaryManager
// with its user dictionary in the test's data folder.
#include "spell/AutoCorrectionManager.h"
#include "SpellTestSupport.h"
#include "core/CachedSettings.h"
#include "dictionary/DictionaryManager.h"
#include "spell/SpellCheckEngine.h"

#include "../dictionary/FakeNotificationPresenter.h"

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
    const bool british = QFile::exists(QString::fromStdString(dir + "/en_GB.dic"));
    EXPECT_EQ(unloads, british ? 3u : 2u) << log;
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
    // Both the cache and a new question take the capitals of the word typed now, whatever the
    // capitals of the word the correction was first found for. A word typed with a capital
    // (more often a name) is decided apart from the small one, with a stricter gate.
    ASSERT_TRUE(manager->findCorrection("Recieve", "en_US"));
    ASSERT_TRUE(manager->findCorrection("Здраствуйте", "ru_RU"));
    struct Case
    {
        std::string typed;
        std::string corrected;
    };
    const std::vector<Case> cases = {
        {"wrold", "world"},         {"Recieve", "Receive"},
        {"RECIEVE", "RECEIVE"},
        {"ЗДРАСТВУЙТЕ", "ЗДРАВСТВУЙТЕ"}, {"Здраствуйте", "Здравствуйте"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::optional<CorrectionResult> cached = manager->cachedCorrection(c.typed);
        ASSERT_TRUE(cached);
        EXPECT_EQ(cached->typedWord, c.typed);
        EXPECT_EQ(cached->correctedWord, c.corrected);
        const std::string lang = c.typed[0] & 0x80 ? "ru_RU" : "en_US";
        EXPECT_EQ(manager->findCorrection(c.typed, lang)->correctedWord, c.corrected);
    }

    // A word without any suggestion is asked again every time and never cached.
    EXPECT_FALSE(manager->findCorrection("qzxqzxqzxqzx", "en_US"));
    EXPECT_FALSE(manager->cachedCorrection("qzxqzxqzxqzx"));
}

// A new sensitivity drops the corrections found with the old one at once: the input thread's
// next look at the cache finds nothing.
TEST_F(AutoCorrectionManagerTest, ANewSensitivityDropsTheCachedCorrections)
{
    loadAndWait();
    ASSERT_TRUE(manager->findCorrection("wrold", "en_US"));
    ASSERT_TRUE(manager->cachedCorrection("wrold"));
    settings->spellCheckSensitivity = SpellCheckSensitivity::High;
    EXPECT_FALSE(manager->cachedCorrection("wrold"));
    ASSERT_TRUE(manager->findCorrection("recieve", "en_US"));
    EXPECT_TRUE(manager->cachedCorrection("recieve"));
    settings->spellCheckSensitivity = SpellCheckSensitivity::Low;
    EXPECT_FALSE(manager->cachedCorrection("recieve"));
}

// A correction is never the word as typed: a name typed with its capital is left alone, the
// same name typed small gets its capital.
TEST_F(AutoCorrectionManagerTest, ACorrectionEqualToTheTypedWordIsNone)
{
    loadAndWait();
    EXPECT_FALSE(manager->findCorrection("Moscow", "en_US"));
    EXPECT_FALSE(manager->findCorrection("MOSCOW", "en_US"));
    EXPECT_EQ(manager->findCorrection("moscow", "en_US")->correctedWord, "Moscow");
    EXPECT_FALSE(manager->cachedCorrection("Moscow"));
    EXPECT_EQ(manager->cachedCorrection("moscow")->correctedWord, "Moscow");
    ASSERT_EQ(dictionaries.addWord("GitHub"), DictionaryManager::AddWordResult::Added);
    EXPECT_TRUE(manager->isCorrect("GitHub", "en_US"));
    EXPECT_EQ(manager->findCorrection("github", "en_US")->correctedWord, "GitHub");
}

// A word answered as misspelt is cached so; once the user adds it, the rebuild makes it known
// (without the rebuild the cached "misspelt" would still answer).
TEST_F(AutoCorrectionManagerTest, RebuildingTheCachesKnowsEveryUserWord)
{
    loadAndWait();
    manager->findCorrection("wrold", "en_US");
    EXPECT_FALSE(manager->isCorrect("тольвинн", "ru_RU"));
    EXPECT_FALSE(manager->isKnownWordFast("тольвинн"));
    ASSERT_EQ(dictionaries.addWord("тольвинн"), DictionaryManager::AddWordResult::Added);
    manager->rebuildCaches();
    EXPECT_FALSE(manager->cachedCorrection("wrold"));
    EXPECT_TRUE(manager->isKnownWordFast("тольвинн"));
    EXPECT_TRUE(manager->isKnownWordFast("Тольвинн"));
}

// With British spellings beside the dictionaries, an English word in either spelling is right;
// without them the British one is a misspelling.
TEST_F(AutoCorrectionManagerTest, ABritishSpellingOfAKnownWordIsAccepted)
{
    test::FixtureFiles folder;
    for (const char* name : {"ru_RU.aff", "ru_RU.dic", "en_US.aff", "en_US.dic"})
        ASSERT_TRUE(QFile::copy(QString::fromStdString(dir) + "/" + name,
                                QString::fromStdString(folder.path(name))));
    folder.write("en_GB.aff", "SET UTF-8\nTRY esianrtolcdugmphbyfvkwzESIANRTOLCDUGMPHBYFVKWZ'\n");
    folder.write("en_GB.dic", "3\nhumour\ncolour\norganise\n");
    manager->setDictionaryFolder(folder.path(""));
    loadAndWait();
    ASSERT_TRUE(manager->engine()->hasLanguage("en_GB"));
    EXPECT_TRUE(manager->isCorrect("humour", "en_US"));
    EXPECT_TRUE(manager->isCorrect("Colour", "en_US"));
    EXPECT_TRUE(manager->isCorrect("humor", "en_US"));
    EXPECT_FALSE(manager->isCorrect("humuor", "en_US"));
    EXPECT_FALSE(manager->isCorrect("organise", "ru_RU"));

    settings->spellCheckEnabled = false;
    manager->applySpellCheckSetting();
    auto american = std::make_shared<AutoCorrectionManager>(dictionaries, settings);
    for (const char* name : {"en_GB.aff", "en_GB.dic"})
        ASSERT_TRUE(QFile::remove(QString::fromStdString(folder.path(name))));
    settings->spellCheckEnabled = true;
    american->setDictionaryFolder(folder.path(""));
    american->applySpellCheckSetting();
    ASSERT_TRUE(test::waitUntil([&] { return !american->isLoading(); }, 60000));
    EXPECT_FALSE(american->engine()->hasLanguage("en_GB"));
    EXPECT_FALSE(american->isCorrect("humour", "en_US"));
}

// The languages load one after the other: a word of a language not loaded yet is left alone
// and checked again once its dictionary is there, not remembered as right for the session.
TEST_F(AutoCorrectionManagerTest, AWordCheckedBeforeItsLanguageLoadedIsCheckedAgainAfterwards)
{
    SpellCheckEngine* engine = manager->engine();
    ASSERT_TRUE(engine->loadDictionary("ru_RU", dir + "/ru_RU.aff", dir + "/ru_RU.dic"));
    ASSERT_TRUE(manager->hasDictionaries());
    ASSERT_FALSE(engine->hasLanguage("en_US"));
    ASSERT_TRUE(manager->shouldCheckWord("recieve"));
    EXPECT_TRUE(manager->isCorrect("recieve", "en_US"));

    ASSERT_TRUE(engine->loadDictionary("en_US", dir + "/en_US.aff", dir + "/en_US.dic"));
    EXPECT_FALSE(manager->isCorrect("recieve", "en_US"));
    EXPECT_EQ(manager->findCorrection("recieve", "en_US")->correctedWord, "receive");
}

// A dictionary that cannot be opened is reported to the user in Russian instead of leaving
// a switch that is on and does nothing; the load can be started again afterwards.
TEST_F(AutoCorrectionManagerTest, AMissingDictionaryIsReportedAndTheLoadCanRunAgain)
{
    auto presenter = std::make_shared<test::FakeNotificationPresenter>();
    manager->setNotificationPresenter(presenter);
    test::FixtureFiles empty;
    manager->setDictionaryFolder(empty.path("nothing-here"));
    testing::internal::CaptureStderr();
    manager->applySpellCheckSetting();
    ASSERT_TRUE(test::waitUntil([&] { return !manager->isLoading(); }, 60000));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(manager->hasDictionaries());
    EXPECT_THAT(log, testing::HasSubstr("[AutoCorrectionManager] dictionaries missing or "
                                        "unreadable langs=ru_RU,en_US"));
    ASSERT_EQ(presenter->notices.size(), 1u);
    EXPECT_EQ(presenter->notices[0].title, "Исправление опечаток");
    EXPECT_THAT(presenter->notices[0].text, testing::HasSubstr("Не удалось открыть словари"));

    manager->setDictionaryFolder(dir);
    loadAndWait();
    EXPECT_EQ(presenter->notices.size(), 1u);
}

// Whatever ends a load job early (here the report of a failure throws), the loading flag goes
// back down: spell checking can load again without a restart.
TEST_F(AutoCorrectionManagerTest, AFailedLoadDoesNotBlockTheNextOne)
{
    class ThrowingPresenter : public test::FakeNotificationPresenter
    {
    public:
        void showSimpleNotification(const std::string&, const std::string&) override
        {
            throw std::bad_alloc();
        }
    };
    manager->setNotificationPresenter(std::make_shared<ThrowingPresenter>());
    test::FixtureFiles empty;
    manager->setDictionaryFolder(empty.path("nothing-here"));
    testing::internal::CaptureStderr();
    manager->loadDictionaries();
    EXPECT_TRUE(test::waitUntil([&] { return !manager->isLoading(); }, 10000));
    testing::internal::GetCapturedStderr();
    manager->setDictionaryFolder(dir);
    loadAndWait();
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
