// The choice of one correction among candidates, and the candidates the word index adds.
#include "spell/SuggestionRanking.h"
#include "spell/CodePoints.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvin {
namespace {

TEST(SuggestionRankingTest, TheCheapestCandidateIsTakenOnlyWhenClearlyAhead)
{
    struct Case
    {
        const char* name;
        std::string word;
        std::vector<std::string> candidates;
        WordCounts counts;
        int maxDistance;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a lone close candidate", "wroldwide", {"worldwide"}, {}, 2, "worldwide"},
        {"never a split with a space", "гоблин", {"го блин"}, {}, 2, ""},
        {"never a split with a hyphen", "спецотряд", {"спец-отряд"}, {}, 2, ""},
        {"nor a split before an extension", "readme", {"read me", "reread"}, {}, 2, ""},
        // The split costs 2 (a space and 1 for splitting), the other word 1.3 (a letter and
        // its place): too close, the word may be right as typed.
        {"a split close to the best leaves the word", "stardate", {"star date", "stardale"},
         {}, 2, ""},
        {"a split far behind does not", "wroldwide", {"worldwide", "world wide"}, {}, 2,
         "worldwide"},
        {"too far from a slip of the fingers", "wroldwidx", {"worldwide"}, {}, 2, ""},
        // A doubled letter and a letter missing: 1.5, within reach for a long word alone...
        {"a long word far ahead takes a third slip", "aproximatly", {"approximately"}, {}, 2,
         "approximately"},
        // ... but not with another word 1.8 behind (3.3: two letters, the first one changed,
        // one place down), nor for a shorter word.
        {"only far ahead", "aproximatly", {"approximately", "proximately"}, {}, 2, ""},
        {"only a long word", "aprovls", {"approvals"}, {}, 2, ""},
        {"the first letter is seldom the wrong one", "cgroups", {"groups"}, {}, 2, ""},
        {"an ending the dictionary lacks", "keyrings", {"keyring"}, {}, 2, ""},
        {"a name for a word typed small", "moscpw", {"Moscow"}, {}, 2, ""},
        {"but the same word with its capital", "moscow", {"Moscow"}, {}, 2, "Moscow"},
        // Counted 1991 times, 710 of them in small letters (package names): not a name
        // typed without its capital.
        {"unless text writes it small too", "debian", {"Debian"}, {{"debian", {1991, 710}}}, 2,
         ""},
        {"a capital seen every time", "english", {"English"}, {{"english", {26, 0}}}, 2,
         "English"},
        {"a small spelling seen once", "english", {"English"}, {{"english", {26, 1}}}, 2,
         "English"},
        {"a small spelling seen rarely", "linux", {"Linux"}, {{"linux", {1881, 50}}}, 2,
         "Linux"},
        {"nor a compound typed small", "po-debconf", {"Po-debconf"}, {}, 2, ""},
        // receive: a neighbouring key (0.6) one place down (0.3); received: a letter added
        // (1.0). 0.1 apart: neither is sure.
        {"two close candidates", "receivd", {"received", "receive"}, {}, 2, ""},
        // Seen 1000 times in running text: 0.3 * ln 1001 = 2.07 cheaper, far ahead.
        {"a frequent word pulls ahead",
         "receivd",
         {"received", "receive"},
         {{"receive", 1000}},
         2,
         "receive"},
        // Seen 20 times: 0.1 + 0.3 * ln 21 = 1.01 ahead, past the medium gate of an English
        // word (0.8), short of the low one (1.2).
        {"the medium gate", "receivd", {"received", "receive"}, {{"receive", 20}}, 2,
         "receive"},
        {"the low gate", "receivd", {"received", "receive"}, {{"receive", 20}}, 1, ""},
        {"a capital raises the gate", "Receivd", {"received", "receive"}, {{"receive", 20}},
         2, ""},
        // One letter each, the second one place down, the first seen 6 times: 0.3 + 0.3 *
        // ln 7 = 0.88 ahead. Enough for an English word of eight letters (medium gate 0.8),
        // not for a Russian one (1.0): Russian forms lie closer together.
        {"an English word's gate", "contxact", {"contract", "contact"}, {{"contract", 6}}, 2,
         "contract"},
        {"a Russian word's gate", "картошкз", {"картошка", "картошки"}, {{"картошка", 6}}, 2,
         ""},
        {"a word in capitals only keeps its letters",
         "RECEIVD",
         {"received", "receive"},
         {{"receive", 1000}},
         2,
         ""},
        {"but may change its capitals", "MOSCOW", {"Moscow"}, {}, 2, "Moscow"},
        {"only to the word with its first capital", "US-ASCII", {"us-ASCII"}, {}, 2, ""},
        {"no abbreviation for a word typed small", "ascii", {"ASCII"}, {}, 2, ""},
        {"nor another word for it", "ascii", {"ASCII", "asci"}, {}, 2, ""},
        {"nor a capital inside", "big-endian", {"big-Indian"}, {}, 2, ""},
        {"a first letter dropped costs more", "xsaved", {"saved"}, {}, 2, ""},
        {"a neighbouring first key does not", "dtudent", {"student"}, {}, 2, "student"},
        {"a short word needs more", "wrld", {"world", "weld"}, {{"world", 100}}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rankSuggestions(c.counts, c.word, c.candidates, c.maxDistance).text,
                  c.expected);
    }
}

TEST(SuggestionRankingTest, DistanceLimitAndScore)
{
    EXPECT_EQ(rankSuggestions({}, "wrld", {"world"}, 1), (SpellSuggestion{"world", 0.75f, 1}));
    EXPECT_EQ(rankSuggestions({}, "wrd", {"world"}, 1), SpellSuggestion{});
    EXPECT_EQ(rankSuggestions({}, "wrd", {"world"}, 1).distance, 9999);
    EXPECT_EQ(rankSuggestions({}, "i", {"I"}, 1), (SpellSuggestion{"I", 1.0f, 0}));
    EXPECT_EQ(rankSuggestions({}, "Hello", {"hello"}, 1), (SpellSuggestion{"hello", 1.0f, 0}));
    EXPECT_EQ(rankSuggestions({}, "x", {}, 3), SpellSuggestion{});
}

TEST(SuggestionRankingTest, SlipsOfTheFingersCostLessThanOtherEdits)
{
    struct Case
    {
        std::u32string typed;
        std::u32string word;
        float cost;
    };
    const std::vector<Case> cases = {
        {U"house", U"house", 0.0f},
        {U"hpuse", U"house", 0.6f},  // p and o are neighbours
        {U"hxuse", U"house", 1.0f},  // x and o are not
        {U"hosue", U"house", 0.7f},  // a swap
        {U"houuse", U"house", 0.5f}, // a doubled letter
        {U"hose", U"house", 1.0f},   // a dropped letter
        {U"малако", U"молоко", 1.2f}, // two vowels written by ear
        {U"vjkjrj", U"молоко", 6.0f}, // another alphabet: nothing is near
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf32ToUtf8(c.typed));
        EXPECT_NEAR(typingDistance(c.typed, c.word), c.cost, 1e-5);
    }
    EXPECT_TRUE(areNeighbourKeys(U'й', U'ф'));
    EXPECT_TRUE(areNeighbourKeys(U'g', U'h'));
    EXPECT_FALSE(areNeighbourKeys(U'g', U'п')); // the same key, two layouts
    EXPECT_FALSE(areNeighbourKeys(U'q', U'p'));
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
