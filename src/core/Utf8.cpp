/*
 * Converts between UTF-8 bytes, code points and UTF-16 units by bit arithmetic, with small
 * classifiers on top. The lenient decoder serves the first and last code point lookups, the
 * checked one serves lower-casing, and appendUtf8CodePoint is the shared encoder for lower-casing
 * and the UTF-16 conversion. The conversion to UTF-16 has its own decoding loop, because it treats
 * stray and cut-off bytes differently from both decoders.
 */
#include "core/Utf8.h"

namespace tolvin {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Sequence length announced by a lead byte; 0 when the byte cannot start a sequence.
constexpr std::size_t leadLength(unsigned char b)
{
    // The tests look at the leading bits alone, so 0xF5 to 0xF7 also announce four bytes, and a
    // decoded value can exceed U+10FFFF.
    if (b < 0x80)
        return 1;
    if ((b & 0xE0) == 0xC0)
        return 2;
    if ((b & 0xF0) == 0xE0)
        return 3;
    if ((b & 0xF8) == 0xF0)
        return 4;
    return 0;
}

constexpr char32_t leadPayload(unsigned char b, std::size_t length)
{
    // Strips the length marker and keeps the value bits: five, four or three of them. The default
    // serves ASCII and, in the lenient decoder, a stray byte.
    switch (length) {
    case 2: return b & 0x1F;
    case 3: return b & 0x0F;
    case 4: return b & 0x07;
    default: return b;
    }
}

} // namespace

void appendUtf8CodePoint(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // For U+0416 the upper bits are 0x10 and the lower six 0x16, which gives the bytes D0 96.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

char32_t decodeUtf8CodePoint(std::string_view text, std::size_t& index)
{
    if (index >= text.size())
        return 0;
    const auto lead = static_cast<unsigned char>(text[index]);
    std::size_t length = leadLength(lead);
    if (length == 0)
        length = 1;
    // Since index is below the size, the subtraction cannot wrap, whereas index + length could for
    // a huge index.
    if (length > text.size() - index) {
        ++index;
        return kReplacement;
    }
    char32_t cp = leadPayload(lead, length);
    for (std::size_t i = 1; i < length; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[index + i]) & 0x3F);
    index += length;
    return cp;
}

std::pair<char32_t, std::size_t> decodeUtf8CodePointChecked(std::string_view text,
                                                            std::size_t index)
{
    if (index >= text.size())
        return {0, 0};
    const auto lead = static_cast<unsigned char>(text[index]);
    if (lead < 0x80)
        return {lead, 1};
    const std::size_t length = leadLength(lead);
    // Covers a stray continuation byte, an invalid lead and a sequence cut off by the end. The
    // reported length of 1 lets a caller step on and try the next byte.
    if (length < 2 || length > text.size() - index)
        return {0, 1};
    char32_t cp = leadPayload(lead, length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[index + i]);
        if ((b & 0xC0) != 0x80)
            return {0, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, length};
}

std::string toLowerUtf8(std::string_view text)
{
    std::string out;
    toLowerUtf8Into(text, out);
    return out;
}

void toLowerUtf8Into(std::string_view text, std::string& out)
{
    // The output is cleared before the text is read, so the text must not be a view into it.
    out.clear();
    // Enough for the whole result: the case mappings keep the byte count, as with U+0420 (D0 A0)
    // to U+0440 (D1 80), and a bad byte gives one NUL.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto [cp, length] = decodeUtf8CodePointChecked(text, i);
        // Both alphabets lie 32 below their small letters; U+0401 stands outside the block and is
        // 0x50 away from its own.
        if ((cp >= U'A' && cp <= U'Z') || (cp >= 0x0410 && cp <= 0x042F))
            cp += 32;
        else if (cp == 0x0401)
            cp = 0x0451;
        // The checked decoder tests byte shapes, not the range: F7 BF BF BF comes out as 0x1FFFFF,
        // for which appendUtf8CodePoint would add nothing.
        if (cp > 0x10FFFF) {
            // Keep an out-of-range four-byte sequence exactly as it was written.
            out.append(text.substr(i, length));
        } else {
            appendUtf8CodePoint(out, cp);
        }
        i += length;
    }
}

namespace {

template <typename Unit> std::string utf16UnitsToUtf8(std::basic_string_view<Unit> text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where wchar_t has 32 bits the mask keeps the low 16, so both unit types are handled
        // alike.
        char32_t unit = static_cast<char32_t>(text[i]) & 0xFFFF;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
            const char32_t next = static_cast<char32_t>(text[i + 1]) & 0xFFFF;
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600. The second unit is
                // then skipped so that it isn't encoded again.
                unit = 0x10000 + (unit - 0xD800) * 0x400 + (next - 0xDC00);
                ++i;
            }
        }
        appendUtf8CodePoint(out, unit);
    }
    return out;
}

} // namespace

std::string utf16ToUtf8(std::u16string_view text)
{
    return utf16UnitsToUtf8(text);
}
std::string utf16ToUtf8(std::wstring_view text)
{
    return utf16UnitsToUtf8(text);
}

std::wstring utf8ToUtf16(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i++]);
        std::uint32_t value = 0;
        int following = 0;
        if (lead < 0x80) {
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            value = lead & 0x1Fu;
            following = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            value = lead & 0x0Fu;
            following = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            value = lead & 0x07u;
            following = 3;
        } else {
            continue; // a continuation byte or 0xF8-0xFF cannot begin a character
        }
        // When the text ends early, the bits gathered so far are still emitted: a lone D0 gives
        // the unit 0x0010.
        for (; following > 0 && i < text.size(); --following)
            value = (value << 6) | (static_cast<unsigned char>(text[i++]) & 0x3Fu);
        if (value > 0xFFFF) {
            // 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset after the shift.
            // U+1F600 gives 0x7D + 0xD7C0 = D83D, then DC00 | 0x200 = DE00.
            out.push_back(static_cast<wchar_t>((value >> 10) + 0xD7C0));
            out.push_back(static_cast<wchar_t>(0xDC00 | (value & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(value));
        }
    }
    return out;
}

char32_t firstCodePoint(std::string_view text)
{
    std::size_t index = 0;
    return decodeUtf8CodePoint(text, index);
}

char32_t lastCodePoint(std::string_view text)
{
    if (text.empty())
        return 0;
    // Step back over continuation bytes to the lead byte of the last character.
    std::size_t start = text.size() - 1;
    // For the bytes 61 D0 96 the search goes from 96 to D0 and decodes U+0416. The loop ends at
    // index 0 at the latest, so start cannot wrap.
    while ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        if (start == 0)
            return kReplacement;
        --start;
    }
    return decodeUtf8CodePoint(text, start);
}

bool isPunctuation(char32_t cp)
{
    if (cp < 0x80) {
        // The gaps are deliberate to the result: '<', '>' and '_' are not punctuation here, nor
        // are digits, letters, space and control characters.
        return (cp >= 0x21 && cp <= 0x2F) || cp == 0x3A || cp == 0x3B || cp == 0x3D || cp == 0x3F ||
               cp == 0x40 || (cp >= 0x5B && cp <= 0x5E) || cp == 0x60 || (cp >= 0x7B && cp <= 0x7E);
    }
    // Beyond ASCII just these values count; the en dash U+2013, for one, does not.
    switch (cp) {
    case 0x2014:
    case 0x2018:
    case 0x2019:
    case 0x201C:
    case 0x201D:
    case 0x2026:
    case 0x00AB:
    case 0x00BB:
    case 0x2212: return true;
    default: return false;
    }
}

} // namespace tolvin
