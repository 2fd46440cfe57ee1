/*
 * Checks how the transcripts of successive audio chunks are joined into one text. A plain join
 * only settles spacing, punctuation and the case of the next chunk's first letter. When the
 * context describes a seam, the words at the end of one text are matched with those at the start
 * of the next by spelling or stem and by time, and the matched words are kept once. The tests go
 * through the whole merge, through the overlap search alone, and through the token, stem and
 * letter helpers beneath them.
 */
#include "speech/ChunkMerge.h"

#include <gtest/gtest.h>

namespace tolvin::speech {
namespace {

using Words = std::vector<WordTimestamp>;

// A seam between a chunk at [prevStart, prevEnd] and one at [curStart, curEnd] seconds.
ChunkMergeContext seam(const Words& previous, const Words& current, double prevStart,
                       double prevEnd, double curStart, double curEnd, bool overlaps)
{
    // The context keeps pointers to the caller's word lists and does not copy them, so both lists
    // must outlive it.
    ChunkMergeContext c;
    c.overlapsPrevious = overlaps;
    c.hasPrevious = true;
    c.previousSourceStart = prevStart;
    c.previousSourceEnd = prevEnd;
    c.currentSourceStart = curStart;
    c.currentSourceEnd = curEnd;
    c.previousWords = &previous;
    c.currentWords = &current;
    return c;
}

// The merge edits its first argument in place, so this wrapper works on a copy and returns it.
// With the default context there is no previous chunk and the texts are simply joined.
std::string merge(std::string merged, std::string_view next, const ChunkMergeContext& context = {})
{
    mergeChunkTranscript(merged, next, context);
    return merged;
}

TEST(ChunkMergeTest, ASharedWordInsideTheCommonWindowIsKeptOnce)
{
    const Words previous{{"Привет", 0.0F, 0.5F}, {"мир", 2.1F, 2.5F}};
    const Words current{{"мир", 2.15F, 2.5F}, {"как", 2.6F, 2.9F}, {"дела", 3.0F, 3.4F}};
    // The chunks share [2.0, 2.6] s, and both copies of the word lie in it, at 2.1 and 2.15 s. The
    // full stop after the first copy goes as well, since the sentence continues.
    const auto context = seam(previous, current, 0.0, 2.6, 2.0, 3.5, true);
    EXPECT_EQ(merge("Привет мир.", "мир как дела", context), "Привет мир как дела");
}

TEST(ChunkMergeTest, PlainJoins)
{
    struct Case
    {
        const char* merged;
        const char* next;
        const char* result;
    };
    // A full stop keeps the next capital, and its absence lowers it. A leading comma attaches
    // without a space, a leading ellipsis after a question mark is dropped, and text added to an
    // empty transcript stays as it is.
    for (const Case& c : {
             Case{"первая часть.", "Вторая часть", "первая часть. Вторая часть"},
             Case{"первая часть", "Вторая часть", "первая часть вторая часть"},
             Case{"слово", ", дальше", "слово, дальше"},
             Case{"слово ", ",дальше", "слово, дальше"},
             Case{"слово", "", "слово"},
             Case{"", ", Дальше", ", Дальше"},
             Case{"Что?", " ...Да", "Что? Да"},
             Case{"раз", "Two", "раз two"},
         }) {
        EXPECT_EQ(merge(c.merged, c.next), c.result) << c.merged << " + " << c.next;
    }
}

TEST(ChunkMergeTest, OverlapsNeedTextAndTimeToAgree)
{
    // Chunks overlapping on [4, 6] s; every pair sits at the same time inside it.
    const Words previous{{"машины", 4.0F, 4.5F}, {"работы", 4.6F, 5.2F}};
    const Words stems{{"машина", 4.05F, 4.5F}, {"работа", 4.6F, 5.2F}, {"идут", 5.3F, 5.6F}};
    // Both pairs match by stem only: one stem pair may join, a second fails the candidate.
    EXPECT_EQ(findTimedOverlap(mergeWordTokens("машины работы"),
                               mergeWordTokens("машина работа идут"),
                               seam(previous, stems, 0.0, 6.0, 4.0, 9.0, true)),
              0U);

    // With the first pair now spelled alike, only the second depends on its stem, so both words
    // count as overlap.
    const Words oneStem{{"машины", 4.05F, 4.5F}, {"работа", 4.6F, 5.2F}, {"идут", 5.3F, 5.6F}};
    const auto context = seam(previous, oneStem, 0.0, 6.0, 4.0, 9.0, true);
    EXPECT_EQ(findTimedOverlap(mergeWordTokens("машины работы"),
                               mergeWordTokens("машины работа идут"), context),
              2U);
    // The repeated words keep the spelling of the earlier chunk, and only the unmatched remainder
    // is appended.
    EXPECT_EQ(merge("машины работы", "машины работа идут", context), "машины работы идут");
}

TEST(ChunkMergeTest, AnExactWordOutsideTheWindowOrWithoutOverlapIsNoOverlap)
{
    // Both lists give the word the same times, so only the overlap flag or the shared window can
    // rule out the match.
    const Words previous{{"мир", 1.0F, 1.4F}};
    const Words current{{"мир", 1.0F, 1.4F}};
    // Adjacent chunks, not flagged as overlapping: no timed match, and an exact pair never
    // takes the stem fallback.
    EXPECT_EQ(findTimedOverlap(mergeWordTokens("мир"), mergeWordTokens("мир"),
                               seam(previous, current, 0.0, 1.5, 1.5, 3.0, false)),
              0U);
    // Overlapping chunks whose shared window [2.8, 3] lies far from the words.
    EXPECT_EQ(findTimedOverlap(mergeWordTokens("мир"), mergeWordTokens("мир"),
                               seam(previous, current, 0.0, 3.0, 2.8, 5.0, true)),
              0U);
    // Without overlapping audio an exact repeat may really have been spoken twice, so both words
    // stay.
    EXPECT_EQ(merge("мир", "мир", seam(previous, current, 0.0, 1.5, 1.5, 3.0, false)), "мир мир");
}

TEST(ChunkMergeTest, OneStemMatchJoinsAdjacentChunksAtTheSeam)
{
    // The previous chunk ends 0.2 s after «работы»; the next starts 0.3 s later with «работа».
    const Words previous{{"начало", 0.2F, 0.8F}, {"работы", 1.0F, 1.6F}};
    const Words current{{"работа", 2.1F, 2.6F}, {"идёт", 2.7F, 3.0F}};
    const auto context = seam(previous, current, 0.0, 1.8, 2.1, 4.0, false);
    // The shared stem joins the two forms into the earlier one, and the full stop before the seam
    // disappears.
    EXPECT_EQ(merge("начало работы.", "Работа идёт", context), "начало работы идёт");
}

TEST(ChunkMergeTest, WithoutPreviousWordsThereIsNoOverlap)
{
    ChunkMergeContext context;
    // The flag is set but the word lists are left at their defaults, so the search has no times to
    // compare and must report no overlap.
    context.hasPrevious = true;
    EXPECT_EQ(findTimedOverlap(mergeWordTokens("мир"), mergeWordTokens("мир"), context), 0U);
}

TEST(ChunkMergeTest, TokensAndStems)
{
    const auto tokens = mergeWordTokens("Мир, 42 world миrр работы");
    ASSERT_EQ(tokens.size(), 3U); // digits and the mixed-script run are not words here
    EXPECT_EQ(tokens[0].text, "Мир");
    EXPECT_EQ(tokens[1].text, "world");
    EXPECT_EQ(tokens[2].text, "работы");

    EXPECT_EQ(stripRussianEnding("работы"), "работ");
    // A word from which no ending is taken gives nullopt, not the word itself.
    EXPECT_EQ(stripRussianEnding("окна"), std::nullopt);
    // Removing the shorter «ями» would leave «управлени», which is why the order of the endings
    // matters.
    EXPECT_EQ(stripRussianEnding("управлениями"), "управлен"); // «иями» comes first
    const auto a = mergeWordTokens("РАБОТЫ");
    const auto b = mergeWordTokens("работа");
    const auto latin = mergeWordTokens("Works works");
    // The score is 2 for the same word regardless of case, 1 for words that share only their stem,
    // and 0 for unrelated ones.
    EXPECT_EQ(compareMergeTokens(a[0], b[0]), 1);
    EXPECT_EQ(compareMergeTokens(a[0], a[0]), 2);
    EXPECT_EQ(compareMergeTokens(latin[0], latin[1]), 2);
    EXPECT_EQ(compareMergeTokens(a[0], latin[0]), 0);
}

TEST(ChunkMergeTest, LowercaseFirstLetter)
{
    // Leading quotes, dashes and spaces are passed over, and text without letters stays unchanged.
    // «Ё» needs care because its code point lies outside the run from А to Я. In the last pair Ä
    // is passed over and П is the letter lowered.
    for (auto [in, out] : {std::pair{"«Ёлка»", "«ёлка»"}, std::pair{"- Hello", "- hello"},
                           std::pair{"123", "123"}, std::pair{"ÄПривет", "Äпривет"}}) {
        std::string s = in;
        lowercaseFirstLetter(s);
        EXPECT_EQ(s, out);
    }
}

} // namespace
} // namespace tolvin::speech
