#pragma once

#include "core/Utf8.h"

#include <cstddef>
#include <string_view>

namespace tolvin::speech {

// decodeUtf8CodePoint with ASCII and two-byte sequences (all of Cyrillic) decoded inline; the
// stages walk every code point of a dictation with it. Same results, same advance.
inline char32_t nextCodePoint(std::string_view text, std::size_t& index)
{
    if (index < text.size()) {
        const auto lead = static_cast<unsigned char>(text[index]);
        if (lead < 0x80) {
            ++index;
            return lead;
        }
        if ((lead & 0xE0) == 0xC0 && index + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[index + 1]);
            index += 2;
            return (char32_t(lead & 0x1F) << 6) | (next & 0x3F);
        }
    }
    return decodeUtf8CodePoint(text, index);
}

} // namespace tolvin::speech
