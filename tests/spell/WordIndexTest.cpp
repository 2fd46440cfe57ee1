// The engine's own reading of .aff/.dic files: small fixtures for each rule, then Debian's
// ru_RU as shipped.
#include "spell/WordIndex.h"
#include "SpellTestSupport.h"

#include <hunspell.hxx>

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvin {
namespace {

using test::FixtureFiles;

// Expands small .aff/.dic pairs written to a temporary folder and asks the resulting index which
// forms came out. build writes the two files, has buildWordIndex read them and hands back the
// index with the returned flag. Builds on one FixtureFiles reuse the names t.aff and t.dic, so a
// later read sees the latest pair. The form filter may say yes to a form it never got, so
// wordCount is checked beside it to pin the exact number. The last test holds the filter against
// Hunspell's own verdicts on ru_RU.
struct BuiltIndex
{
    WordIndex index;
    bool ready = false;
};

std::unique_ptr<BuiltIndex> build(FixtureFiles& files, const std::string& aff,
                                  const std::string& dic)
{
    // The index has atomic members, which can be neither copied nor moved, so it is built in place
    // on the heap and returned by pointer.
    auto out = std::make_unique<BuiltIndex>();
    out->ready = buildWordIndex(out->index, files.write("t.aff", aff), files.write("t.dic", dic));
    return out;
}

TEST(WordIndexTest, NumericFlagsAddTheirSuffixedForms)
{
    FixtureFiles files;
    const std::string aff = "FLAG num\nSFX 12 Y 1\nSFX 12 0 s .\n";
    // Three spellings of one entry, each giving cat and cats: flag 15 has no rule and adds
    // nothing, and spaces, carriage returns and the non-number x are passed over.
    for (const std::string dic : {"1\ncat/12\n", "1\ncat/12,15\n", "1\r\ncat/ 12 , x ,15\r\n"}) {
        SCOPED_TRACE(dic);
        const auto built = build(files, aff, dic);
        EXPECT_TRUE(built->ready);
        EXPECT_EQ(built->index.wordCount.load(), 2u);
        EXPECT_TRUE(built->index.formFilter->mayContain("cat"));
        EXPECT_TRUE(built->index.formFilter->mayContain("cats"));
        EXPECT_FALSE(built->index.formFilter->mayContain("catss"));
    }
    // Empty items are dropped. A negative number wraps round in 32 bits: -3 becomes 4294967296 - 3
    // = 4294967293.
    EXPECT_EQ(parseFlagList("12, x,15,,-3", true),
              (std::vector<std::uint32_t>{12, 15, 4294967293u}));
    EXPECT_TRUE(detectNumericFlags(files.write("n.aff", "# c\nFLAG   num\n")));
    EXPECT_FALSE(detectNumericFlags(files.write("l.aff", "FLAG long\nFLAG num\n")));
    EXPECT_FALSE(detectNumericFlags(files.path("missing.aff")));
}

TEST(WordIndexTest, OtherFlagTypesAreOneCodePointPerFlag)
{
    EXPECT_EQ(parseFlagList("AB", false), (std::vector<std::uint32_t>{U'A', U'B'}));
    // Ж takes two bytes in UTF-8 but is one flag, so the list is split by code points, not bytes.
    EXPECT_EQ(parseFlagList("Жa", false), (std::vector<std::uint32_t>{0x416, U'a'}));
    EXPECT_TRUE(parseFlagList("", false).empty());

    // A long-flag file is still read one code point per flag: "Aa" is the two flags A and a.
    FixtureFiles files;
    const auto built = build(
        files, "FLAG long\nSFX A Y 1\nSFX A 0 er .\nSFX a Y 1\nSFX a 0 est .\n", "1\nfast/Aa\n");
    EXPECT_EQ(built->index.wordCount.load(), 3u);
    EXPECT_TRUE(built->index.formFilter->mayContain("faster"));
    EXPECT_TRUE(built->index.formFilter->mayContain("fastest"));
}

TEST(WordIndexTest, ConditionsMatchTheEndForSuffixesAndTheStartForPrefixes)
{
    struct Case
    {
        std::string word;
        std::string condition;
        bool atEnd;
        bool matches;
    };
    // The condition is laid over as many letters as it has positions. For "[^aeiou]y" city offers
    // "ty", and t is no vowel; day offers "ay" and fails. A ^ before the bracket gives the same
    // answers as one inside it. A word shorter than its condition does not match.
    const std::vector<Case> cases = {
        {"city", "[^aeiou]y", true, true}, {"day", "[^aeiou]y", true, false},
        {"city", "^[aeiou]y", true, true}, {"day", "^[aeiou]y", true, false},
        {"city", ".", true, true},         {"city", "", true, true},
        {"undo", "un", false, true},       {"undo", "do", false, false},
        {"a", "ab", true, false},          {"кот", "[тд]", true, true},
        {"кит", "к[ио].", false, true},    {"кот", "[ио]т", false, false},
        {"ёж", "[ёе]ж", true, true},       {"ab", "[ab", true, true}, // unclosed class
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word + " " + c.condition);
        EXPECT_EQ(affixConditionMatches(c.word, c.condition, c.atEnd), c.matches);
    }

    FixtureFiles files;
    const auto built = build(files, "SFX Y Y 1\nSFX Y y ies [^aeiou]y\n", "2\ncity/Y\nday/Y\n");
    EXPECT_TRUE(built->index.formFilter->mayContain("cities"));
    EXPECT_FALSE(built->index.formFilter->mayContain("daies"));
    EXPECT_EQ(built->index.wordCount.load(), 3u);
}

TEST(WordIndexTest, AStripThatDoesNotFitProducesNothing)
{
    const AffixRule suffix{1, "y", "ies", ".", false};
    EXPECT_EQ(applyAffix(suffix, "city", true), "cities");
    // An empty string is the sign for no form: cat does not end in the y to be stripped.
    EXPECT_EQ(applyAffix(suffix, "cat", true), "");
    const AffixRule prefix{1, "re", "un", ".", false};
    EXPECT_EQ(applyAffix(prefix, "redo", false), "undo");
    EXPECT_EQ(applyAffix(prefix, "do", false), "");
    EXPECT_EQ(applyAffix({1, "", "re", ".", false}, "do", false), "redo");

    // The condition matches ('.'), the strip does not: no form, and the word alone counts.
    FixtureFiles files;
    const auto built = build(files, "SFX S Y 1\nSFX S y ies .\n", "1\ncat/S\n");
    EXPECT_EQ(built->index.wordCount.load(), 1u);
}

TEST(WordIndexTest, PrefixesJoinSuffixedFormsOnlyWhenBothAllowCrossProducts)
{
    const std::string prefixes = "PFX U Y 1\nPFX U 0 un .\n";
    FixtureFiles files;
    const auto crossed = build(files, prefixes + "SFX D Y 1\nSFX D 0 ed .\n", "1\ndo/UD\n");
    EXPECT_TRUE(crossed->index.formFilter->mayContain("undoed"));
    EXPECT_EQ(crossed->index.wordCount.load(), 4u); // do, doed, undo, undoed

    const auto suffixNo = build(files, prefixes + "SFX D N 1\nSFX D 0 ed .\n", "1\ndo/UD\n");
    EXPECT_FALSE(suffixNo->index.formFilter->mayContain("undoed"));
    // do, doed and undo: the N in the header of D bars only the joined form, not the affixes on
    // their own.
    EXPECT_EQ(suffixNo->index.wordCount.load(), 3u);

    const auto prefixNo =
        build(files, "PFX U N 1\nPFX U 0 un .\nSFX D Y 1\nSFX D 0 ed .\n", "1\ndo/UD\n");
    EXPECT_EQ(prefixNo->index.wordCount.load(), 3u);

    // Continuation flags on an affix are dropped: only one level is applied.
    const auto continued = build(files, "SFX D Y 1\nSFX D 0 ed/D .\n", "1\ndo/D\n");
    EXPECT_EQ(continued->index.wordCount.load(), 2u);
    EXPECT_FALSE(continued->index.formFilter->mayContain("doeded"));
}

TEST(WordIndexTest, RepPairsAreKeptInFileOrder)
{
    FixtureFiles files;
    const auto built =
        build(files, "# comment\nREP 3\nREP f ph\nREP lone\nREP ie ei\n\nTRY abc\n", "1\nword\n");
    // The count line is no pair and "REP lone" has no second field, so two pairs remain although
    // the header announces 3.
    EXPECT_EQ(built->index.repPairs, (std::vector<RepPair>{{"f", "ph"}, {"ie", "ei"}}));
}

TEST(WordIndexTest, TheCountLineTabsAndEmptyFilesFollowTheReadersRules)
{
    FixtureFiles files;
    // The first non-empty line is taken as the count, even when it is a word.
    const auto noCount = build(files, "", "\nalpha\nbeta\n");
    EXPECT_EQ(noCount->index.wordCount.load(), 1u);
    EXPECT_FALSE(noCount->index.formFilter->mayContain("alpha"));

    // Morphological fields after a tab are dropped from the form set.
    const auto tabbed =
        build(files, "SFX S Y 1\nSFX S 0 s .\n", "1\nword/S\tpo:noun\nbare\tst:x\n");
    EXPECT_TRUE(tabbed->index.formFilter->mayContain("words"));
    EXPECT_TRUE(tabbed->index.formFilter->mayContain("bare"));
    EXPECT_EQ(tabbed->index.wordCount.load(), 3u);
    WordRanks ranks;
    // Reads the file the build above left behind, so no other build may come between them.
    buildWordRanks(ranks, files.path("t.dic"));
    EXPECT_EQ(ranks.at("word"), 1u);
    EXPECT_EQ(ranks.at("bare\tst:x"), 2u); // ranks do not cut at tabs

    const auto countOnly = build(files, "", "0\n");
    EXPECT_FALSE(countOnly->ready);
    EXPECT_FALSE(countOnly->index.ready.load());

    WordIndex missing;
    EXPECT_FALSE(buildWordIndex(missing, files.path("none.aff"), files.path("none.dic")));
    WordRanks none;
    buildWordRanks(none, files.path("none.dic"));
    EXPECT_TRUE(none.empty());
}

TEST(WordIndexTest, WordCountsFoldCaseAndKeepHowOftenAWordWasWrittenSmall)
{
    FixtureFiles files;
    WordCounts counts;
    // The columns are the word, how often it was seen and how often in small letters. The last
    // line has an empty word and is dropped, which leaves three entries.
    readWordCounts(counts, files.write("t.freq", "Debian\t1991\t710\nkernel\t50\nbad\t3\t9\n"
                                                 "\t4\t4\n"));
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts.at("debian").total, 1991u);
    EXPECT_EQ(counts.at("debian").small, 710u);
    // The older two-column form: nothing known written small.
    EXPECT_EQ(counts.at("kernel").total, 50u);
    EXPECT_EQ(counts.at("kernel").small, 0u);
    // Never more small than in all.
    EXPECT_EQ(counts.at("bad").small, 3u);
}

