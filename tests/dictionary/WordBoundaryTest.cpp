/*
 * Checks how text is cut into a word and its trailing boundary marks, and how a correction takes
 * on the case of the typed word before it becomes an erase count and a text to type. Inputs are
 * UTF-8 with Cyrillic letters and malformed bytes, so code that took one byte for one character
 * would fail here.
 */
#include "dictionary/WordBoundary.h"

#include <gtest/gtest.h>

using namespace tolvin;

TEST(WordBoundary, BoundaryCharactersAreExactlyTheListedOnes)
{
    const std::u32string boundaries = U"\t\n\r !\"'(),./:;?[]{}\u00AB\u00BB\u2026";
    int count = 0;
    // The range takes in the highest listed mark, U+2026, and shows that no other code point below
    // 0x3000 counts, U+0000 included.
    for (char32_t cp = 0; cp < 0x3000; ++cp) {
        const bool expected = boundaries.find(cp) != std::u32string::npos;
        EXPECT_EQ(isWordBoundaryChar(cp), expected)
            << "U+" << std::hex << static_cast<std::uint32_t>(cp);
        count += isWordBoundaryChar(cp);
    }
    EXPECT_EQ(count, 22);
    EXPECT_FALSE(isWordBoundaryChar(U'-'));
}

TEST(WordBoundary, EndsWithBoundary)
{
    EXPECT_FALSE(endsWithWordBoundary(""));
    EXPECT_TRUE(endsWithWordBoundary("word,"));
    EXPECT_TRUE(endsWithWordBoundary("слово…"));
    EXPECT_FALSE(endsWithWordBoundary("co-"));
    EXPECT_FALSE(endsWithWordBoundary("word\xC3")); // cut-off sequence counts as 0
}

TEST(WordBoundary, SplitTrailingBoundary)
{
    struct Case
    {
        std::string text, word, boundary;
    };
    const Case cases[] = {
        {"", "", ""},
        {", .", "", ", ."},
        {"word, ", "word", ", "},
        {"abc-", "abc-", ""},
        {"привет!»", "привет", "!»"},
        {"a\xC3"
         ".",
         "a\xC3", "."}, // stops at the malformed byte
    };
    for (const Case& c : cases) {
        const auto [word, boundary] = splitTrailingBoundary(c.text);
        EXPECT_EQ(word, c.word) << c.text;
        EXPECT_EQ(boundary, c.boundary) << c.text;
    }
}

TEST(WordBoundary, Utf8LengthCountsCodePoints)
{
    EXPECT_EQ(utf8Length("ёж"), 2u);
    EXPECT_EQ(utf8Length(""), 0u);
    EXPECT_EQ(utf8Length("a€😀"), 3u);
}

TEST(WordBoundary, TypedWordCaseIsAppliedToTheCandidate)
{
    struct Case
    {
        std::string typed, candidate, expected;
    };
    // An all-capitals typed word raises the whole candidate. A capital first letter alone raises
    // one letter and lowers the rest, so Hello turns WORLD into World. With a first character that
    // is not a capital the candidate keeps its own case: 1a leaves B as it is.
    const Case cases[] = {
        {"NASA", "nasa", "NASA"},
        {"Hello", "WORLD", "World"},
        {"hELLO", "world", "world"},
        {"", "x", "x"},
        {"abc", "", ""},
        {"ПРИВЕТ", "ёлка", "ЁЛКА"},
        {"Ёж", "ёлКА", "Ёлка"},
        {"A1", "b2", "B2"},
        {"1a", "B", "B"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(applyTypedWordCase(c.typed, c.candidate), c.expected) << c.typed;
    EXPECT_EQ(toUpperUtf8("abc ёж-z"), "ABC ЁЖ-Z");
}

TEST(WordBoundary, AdjustCaseComputesEraseAndTypeFromTheCommonPrefix)
{
    const CorrectionResult r = adjustCaseToTypedWord("wrold", "world", 0.5f);
    EXPECT_EQ(r.typedWord, "wrold");
    EXPECT_EQ(r.correctedWord, "world");
    EXPECT_EQ(r.eraseCount, 4);
    EXPECT_EQ(r.textToType, "orld");
    EXPECT_FLOAT_EQ(r.confidence, 0.5f);

    // Case is applied before the prefixes are compared. Привет shares Пр with Превет, so 4 of 6
    // characters are erased; the lower-case candidate would share none. The count is in code
    // points, since those 4 letters take 8 bytes.
    const CorrectionResult cyr = adjustCaseToTypedWord("Превет", "привет", 1.0f);
    EXPECT_EQ(cyr.correctedWord, "Привет");
    EXPECT_EQ(cyr.eraseCount, 4);
    EXPECT_EQ(cyr.textToType, "ивет");

    const CorrectionResult same = adjustCaseToTypedWord("word", "word", 1.0f);
    EXPECT_EQ(same.eraseCount, 0);
    EXPECT_EQ(same.textToType, "");
}
