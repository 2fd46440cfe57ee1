/*
 * Checks the text rules for capitals at sentence boundaries by comparing returned strings and
 * offsets, with no keyboard or window involved. One group rewrites the start of a text piece,
 * another finds sentence ends and adjusts what follows them, and the last recovers the typed tail
 * from a rewritten text.
 */
#include "spell/SentenceCapitalization.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(SentenceCapitalizationTest, CapitalizeSentenceStart)
{
    struct Case
    {
        std::string text;
        bool startsSentence;
        // nullopt means there is nothing to change, as for " Hello", which already has both its
        // space and its capital.
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"hello", true, " Hello"},
        {" hello", true, " Hello"},
        {", hello", true, ", Hello"},
        {"—hello", true, "— Hello"},
        {"«hello", true, " «hello"},
        // After an opening mark the letter stays as typed: "bye. (When" keeps its capital.
        {"«Hello", true, " «Hello"},
        {" (hello", true, std::nullopt},
        {" (When", true, std::nullopt},
        {"(When", true, " (When"},
        {" Hello", true, std::nullopt},
        {"\nhello", true, std::nullopt},
        {" \rhello", true, std::nullopt},
        {"123", true, std::nullopt},
        {"", true, std::nullopt},
        {"\u00A0привет", true, "\u00A0Привет"},
        {" ёжик", true, " Ёжик"},
        {"Hello", false, "hello"},
        {"hello", false, std::nullopt},
        {" Ёжик", false, " ёжик"},
        {"«Hello", false, "«hello"},
        {"1. ab", true, "1. Ab"},
    };
    for (const Case& c : cases) {
        // PrintToString quotes the text and escapes line breaks, so leading whitespace stays
        // visible in a failure message.
        SCOPED_TRACE(testing::PrintToString(c.text) + (c.startsSentence ? " start" : " continue"));
        EXPECT_EQ(capitalizeSentenceStart(c.text, c.startsSentence), c.expected);
    }
}

TEST(SentenceCapitalizationTest, SentenceEndsAndTheTextAfterThem)
{
    // The result is the byte offset just past the last end mark: '?' is at index 3, giving 4.
    EXPECT_EQ(findLastSentenceEnd("a.b?c"), 4u);
    EXPECT_EQ(findLastSentenceEnd("abc"), std::nullopt);
    // A one-character ellipsis takes three UTF-8 bytes, hence 3.
    EXPECT_EQ(findLastSentenceEnd("\xE2\x80\xA6"), 3u);
    EXPECT_EQ(findLastSentenceEnd("!\xFF"), 1u);

    EXPECT_EQ(capitalizeAfterSentenceEnd("this", ". "), "This");
    EXPECT_EQ(capitalizeAfterSentenceEnd("this", "."), "this"); // "example.com", not a sentence
    EXPECT_EQ(capitalizeAfterSentenceEnd("5 kg", "."), "5 kg");
    EXPECT_EQ(capitalizeAfterSentenceEnd(" this", "."), " This");
    // Unlike a full stop, "!" needs no whitespace after it to end a sentence; the missing space is
    // added.
    EXPECT_EQ(capitalizeAfterSentenceEnd("this", "!"), " This");
    EXPECT_EQ(capitalizeAfterSentenceEnd("this", ","), "this");
    EXPECT_EQ(capitalizeAfterSentenceEnd("", ". "), "");
    EXPECT_EQ(capitalizeAfterSentenceEnd("это", "?!"), " Это");
    EXPECT_EQ(capitalizeAfterSentenceEnd("This", ". "), "This");
}

TEST(SentenceCapitalizationTest, TheTypedTailFollowsTheRewrite)
{
    // after = "word. " + tail "this"; the rewrite keeps the first six code points' count.
    EXPECT_EQ(tailAfterCapitalization("word. this", "word. This", "this"), "This");
    EXPECT_EQ(tailAfterCapitalization("this", " This", "this"), " This");
    // The head before the tail has three code points but the rewrite only two, so the tail comes
    // back unchanged.
    EXPECT_EQ(tailAfterCapitalization("ab this", "ab", "this"), "this");
    EXPECT_EQ(tailAfterCapitalization("abc", "Abc", ""), "");
    EXPECT_EQ(tailAfterCapitalization("ё. ж", "ё. Ж", "ж"), "Ж");
}

} // namespace
} // namespace tolvin
