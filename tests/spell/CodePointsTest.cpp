/*
 * Compares two ways of reading UTF-8 and checks the encoder. utf8ToUtf32 yields code points only
 * and may drop or merge bad bytes, while splitUtf8CodePoints keeps the source bytes beside each
 * code point.
 */
#include "spell/CodePoints.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

std::vector<CodePointBytes> records(std::initializer_list<std::pair<char32_t, std::string>> list)
{
    std::vector<CodePointBytes> out;
    for (const auto& [cp, bytes] : list)
        out.push_back({cp, bytes});
    return out;
}

// Each conversion has its own rule for malformed input; the same bytes through both decoders.
TEST(CodePointsTest, LenientDecodingAndSplittingDifferOnMalformedBytes)
{
    struct Case
    {
        std::string bytes;
        std::u32string decoded;
        std::vector<CodePointBytes> split;
    };
    // For D0 41 the lenient decoder joins the low bits, 0x10 << 6 | 0x01 = 0x401, while the
    // splitter gives two records. A cut-off E2 leaves its low bits, 2, in one and the raw byte
    // value in the other.
    const std::vector<Case> cases = {
        {"\xD0\x81\xD0\xB6", U"\u0401\u0436", records({{0x401, "\xD0\x81"}, {0x436, "\xD0\xB6"}})},
        // 0x41 is taken as a continuation byte by the lenient decoder only.
        {"\xD0\x41", U"\u0401", records({{0xD0, "\xD0"}, {0x41, "A"}})},
        {"\x80", U"", records({{0x80, "\x80"}})},
        {"a\xE2", U"a\u0002", records({{U'a', "a"}, {0xE2, "\xE2"}})},
        {"\xF0\x9F\x98\x80", U"\U0001F600", records({{0x1F600, "\xF0\x9F\x98\x80"}})},
        {"\xFF", U"", records({{0xFF, "\xFF"}})},
        {"", U"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(utf8ToUtf32(c.bytes), c.decoded);
        const std::vector<CodePointBytes> split = splitUtf8CodePoints(c.bytes);
        EXPECT_EQ(split, c.split);
        std::string joined;
        for (const CodePointBytes& r : split)
            joined += r.bytes;
        // The splitter must lose nothing: its records joined give back the input, malformed or
        // not.
        EXPECT_EQ(joined, c.bytes);
    }
}

TEST(CodePointsTest, EncodingRoundTripsValidText)
{
    EXPECT_EQ(encodeUtf8CodePoint(0x1F600), "\xF0\x9F\x98\x80");
    EXPECT_EQ(encodeUtf8CodePoint(0x0451), "\xD1\x91");
    EXPECT_EQ(encodeUtf8CodePoint(0xD800), "\xED\xA0\x80"); // surrogates are not rejected
    // Only valid text returns unchanged: D0 41 would come back as D0 81.
    for (const std::string text : {"plain", "ёлка — «ёж»", "emoji \xF0\x9F\x98\x80!", ""})
        EXPECT_EQ(utf32ToUtf8(utf8ToUtf32(text)), text);
}

} // namespace
} // namespace tolvin
