// The choice of one correction among candidates, and the candidates the word index adds.
#include "spell/SuggestionRanking.h"
#include "spell/CodePoints.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvin {
namespace {

TEST(SuggestionRankingTest, TiesAreBrokenByHyphenThenSwapThenRank)
{
    struct Case
    {
        const char* name;
        std::string word;
        std::vector<std::string> candidates;
        WordRanks ranks;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"closest wins", "wrold", {"would", "world"}, {}, "world"},
        {"a swap of neighbours beats an earlier tie", "teh", {"ten", "the"}, {}, "the"},
        {"a hyphen loses a tie", "abcx", {"ab-cx", "abcd"}, {}, "abcd"},
        {"the hyphen step comes before the swap step", "x-ya", {"-xya", "xyya"}, {}, "xyya"},
        {"two unranked ties keep the earlier", "cot", {"cat", "cut"}, {}, "cat"},
        // ln(rank) + 1.5 * index: cut at rank 1 scores 1.5, cat at rank 5 scores ln 5 = 1.61.
        {"a later tie wins with a much better rank",
         "cot",
         {"cat", "cut"},
         {{"cat", 5}, {"cut", 1}},
         "cut"},
        // cat at rank 4: ln 4 = 1.386 < 1.5, so the earlier one stays.
        {"and loses when not strictly better",
         "cot",
         {"cat", "cut"},
         {{"cat", 4}, {"cut", 1}},
         "cat"},
        {"ranks are looked up case-folded", "кот", {"КОТЫ", "КИТ"}, {{"кит", 1}}, "КИТ"},
        {"a case-only difference is distance 0", "ПРИВЕТ", {"приведи", "привет"}, {}, "привет"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rankSuggestions(c.ranks, c.word, c.candidates, 3).text, c.expected);
    }
}

TEST(SuggestionRankingTest, DistanceLimitAndScore)
{
    EXPECT_EQ(rankSuggestions({}, "wrld", {"world"}, 1), (SpellSuggestion{"world", 0.75f, 1}));
    EXPECT_EQ(rankSuggestions({}, "wrd", {"world"}, 1), SpellSuggestion{});
    EXPECT_EQ(rankSuggestions({}, "wrd", {"world"}, 1).distance, 9999);
    EXPECT_EQ(rankSuggestions({}, "a", {"I"}, 1), (SpellSuggestion{"I", 0.0f, 1}));
    EXPECT_EQ(rankSuggestions({}, "Hello", {"hello"}, 1), (SpellSuggestion{"hello", 1.0f, 0}));
    EXPECT_EQ(rankSuggestions({}, "x", {}, 3), SpellSuggestion{});
}

TEST(SuggestionRankingTest, DistancesOnCodePoints)
{
    EXPECT_EQ(osaDistance(U"teh", U"the"), 1);
    EXPECT_EQ(osaDistance(U"ca", U"abc"), 3); // OSA, not the unrestricted distance
    EXPECT_EQ(osaDistance(U"", U"abc"), 3);
    EXPECT_EQ(osaDistance(U"пирвет", U"привет"), 1);
    EXPECT_TRUE(isAdjacentTransposition(U"пирвет", U"привет"));
    EXPECT_FALSE(isAdjacentTransposition(U"abcd", U"badc"));
    EXPECT_FALSE(isAdjacentTransposition(U"ab", U"abc"));
    EXPECT_FALSE(isAdjacentTransposition(U"abc", U"abc"));
}

std::unique_ptr<WordIndex> indexOf(const std::vector<std::string>& forms,
                                   std::vector<RepPair> reps = {})
{
    auto index = std::make_unique<WordIndex>();
    index->formFilter = std::make_unique<WordFormFilter>(forms.size());
    for (const std::string& form : forms)
        index->formFilter->add(form);
    index->repPairs = std::move(reps);
    index->wordCount = forms.size();
    index->ready = true;
    return index;
}

TEST(SuggestionRankingTest, EditCandidatesUseTheWordsAlphabetAndKeepGenerationOrder)
{
    // Any Cyrillic letter picks the Cyrillic alphabet, even with Latin letters in the word.
    const auto index = indexOf({"кот", "коты", "кит", "скот", "окт", "кoтx", "кoт"});
    EXPECT_EQ(editCandidates(*index, "кот", 1),
              (std::vector<std::string>{"скот", "коты", "кит", "окт"}));
    EXPECT_EQ(editCandidates(*index, "кoт", 1), (std::vector<std::string>{"кит", "кот"}));
    EXPECT_TRUE(editCandidates(*index, "кот", 0).empty());

    const auto latin = indexOf({"the", "then", "he", "tea"});
    EXPECT_EQ(editCandidates(*latin, "teh", 1), (std::vector<std::string>{"tea", "the"}));
    EXPECT_TRUE(editCandidates(WordIndex{}, "teh", 1).empty());
}

TEST(SuggestionRankingTest, RepCandidatesReplaceOneOccurrenceAtATime)
{
    const auto index = indexOf({"phaf", "faph", "phph", "sheild", "shield"},
                               {{"f", "ph"}, {"ei", "ie"}, {"aa", "a"}});
    EXPECT_EQ(repCandidates(*index, "faf"), (std::vector<std::string>{"phaf", "faph"}));
    EXPECT_EQ(repCandidates(*index, "sheild"), (std::vector<std::string>{"shield"}));
    EXPECT_TRUE(repCandidates(WordIndex{}, "faf").empty());

    // Overlapping occurrences: "aaa" has "aa" at 0 and at 1.
    const auto overlap = indexOf({"aa"}, {{"aa", "a"}});
    EXPECT_EQ(repCandidates(*overlap, "aaa"), (std::vector<std::string>{"aa"})); // both give "aa"
}

} // namespace
} // namespace tolvin
