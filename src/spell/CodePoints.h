#pragma once

#include <string>
#include <string_view>
#include <vector>

// Conversions between UTF-8 byte strings and code points for the spell checker and the
// sentence-start capitalisation. None fails on bad input; each handles malformed UTF-8 by its
// own fixed rule (see each function).
namespace tolvin {

// One code point of a split text and the bytes that produced it.
struct CodePointBytes
{
    char32_t codePoint = 0;
    std::string bytes;
    friend bool operator==(const CodePointBytes&, const CodePointBytes&) = default;
};

// Lenient decoding: continuation bytes are taken without looking at their top bits; a stray
// continuation byte or 0xF8-0xFF yields nothing; a sequence cut off by the end yields the value
// of the bytes read so far.
std::u32string utf8ToUtf32(std::string_view text);
// Encodes every value by the UTF-8 bit patterns, surrogates and values above U+10FFFF included.
std::string utf32ToUtf8(std::u32string_view text);
std::string encodeUtf8CodePoint(char32_t codePoint);
// Splits into complete sequences; a byte that cannot start one comes out as its own record
// whose code point is the byte value. Joining the records' bytes gives the text back.
std::vector<CodePointBytes> splitUtf8CodePoints(std::string_view text);

} // namespace tolvin
