#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// UTF-8 helpers shared by every service. Text inside the services is UTF-8 in byte strings;
// these walk it code point by code point, build it, lower-case it for comparisons and
// classify characters. Stateless and thread-safe.
namespace tolvin {

// Appends the UTF-8 form (1 to 4 bytes) of `cp`. Surrogate values are encoded like any other
// value; a value above U+10FFFF appends nothing.
void appendUtf8CodePoint(std::string& out, char32_t cp);

// Lenient decoding: returns the code point at `index` and advances past it. At or past the end
// returns 0 and leaves `index` alone; a sequence cut off by the end returns U+FFFD and advances
// by one; a stray byte comes back as its own value. Following bytes are not validated.
char32_t decodeUtf8CodePoint(std::string_view text, std::size_t& index);

// Strict decoding: the code point at `index` and the number of bytes it used. At the end
// {0, 0}; anything malformed {0, 1}.
std::pair<char32_t, std::size_t> decodeUtf8CodePointChecked(std::string_view text,
                                                            std::size_t index);

// Lower-cases Latin A-Z, Cyrillic А-Я and Ё; everything else is kept. A malformed byte
// becomes one NUL byte.
std::string toLowerUtf8(std::string_view text);
// The same into `out`, whose contents are replaced and whose capacity is reused.
void toLowerUtf8Into(std::string_view text, std::string& out);

// Converts UTF-16 units; a surrogate pair forms one code point, a lone surrogate is kept as
// its own value. Wide strings at the Windows boundary hold UTF-16 units on every platform.
std::string utf16ToUtf8(std::u16string_view text);
std::string utf16ToUtf8(std::wstring_view text);

// Converts UTF-8 to UTF-16 units for the Windows boundary, leniently: a lead byte takes the
// low six bits of as many following bytes as its form asks for and the text still has, without
// checking them; a continuation byte or 0xF8-0xFF met as a lead is skipped. Values above U+FFFF
// become surrogate pairs.
std::wstring utf8ToUtf16(std::string_view text);

// The first and last code point of a text (lenient decoding); 0 for an empty text. The last
// one is decoded at the lead byte before any trailing continuation bytes, U+FFFD without one.
char32_t firstCodePoint(std::string_view text);
char32_t lastCodePoint(std::string_view text);

constexpr bool isCyrillicCodePoint(char32_t cp)
{
    return cp >= 0x0400 && cp <= 0x04FF;
}
constexpr bool isAsciiDigit(char32_t cp)
{
    return cp >= U'0' && cp <= U'9';
}
constexpr bool isAsciiLetter(char32_t cp)
{
    return (cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z');
}
constexpr bool isAsciiWhitespace(char32_t cp)
{
    return cp == U'\t' || cp == U'\n' || cp == U'\r' || cp == U' ';
}
bool isPunctuation(char32_t cp);

} // namespace tolvin
