#pragma once

#include "core/Utf8.h"
#include "speech/text/SentenceFinishing.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvin::speech {

// The folded form of a word (the result of foldWord: lower case, ё as е), kept inline: the
// stages fold most words only to look them up, and that must not allocate.
class FoldedWord
{
public:
    explicit FoldedWord(std::string_view word)
    {
        // Folding at most doubles the length (a stray byte becomes a two-byte code point),
        // except that each of the last three bytes may be a lead cut off by the end of the
        // word, which becomes the three bytes of U+FFFD.
        const std::size_t room = 2 * word.size() + 3;
        if (room <= sizeof m_inline) {
            m_size = fold(word, m_inline);
        } else {
            m_heap.resize(room);
            m_heap.resize(fold(word, m_heap.data()));
        }
    }
    FoldedWord(const FoldedWord&) = delete;
    FoldedWord& operator=(const FoldedWord&) = delete;

    std::string_view view() const
    {
        return m_heap.empty() ? std::string_view(m_inline, m_size) : std::string_view(m_heap);
    }
    operator std::string_view() const { return view(); }

private:
    static std::size_t fold(std::string_view word, char* out)
    {
        char* const begin = out;
        std::size_t i = 0;
        while (i < word.size()) {
            const auto lead = static_cast<unsigned char>(word[i]);
            if (lead < 0x80) {
                *out++ = static_cast<char>(lead >= 'A' && lead <= 'Z' ? lead + 32 : lead);
                ++i;
                continue;
            }
            if ((lead == 0xD0 || lead == 0xD1) && i + 1 < word.size()) {
                // Russian letters directly on their two bytes: А-П, Р-Я, Ё and ё.
                const auto second = static_cast<unsigned char>(word[i + 1]);
                if (second >= 0x80 && second <= 0xBF) {
                    unsigned l = lead;
                    unsigned s = second;
                    if (l == 0xD0 && s >= 0x90 && s <= 0x9F) {
                        s += 0x20;
                    } else if (l == 0xD0 && s >= 0xA0 && s <= 0xAF) {
                        l = 0xD1;
                        s -= 0x20;
                    } else if ((l == 0xD0 && s == 0x81) || (l == 0xD1 && s == 0x91)) {
                        l = 0xD0;
                        s = 0xB5;
                    }
                    *out++ = static_cast<char>(l);
                    *out++ = static_cast<char>(s);
                    i += 2;
                    continue;
                }
            }
            char32_t cp = toLowerCodePoint(decodeUtf8CodePoint(word, i));
            if (cp == 0x0451)
                cp = 0x0435;
            std::string encoded;
            appendUtf8CodePoint(encoded, cp);
            for (char c : encoded)
                *out++ = c;
        }
        return static_cast<std::size_t>(out - begin);
    }

    char m_inline[96];
    std::size_t m_size = 0;
    std::string m_heap;
};

// toLowerUtf8 of a word, with ASCII and two-byte Russian letters lower-cased in place; any
// other byte hands the whole word to toLowerUtf8.
inline std::string lowerWord(std::string_view word)
{
    std::string out(word);
    for (std::size_t i = 0; i < out.size();) {
        const auto lead = static_cast<unsigned char>(out[i]);
        if (lead < 0x80) {
            if (lead >= 'A' && lead <= 'Z')
                out[i] = static_cast<char>(lead + 32);
            ++i;
            continue;
        }
        if ((lead != 0xD0 && lead != 0xD1) || i + 1 >= out.size())
            return toLowerUtf8(word);
        const auto second = static_cast<unsigned char>(out[i + 1]);
        if (second < 0x80 || second > 0xBF)
            return toLowerUtf8(word);
        if (lead == 0xD0 && second >= 0x90 && second <= 0x9F) {
            out[i + 1] = static_cast<char>(second + 0x20);
        } else if (lead == 0xD0 && second >= 0xA0 && second <= 0xAF) {
            out[i] = static_cast<char>(0xD1);
            out[i + 1] = static_cast<char>(second - 0x20);
        } else if (lead == 0xD0 && second == 0x81) {
            out[i] = static_cast<char>(0xD1);
            out[i + 1] = static_cast<char>(0x91);
        }
        i += 2;
    }
    return out;
}

} // namespace tolvin::speech
