// Text rules of the auto-replacement (caret marker, letters-only words, sticky Shift) and the
// cache of word analyses.
#include "dictionary/ReplacementText.h"
#include "dictionary/StickyShift.h"
#include "dictionary/WordAnalysisCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvin;

namespace {

std::vector<TypedChar> typed(std::u32string_view chars, std::vector<bool> upper)
{
    std::vector<TypedChar> out;
    for (std::size_t i = 0; i < chars.size(); ++i)
        out.push_back({chars[i], KeyboardLayout::English, upper[i]});
    return out;
}

} // namespace

TEST(CaretMarkerTest, TakesOutTheLastUnescapedBar)
{
    struct Case
    {
        const char* input;
        const char* text;
        std::size_t caretBack;
        bool hasMarker;
    };
    const Case cases[] = {
        {"Здравствуйте, |!", "Здравствуйте, !", 1, true},
        {"a\\|b", "a|b", 0, false},
        {"|", "", 0, true},
        {"(|)", "()", 1, true},
        // The last bar is the marker; an earlier one stays as text.
        {"a|b|cd", "a|bcd", 2, true},
        // An escaped bar after the marker counts as one character to the right of it.
        {"x|y\\|ж", "xy|ж", 3, true},
        {"\\|", "|", 0, false},
        {"plain", "plain", 0, false},
        {"", "", 0, false},
        // A backslash not followed by a bar is kept.
        {"a\\b|", "a\\b", 0, true},
    };
    for (const Case& c : cases) {
        const CaretMarkerText parsed = parseCaretMarker(c.input);
        EXPECT_EQ(parsed.text, c.text) << c.input;
        EXPECT_EQ(parsed.caretBack, c.caretBack) << c.input;
        EXPECT_EQ(parsed.hasMarker, c.hasMarker) << c.input;
    }
}

TEST(LettersOnlyWordTest, AcceptsLatinAndRussianLettersOnly)
{
    for (const char* word : {"a", "Hello", "привет", "ЁЖик", "ёлка", "mixОК"})
        EXPECT_TRUE(isLettersOnlyWord(word)) << word;
    for (const char* word : {"", "don't", "при1", "a b", "é", "ghb,", "\xD0", "\xFF"})
        EXPECT_FALSE(isLettersOnlyWord(word)) << word;
}

TEST(StickyShiftTest, RecognisesTwoCapitalsThenASmallLetter)
{
    EXPECT_TRUE(isStickyShiftToken(typed(U"GHb", {true, true, false})));
    EXPECT_TRUE(isStickyShiftToken(typed(U"ПРи", {true, true, false})));
    EXPECT_TRUE(isStickyShiftToken(typed(U"ЁЖа", {true, true, false})));
    // Wrong length, wrong marks, or characters that are not letters of the right case.
    EXPECT_FALSE(isStickyShiftToken(typed(U"GHbd", {true, true, false, false})));
    EXPECT_FALSE(isStickyShiftToken(typed(U"GH", {true, true})));
    EXPECT_FALSE(isStickyShiftToken(typed(U"GHB", {true, true, true})));
    EXPECT_FALSE(isStickyShiftToken(typed(U"Ghb", {true, false, false})));
    EXPECT_FALSE(isStickyShiftToken(typed(U"G<b", {true, true, false})));
    EXPECT_FALSE(isStickyShiftToken(typed(U"GH1", {true, true, false})));

    // The pattern test reads the marks from the typed characters and the letters from a text.
    const auto marks = typed(U"G<b", {true, true, false});
    EXPECT_TRUE(hasStickyShiftPattern(marks, "ПРи"));
    EXPECT_TRUE(hasStickyShiftPattern(marks, "HEllo "));
    EXPECT_FALSE(hasStickyShiftPattern(marks, "При"));
    EXPECT_FALSE(hasStickyShiftPattern(marks, "ПР"));
    EXPECT_FALSE(hasStickyShiftPattern(typed(U"GHB", {true, true, true}), "ПРи"));
}

TEST(StickyShiftTest, FixCapitalisesOnlyTheFirstLetter)
{
    const std::pair<const char*, const char*> cases[] = {
        {"ПРи", "При"},
        {"HEllo ", "Hello "},
        {"ёЛКА", "Ёлка"},
        {"", ""},
        {"1AB", "1ab"},
        {"ЁЁ", "Ёё"},
        {"\xFF"
         "AB",
         "\xFF"
         "ab"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(fixStickyShiftWord(input), expected) << input;
}

TEST(WordAnalysisCacheTest, EvictsTheLeastRecentlyUsedWordPastItsCapacity)
{
    WordAnalysisCache cache;
    const auto analysis = [](int i) {
        return WordAnalysis{DictionaryMatch::NotFound, "w" + std::to_string(i),
                            DictionaryMatch::Russian};
    };
    for (int i = 0; i < 200; ++i)
        cache.store("word" + std::to_string(i), analysis(i));
    EXPECT_EQ(cache.size(), 200u);

    // A hit makes word0 the most recent, so word1 is the one the 201st word pushes out.
    ASSERT_EQ(cache.find("word0"), analysis(0));
    cache.store("word200", analysis(200));
    EXPECT_EQ(cache.size(), 200u);
    EXPECT_TRUE(cache.contains("word0"));
    EXPECT_FALSE(cache.contains("word1"));
    EXPECT_FALSE(cache.find("word1").has_value());

    // Storing a known word updates it in place and refreshes it.
    cache.store("word2", analysis(999));
    cache.store("word201", analysis(201));
    EXPECT_EQ(cache.find("word2"), analysis(999));
    EXPECT_FALSE(cache.contains("word3"));

    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_FALSE(cache.contains("word0"));
}
