#include "speech/adapter/QtSpellCheckerAdapter.h"

#include "speech/post/TransliterationVariants.h"
#include "spell/SpellTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvin::speech {
namespace {

TEST(QtSpellCheckerAdapterTest, WithoutAManagerEveryWordIsCorrect)
{
    QtSpellCheckerAdapter adapter(nullptr);
    EXPECT_FALSE(adapter.isAvailable("en_US"));
    EXPECT_TRUE(adapter.isCorrect("netwrok", "en_US"));
    EXPECT_TRUE(adapter.suggest("netwrok", "en_US").empty());
    EXPECT_FALSE(adapter.bestCorrection("netwrok", "en_US", 2).found);
    EXPECT_FALSE(adapter.shouldPauseBackgroundWork());
}

class QtSpellCheckerAdapterManagerTest : public test::SpellManagerFixture
{
};

// Dictation through the typing assistants' manager on the shipped dictionaries.
TEST_F(QtSpellCheckerAdapterManagerTest, AnswersComeFromTheManagerAndItsEngine)
{
    loadAndWait();
    auto adapter = std::make_shared<QtSpellCheckerAdapter>(manager);
    EXPECT_TRUE(adapter->isAvailable("en_US"));
    EXPECT_TRUE(adapter->isCorrect("network", "en_US"));
    EXPECT_FALSE(adapter->isCorrect("elephnt", "en_US"));
    EXPECT_TRUE(adapter->isCorrectFast("привет", "ru_RU", SpellPriorityBackground));
    const SpellCorrection correction = adapter->bestCorrection("elephnt", "en_US", 2);
    ASSERT_TRUE(correction.found);
    EXPECT_EQ(correction.text, "elephant");

    // A correction that only the user dictionary knows comes with distance 1.
    ASSERT_EQ(dictionaries.addWord("QwzXtrekov"), DictionaryManager::AddWordResult::Added);
    const SpellCorrection userWord = adapter->bestCorrection("qwzxtrekov", "en_US", 2);
    ASSERT_TRUE(userWord.found);
    EXPECT_EQ(userWord.text, "QwzXtrekov");
    EXPECT_EQ(userWord.distance, 1);

    // Generated spellings that are Russian words never become term keys: "гид" for "git".
    const TransliterationKeys keys = transliterationKeys("git", adapter);
    EXPECT_LT(keys.keys.size(), keys.keysBeforeFilter);
    EXPECT_EQ(std::count(keys.keys.begin(), keys.keys.end(), "гид"), 0);
}

// The built-in keys left out are exactly those the typing side's Russian dictionary knows: the
// filter that the keys of registered words pass.
TEST_F(QtSpellCheckerAdapterManagerTest, BuiltinKeysLeftOutAreTheRussianWords)
{
    loadAndWait();
    auto adapter = std::make_shared<QtSpellCheckerAdapter>(manager);
    std::vector<std::string> keys;
    for (const auto& [key, term] : builtinTermKeys())
        keys.push_back(key);
    const std::vector<std::string> kept =
        filterVariantsWithSpellChecker(keys, adapter, SpellPriorityBackground);
    std::vector<std::string> removed;
    for (const std::string& key : keys) {
        if (std::find(kept.begin(), kept.end(), key) == kept.end())
            removed.push_back(key);
    }
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, builtinKeysThatAreRussianWords());
}

} // namespace
} // namespace tolvin::speech
