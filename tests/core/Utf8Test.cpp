/*
 * Pins the results of the UTF-8 and UTF-16 helpers on well-formed and broken text, mostly through
 * tables of cases run in a loop. Two decoding policies are kept apart: the lenient one goes by the
 * lead byte and yields a value even for broken text, while the checked one reports such text
 * through its returned length. Several expected values therefore look odd, such as encoded lone
 * surrogates or values beyond Unicode, yet they are part of the behaviour callers get. The tests
 * share no state beyond the helper that builds strings from raw bytes.
 */
#include "core/Utf8.h"

#include <gtest/gtest.h>

#include <string>

using namespace tolvin;

namespace {

// Builds strings that are not valid UTF-8 from byte values of 0 to 255; a zero is kept as a byte,
// not taken as the end.
std::string bytes(std::initializer_list<unsigned> values)
{
    std::string s;
    for (unsigned v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

struct EncodeCase
{
    char32_t cp;
    // Empty when the code point must add nothing.
    std::string expected;
};

} // namespace

TEST(Utf8, AppendEncodesEachLengthAndRejectsBeyondUnicode)
{
    // The values cover one to four bytes. 0x20AC splits into 0x2, 0x02 and 0x2C, giving E2 82 AC.
    // The surrogate 0xD800 is encoded like any other three-byte value; only values above 0x10FFFF
    // are dropped.
    const EncodeCase cases[] = {
        {U'A', "A"},
        {0x0451, bytes({0xD1, 0x91})},
        {0x20AC, bytes({0xE2, 0x82, 0xAC})},
        {0xD800, bytes({0xED, 0xA0, 0x80})},
        {0x1F600, bytes({0xF0, 0x9F, 0x98, 0x80})},
        {0x10FFFF, bytes({0xF4, 0x8F, 0xBF, 0xBF})},
        {0x110000, ""},
    };
    for (const auto& c : cases) {
        // Starting from "x" shows that the bytes are appended and earlier text is kept, also when
        // nothing is added.
        std::string out = "x";
        appendUtf8CodePoint(out, c.cp);
        EXPECT_EQ(out, "x" + c.expected) << std::hex << static_cast<unsigned>(c.cp);
    }
}

TEST(Utf8, LenientDecodeFollowsLeadByteOnly)
{
    struct Case
    {
        std::string text;
        char32_t cp;
        std::size_t next;
    };
    // In D0 41 the low six bits of 0x41 are still used: 0x10 << 6 | 0x01 is 0x0401, and both bytes
    // are consumed.
    const Case cases[] = {
        {"", 0, 0},
        {"z", U'z', 1},
        {"ё", 0x0451, 2},
        {bytes({0xD0, 0x41}), 0x0401, 2}, // the second byte is not examined
        {bytes({0xE2}), 0xFFFD, 1},       // cut off by the end
        {bytes({0x80}), 0x80, 1},         // stray continuation byte as itself
        {bytes({0xFF, 0x41}), 0xFF, 1},
        {bytes({0xF7, 0xBF, 0xBF, 0xBF}), 0x1FFFFF, 4}, // beyond Unicode, as decoded
    };
    for (const auto& c : cases) {
        std::size_t index = 0;
        EXPECT_EQ(decodeUtf8CodePoint(c.text, index), c.cp);
        EXPECT_EQ(index, c.next);
    }
    // An index beyond the end gives 0 and does not move, so a loop must check the index itself to
    // finish.
    std::size_t past = 5;
    EXPECT_EQ(decodeUtf8CodePoint("ab", past), 0u);
    EXPECT_EQ(past, 5u);
}

TEST(Utf8, CheckedDecodeRejectsMalformedSequences)
{
    struct Case
    {
        std::string text;
        std::size_t index;
        char32_t cp;
        std::size_t length;
    };
    // The length tells the outcomes apart: 0 means the end of the text, and 1 with code point 0 a
    // malformed byte to step over. D0 41 thus has length 1, leaving the 0x41 to be read next.
    const Case cases[] = {
        {"", 0, 0, 0},
        {"a", 0, U'a', 1},
        {"Ж", 0, 0x0416, 2},
        {"😀", 0, 0x1F600, 4},
        {bytes({0xD0, 0x41}), 0, 0, 1},
        {bytes({0x80}), 0, 0, 1},
        {bytes({0xF8, 0x80, 0x80, 0x80}), 0, 0, 1},
        {bytes({0xE2, 0x82}), 0, 0, 1},
        {"aЖ", 1, 0x0416, 2},
        {"aЖ", 3, 0, 0},
    };
    for (const auto& c : cases) {
        const auto [cp, length] = decodeUtf8CodePointChecked(c.text, c.index);
        EXPECT_EQ(cp, c.cp);
        EXPECT_EQ(length, c.length);
    }
}

TEST(Utf8, ToLowerMapsLatinAndRussianOnly)
{
    struct Case
    {
        std::string in;
        std::string out;
    };
    // Other Cyrillic capitals, such as U+0402, and accented Latin ones stay as they are. A cut-off
    // lead byte comes out as a NUL, which is appended as a char because a literal would end there.
    const Case cases[] = {
        {"ЁЛКА", "ёлка"},
        {"Hello, МИР!", "hello, мир!"},
        {"\u0400\u0402\u040F", "\u0400\u0402\u040F"},
        {"ÄÉ", "ÄÉ"},
        {"ab" + bytes({0xD0}), std::string("ab") + '\0'},
        {bytes({0xF7, 0xBF, 0xBF, 0xBF}), bytes({0xF7, 0xBF, 0xBF, 0xBF})},
        {"😀Я", "😀я"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toLowerUtf8(c.in), c.out) << c.in;
}

TEST(Utf8, Utf16ToUtf8CombinesPairsAndKeepsLoneSurrogates)
{
    EXPECT_EQ(utf16ToUtf8(std::u16string(u"привет")), "привет");
    EXPECT_EQ(utf16ToUtf8(std::u16string(u"a\U0001F600b")), "a😀b");
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), bytes({0xED, 0xB0, 0x80}));
    // A high surrogate without its partner is encoded alone, and the unit after it is not
    // swallowed.
    EXPECT_EQ(utf16ToUtf8(std::u16string{char16_t(0xD83D), u'x'}), bytes({0xED, 0xA0, 0xBD}) + "x");
    // Wide strings at the Windows boundary hold UTF-16 units on every platform.
    EXPECT_EQ(utf16ToUtf8(std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}), "😀");
}

