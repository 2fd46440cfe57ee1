/*
 * Converts between UTF-8 bytes and code points with masks on the lead byte. The two decoders
 * differ in what survives: utf8ToUtf32 returns bare values, while splitUtf8CodePoints keeps each
 * value beside its source bytes, so a caller can change one letter and write the others back
 * untouched. On the way out, utf32ToUtf8 joins the results of encodeUtf8CodePoint.
 */
#include "spell/CodePoints.h"

namespace tolvin {

std::u32string utf8ToUtf32(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    std::size_t p = 0;
    while (p < text.size()) {
        const auto b = static_cast<unsigned char>(text[p]);
        int follow = 0;
        char32_t value = 0;
        if (b < 0x80) {
            out.push_back(b);
            ++p;
            continue;
        }
        if ((b & 0xE0) == 0xC0) {
            follow = 1;
            value = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            follow = 2;
            value = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            follow = 3;
            value = b & 0x07;
        } else {
            ++p; // stray continuation byte or 0xF8-0xFF
            continue;
        }
        bool cut = false;
        for (int i = 1; i <= follow; ++i) {
            if (p + i >= text.size()) {
                cut = true;
                break;
            }
            value = value << 6 | (static_cast<unsigned char>(text[p + i]) & 0x3F);
        }
        // The value is stored before the cut is looked at: the bytes E2 82 at the end of the text
        // give 2 << 6 | 2, which is 0x82, and decoding stops there.
        out.push_back(value);
        if (cut)
            break;
        p += static_cast<std::size_t>(follow) + 1;
    }
    return out;
}

std::string encodeUtf8CodePoint(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // The shift binds tighter than the OR. For U+0416 the lead byte is 0xC0 | 0x10 = 0xD0 and
        // the next one is 0x80 | 0x16 = 0x96.
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0xFFFF) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18 & 0xFF)));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

std::string utf32ToUtf8(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char32_t c : text)
        out += encodeUtf8CodePoint(c);
    return out;
}

std::vector<CodePointBytes> splitUtf8CodePoints(std::string_view text)
{
    std::vector<CodePointBytes> out;
    std::size_t p = 0;
    while (p < text.size()) {
        const auto b = static_cast<unsigned char>(text[p]);
        // Bytes left after the lead byte. When the sequence needs more than that, length stays 1,
        // which also keeps text[p + i] below inside the text.
        const std::size_t left = text.size() - p - 1;
        std::size_t length = 1;
        char32_t value = b;
        if ((b & 0xE0) == 0xC0 && left >= 1) {
            length = 2;
            value = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0 && left >= 2) {
            length = 3;
            value = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0 && left >= 3) {
            length = 4;
            value = b & 0x07;
        }
        bool complete = true;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[p + i]);
            if ((next & 0xC0) != 0x80) {
                complete = false;
                break;
            }
            value = value << 6 | (next & 0x3F);
        }
        // Only one byte is consumed after a failed sequence, so the byte that broke it is examined
        // afresh: E2 41 gives a record for E2 and then one for "A".
        if (length == 1 || !complete) {
            out.push_back({b, std::string(1, static_cast<char>(b))});
            ++p;
        } else {
            out.push_back({value, std::string(text.substr(p, length))});
            p += length;
        }
    }
    return out;
}

} // namespace tolvin