TEST(WordIndexTest, RanksFoldCaseAndStopAfter100000Entries)
{
    FixtureFiles files;
    // Ranks number the non-empty lines after the first. The second привет keeps rank 1 but uses up
    // a number, so World gets 3. The empty line uses none, so Ёлка gets 4, and ёлка/X does not
    // change it.
    std::string dic = "word-count-line-is-skipped\nПривет/AB\nпривет\nWorld\n\nЁлка\nёлка/X\n";
    WordRanks ranks;
    buildWordRanks(ranks, files.write("r.dic", dic));
    EXPECT_EQ(ranks.size(), 3u);
    EXPECT_EQ(ranks.at("привет"), 1u);
    EXPECT_EQ(ranks.at("world"), 3u);
    EXPECT_EQ(ranks.at("ёлка"), 4u);

    // One word past the limit: w100000 still gets its rank and w100001 is left out.
    std::string big = "100001\n";
    for (int i = 1; i <= 100001; ++i)
        big += "w" + std::to_string(i) + "\n";
    WordRanks many;
    buildWordRanks(many, files.write("big.dic", big));
    EXPECT_EQ(many.size(), 100000u);
    EXPECT_EQ(many.at("w100000"), 100000u);
    EXPECT_EQ(many.count("w100001"), 0u);
}

