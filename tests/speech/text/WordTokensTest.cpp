/*
 * Checks how text is cut into words and put together again, and how a Russian word is split into
 * stem and ending. tokenizeWords yields runs of one kind that touch each other, and
 * applyTokenReplacements rebuilds the text from them by token index. The ending trie is tested
 * apart from the tokens, on single words.
 */
#include "speech/text/WordTokens.h"
#include "speech/text/EndingTrie.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace tolvin::speech;

namespace {

using K = WordTokenKind;
using Expected = std::vector<std::pair<std::string, K>>;

// Tokens must cover the text without gaps; returns them as (text, kind) pairs.
Expected tokensOf(const std::string& text)
{
    // These checks are EXPECT because gtest's ASSERT macros do not compile in a function that
    // returns a value.
    const auto tokens = tokenizeWords(text);
    Expected out;
    std::size_t at = 0;
    for (const auto& t : tokens) {
        // Each token must start where the one before ended, the first at 0. With the final check
        // against text.size(), this rules out gaps and overlaps.
        EXPECT_EQ(t.start, at) << text;
        EXPECT_LT(t.start, t.end) << text;
        EXPECT_EQ(t.text, std::string_view(text).substr(t.start, t.end - t.start));
        at = t.end;
        out.emplace_back(std::string(t.text), t.kind);
    }
    EXPECT_EQ(at, text.size()) << text;
    return out;
}

} // namespace

TEST(WordTokens, SplitsIntoKindedRunsWithoutGaps)
{
    // Neighbouring marks form one token, as in "?!" and "».", but the long dash is punctuation
    // while the short one is Other. The no-break space is Other too, not Space. Its literal is
    // split before "000" because a hex escape would swallow the zeros as further digits.
    const std::pair<std::string, Expected> cases[] = {
        {"", {}},
        {"Привет, мир!",
         {{"Привет", K::Cyrillic},
          {",", K::Punctuation},
          {" ", K::Space},
          {"мир", K::Cyrillic},
          {"!", K::Punctuation}}},
        {"какой-то", {{"какой", K::Cyrillic}, {"-", K::Punctuation}, {"то", K::Cyrillic}}},
        {"iPhone15", {{"iPhone", K::Latin}, {"15", K::Number}}},
        // A Russian word with a Latin look-alike "o" stays one word.
        {"м"
         "o"
         "локо",
         {{"м"
           "o"
           "локо",
           K::Mixed}}},
        {"a_b", {{"a", K::Latin}, {"_", K::Other}, {"b", K::Latin}}},
        {"а—б–в",
         {{"а", K::Cyrillic},
          {"—", K::Punctuation},
          {"б", K::Cyrillic},
          {"–", K::Other},
          {"в", K::Cyrillic}}},
        {"Что?! Да...",
         {{"Что", K::Cyrillic},
          {"?!", K::Punctuation},
          {" ", K::Space},
          {"Да", K::Cyrillic},
          {"...", K::Punctuation}}},
        {"a \t\n b", {{"a", K::Latin}, {" \t\n ", K::Space}, {"b", K::Latin}}},
        {"1\xC2\xA0"
         "000",
         {{"1", K::Number}, {"\xC2\xA0", K::Other}, {"000", K::Number}}},
        {"«да».", {{"«", K::Punctuation}, {"да", K::Cyrillic}, {"».", K::Punctuation}}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(tokensOf(text), expected) << text;
}

TEST(WordTokens, TruncatedSequenceEndsInOneByteOtherToken)
{
    // 0xD0 opens a two-byte letter whose second byte is absent.
    const std::string text = "да\xD0";
    EXPECT_EQ(tokensOf(text), (Expected{{"да", K::Cyrillic}, {"\xD0", K::Other}}));
    // A stray continuation byte in the middle is a token of its own as well.
    EXPECT_EQ(tokensOf("a\x80z"), (Expected{{"a", K::Latin}, {"\x80", K::Other}, {"z", K::Latin}}));
}

TEST(WordTokens, RebuildAppliesReplacementsByIndex)
{
    const std::string text = "кто то пришёл";
    const auto tokens = tokenizeWords(text); // кто, " ", то, " ", пришёл
    ASSERT_EQ(tokens.size(), 5u);
    EXPECT_EQ(applyTokenReplacements(text, tokens, {}), text);
    // Indices refer to the original token list and do not shift: 0 becomes "кто-то", while 1 and
    // 2, the space and "то", are emptied.
    EXPECT_EQ(applyTokenReplacements(text, tokens, {{0, "кто-то"}, {1, ""}, {2, ""}}),
              "кто-то пришёл");
    // The later replacement of one token wins; indices past the end change nothing.
    EXPECT_EQ(applyTokenReplacements(text, tokens, {{4, "ушёл"}, {4, "вошёл"}, {99, "x"}}),
              "кто то вошёл");
    EXPECT_EQ(applyTokenReplacements("", tokenizeWords(""), {{0, "x"}}), "");
}

TEST(EndingTrie, SplitsTheLongestEndingLeavingTwoLetters)
{
    const EndingTrie trie = russianEndingTrie();
    struct Case
    {
        std::string word;
        bool matches;
        std::string stem, ending;
        int cls;
    };
    // At least two letters must remain: "моего" gives "мо" and "его", but "его" alone has no stem.
    // Endings are matched in small letters only, so "Красного" splits with its capital kept in the
    // stem and "КРАСНОГО" does not. Several endings can share a class, as "ого" and "его" do with
    // 1.
    const Case cases[] = {
        {"красного", true, "красн", "ого", 1},
        {"синим", true, "син", "им", 4},
        {"новыми", true, "нов", "ыми", 4},
        {"моего", true, "мо", "его", 1},
        {"Красного", true, "Красн", "ого", 1},
        {"первого", true, "перв", "ого", 1},
        {"его", false, "", "", 0},
        {"дом", false, "", "", 0},
        {"ими", false, "", "", 0},
        {"КРАСНОГО", false, "", "", 0},
        {"сверхдлинноесловосверхдлинноесловосверхдлинноголубого", true,
         "сверхдлинноесловосверхдлинноесловосверхдлинноголуб", "ого", 1},
        {"", false, "", "", 0},
    };
    for (const auto& c : cases) {
        const auto match = trie.splitEnding(c.word);
        // ASSERT stops the test here, so the match is not read when a word unexpectedly fails to
        // split.
        ASSERT_EQ(match.has_value(), c.matches) << c.word;
        if (!match)
            continue;
        EXPECT_EQ(match->stem, c.stem) << c.word;
        EXPECT_EQ(match->ending, c.ending) << c.word;
        EXPECT_EQ(match->endingClass, c.cls) << c.word;
    }
}
