/*
 * Feeds hand-made recognizer tokens and start times to buildWordTimestamps and compares the
 * resulting words with expected text, start and end. Most cases turn on where a word ends: at the
 * next word's start, at a separator, or one typical step after the last token.
 */
#include "speech/engine/WordTimestamps.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvin::speech {
namespace {

// Both vectors need the same length, because only the token count is passed on. Tokens may be
// null.
std::vector<WordTimestamp> build(const std::vector<const char*>& tokens,
                                 const std::vector<float>& starts)
{
    return buildWordTimestamps(tokens.data(), starts.data(), tokens.size());
}

void expectWords(const std::vector<WordTimestamp>& actual,
                 const std::vector<WordTimestamp>& expected)
{
    // The size check stops this helper before the loop could index past the shorter vector.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].text, expected[i].text) << i;
        EXPECT_NEAR(actual[i].start, expected[i].start, 1e-4) << i;
        EXPECT_NEAR(actual[i].end, expected[i].end, 1e-4) << i;
    }
}

TEST(WordTimestampsTest, MarkedPiecesJoinIntoWordsAndTheLastLastsTheTypicalStep)
{
    // Both steps are 0.2, so "мир" ends at 0.5 + 0.2 = 0.7.
    expectWords(build({"\xE2\x96\x81при", "вет", "\xE2\x96\x81мир"}, {0.10F, 0.30F, 0.50F}),
                {{"привет", 0.10F, 0.50F}, {"мир", 0.50F, 0.70F}});
}

TEST(WordTimestampsTest, ALeadingSpaceInPlaceOfTheMarkStartsAWordToo)
{
    expectWords(build({" при", "вет", " мир"}, {0.10F, 0.30F, 0.50F}),
                {{"привет", 0.10F, 0.50F}, {"мир", 0.50F, 0.70F}});
}

TEST(WordTimestampsTest, ASingleTokenLastsFortyMilliseconds)
{
    // One token gives no step to measure, so the end is 1.0 + 0.04.
    expectWords(build({"\xE2\x96\x81да"}, {1.0F}), {{"да", 1.0F, 1.04F}});
}

TEST(WordTimestampsTest, ATokenWithSpacesIsSplitByByteOffsets)
{
    // "a b" spans 0 to 1 over three bytes, a third of a second each: "a" takes the first and "b"
    // the last. The only step, 1.0, is too long to count, so "x" gets 0.04.
    expectWords(build({"a b", "\xE2\x96\x81x"}, {0.0F, 1.0F}),
                {{"a", 0.0F, 1.0F / 3}, {"b", 2.0F / 3, 1.0F}, {"x", 1.0F, 1.04F}});
}

TEST(WordTimestampsTest, SpaceTokensEndWordsAndEmptyOrMissingTokensAreSkipped)
{
    // A whitespace token or a bare mark ends the pending word at its own start; the typical
    // step is the median of 0.2, 0.2, 0.1, 0.1, 0.1, 0.1.
    expectWords(build({"раз", " ", "два", nullptr, "", "\xE2\x96\x81", "три"},
                      {0.0F, 0.2F, 0.4F, 0.5F, 0.6F, 0.7F, 0.8F}),
                {{"раз", 0.0F, 0.2F}, {"два", 0.4F, 0.7F}, {"три", 0.8F, 0.9F}});
}

TEST(WordTimestampsTest, NegativeStartsAreClampedAndEndsStayAfterStarts)
{
    // Steps outside (0.001, 1) do not count, so the typical step falls back to 0.04.
    expectWords(build({"\xE2\x96\x81а", "\xE2\x96\x81б"}, {-2.0F, 0.0F}),
                {{"а", 0.0F, 0.001F}, {"б", 0.0F, 0.04F}});
}

} // namespace
} // namespace tolvin::speech