TEST(WordIndexTest, TheFormFilterIsSizedForItsFormsAndAnswersAfterAdds)
{
    WordFormFilter filter(1000);
    // That is 14.4 bits per form. Times ln 2 it gives 9.97, so 10 probes is the whole number that
    // keeps a Bloom filter's false hits lowest.
    EXPECT_EQ(filter.bitCount(), 14378u);
    EXPECT_EQ(filter.probeCount(), 10u);
    for (int i = 0; i < 1000; ++i)
        filter.add("form" + std::to_string(i));
    int falsePositives = 0;
    for (int i = 0; i < 1000; ++i) {
        EXPECT_TRUE(filter.mayContain("form" + std::to_string(i)));
        falsePositives += filter.mayContain("other" + std::to_string(i));
    }
    // With 10 probes in a filter about half full, an unknown word passes about once in 2^10 = 1024
    // tries. So about 1 of these 1000 is expected, and 20 leaves wide room.
    EXPECT_LT(falsePositives, 20);
    EXPECT_NE(murmurHash64A("abc", 3, 0), murmurHash64A("abc", 3, 1));
}

TEST(WordIndexTest, TheRealRussianDictionaryKnowsAVerbAndItsForms)
{
    TOLVIN_REQUIRE_SPELL_DICTIONARIES(dir);
    const std::string aff = dir + "/ru_RU.aff";
    const std::string dic = dir + "/ru_RU.dic";
    auto index = std::make_shared<WordIndex>();
    // The loader gets a thread of its own but is joined at once, so it has finished or given up
    // before ready is read.
    std::thread(runWordIndexLoader, index, aff, dic).join();
    ASSERT_TRUE(index->ready.load());
    EXPECT_GT(index->wordCount.load(), 1'000'000u);

    Hunspell hunspell(aff.c_str(), dic.c_str());
    for (const std::string form : {"приветствовать", "приветствую", "приветствует", "приветствовал",
                                   "приветствовали", "приветствуя"}) {
        SCOPED_TRACE(form);
        // Hunspell has to know the form first; otherwise a miss in the filter would say nothing
        // about the index.
        ASSERT_TRUE(hunspell.spell(form));
        EXPECT_TRUE(index->formFilter->mayContain(form));
    }
    EXPECT_FALSE(index->formFilter->mayContain("пиветствовать"));
}

} // namespace
} // namespace tolvin