TEST(Utf8, Utf8ToUtf16IsLenientAndWritesSurrogatePairs)
{
    struct Case
    {
        std::string text;
        std::wstring units;
    };
    // Unlike the single code point decoder, this conversion drops stray bytes. C3 41 becomes 0x3
    // << 6 | 0x01, which is 0xC1.
    const Case cases[] = {
        {"", L""},
        {"aЖ€", std::wstring{L'a', wchar_t(0x0416), wchar_t(0x20AC)}},
        {"😀", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},
        {bytes({0xC3, 0x41}), std::wstring{wchar_t(0xC1)}},             // continuation not checked
        {bytes({0x80, 0xFF, 0x41}), L"A"},                              // stray bytes skipped
        {bytes({0x41, 0xE2, 0x82}), std::wstring{L'A', wchar_t(0x82)}}, // cut short: 0x2 << 6 | 2
        {bytes({0xF0}), std::wstring{wchar_t(0)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8ToUtf16(c.text), c.units);
    // The round trip holds for well-formed text; the broken cases above lose their original bytes.
    EXPECT_EQ(utf16ToUtf8(utf8ToUtf16("Привет, мир 😀")), "Привет, мир 😀");
}

TEST(Utf8, FirstAndLastCodePoint)
{
    EXPECT_EQ(firstCodePoint(""), 0u);
    EXPECT_EQ(lastCodePoint(""), 0u);
    EXPECT_EQ(firstCodePoint("Ёж"), 0x0401u);
    EXPECT_EQ(lastCodePoint("Ёж"), 0x0436u);
    EXPECT_EQ(lastCodePoint("ok😀"), 0x1F600u);
    EXPECT_EQ(lastCodePoint("ab" + bytes({0xD0})), 0xFFFDu);
    // Continuation bytes are stepped over to the lead byte, which is decoded leniently.
    EXPECT_EQ(lastCodePoint(bytes({0x41, 0x80})), 0x41u);
    // With no lead byte to be found, the result is the replacement character, not the 0 of an
    // empty string.
    EXPECT_EQ(lastCodePoint(bytes({0x80, 0x80})), 0xFFFDu);
}

TEST(Utf8, CharacterClasses)
{
    for (char32_t cp : {U'!',
                        U'/',
                        U':',
                        U';',
                        U'=',
                        U'?',
                        U'@',
                        U'[',
                        U'^',
                        U'`',
                        U'{',
                        U'~',
                        char32_t(0x2014),
                        char32_t(0x2018),
                        char32_t(0x2019),
                        char32_t(0x201C),
                        char32_t(0x201D),
                        char32_t(0x2026),
                        char32_t(0x00AB),
                        char32_t(0x00BB),
                        char32_t(0x2212)})
        EXPECT_TRUE(isPunctuation(cp)) << std::hex << static_cast<unsigned>(cp);
    // The en dash 0x2013 is not punctuation here, although the em dash 0x2014 is.
    for (char32_t cp : {U'<', U'>', U'_', U'a', U'0', U' ', char32_t(0x2013), char32_t(0x00A0)})
        EXPECT_FALSE(isPunctuation(cp)) << std::hex << static_cast<unsigned>(cp);

    EXPECT_TRUE(isCyrillicCodePoint(0x0400));
    EXPECT_TRUE(isCyrillicCodePoint(0x04FF));
    EXPECT_FALSE(isCyrillicCodePoint(0x0500));
    EXPECT_FALSE(isCyrillicCodePoint(0x03FF));
    EXPECT_TRUE(isAsciiDigit(U'0') && isAsciiDigit(U'9'));
    EXPECT_FALSE(isAsciiDigit(U'a') || isAsciiDigit(0x0660));
    EXPECT_TRUE(isAsciiLetter(U'Z') && isAsciiLetter(U'a'));
    // '@' and '[' are the neighbours of 'A' and 'Z', so they catch a range that is off by one.
    EXPECT_FALSE(isAsciiLetter(U'[') || isAsciiLetter(U'@') || isAsciiLetter(0x0430));
    for (char32_t cp : {U'\t', U'\n', U'\r', U' '})
        EXPECT_TRUE(isAsciiWhitespace(cp));
    // Vertical tab and form feed are refused, unlike in std::isspace.
    for (char32_t cp : {char32_t(0x0B), char32_t(0x0C), char32_t(0xA0)})
        EXPECT_FALSE(isAsciiWhitespace(cp));
}
