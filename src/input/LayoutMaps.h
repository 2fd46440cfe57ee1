#pragma once

#include "input/KeyboardLayout.h"
#include "input/TypedChar.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvin {

// Letter case of the two alphabets the layouts type: Latin A-Z and Cyrillic А-Я with Ё.
// Every other code point has no case here.
constexpr bool isLayoutCapital(char32_t cp)
{
    return (cp >= U'A' && cp <= U'Z') || (cp >= 0x0410 && cp <= 0x042F) || cp == 0x0401;
}
constexpr bool isLayoutLetter(char32_t cp)
{
    return isLayoutCapital(cp) || (cp >= U'a' && cp <= U'z') || (cp >= 0x0430 && cp <= 0x044F) ||
           cp == 0x0451;
}
constexpr char32_t layoutToLower(char32_t cp)
{
    if ((cp >= U'A' && cp <= U'Z') || (cp >= 0x0410 && cp <= 0x042F))
        return cp + 32;
    return cp == 0x0401 ? char32_t{0x0451} : cp;
}
constexpr char32_t layoutToUpper(char32_t cp)
{
    if ((cp >= U'a' && cp <= U'z') || (cp >= 0x0430 && cp <= 0x044F))
        return cp - 32;
    return cp == 0x0451 ? char32_t{0x0401} : cp;
}

// The fixed correspondence between the US English and the Russian keyboard layouts: which
// character a key types on each, and conversion of text typed on the wrong one. The tables
// are process-wide, built once on first use and never changed, so every instance (it has no
// members) reads the same data and may be used from any thread.
class LayoutMaps
{
public:
    // The character a key types on a layout with the given Shift and Caps Lock states, or
    // nothing for keys that type no character (numeric keypad, function and navigation keys,
    // Enter, Tab, Backspace ...).
    std::optional<char32_t> keyToChar(std::uint16_t virtualKey, KeyboardLayout layout, bool shift,
                                      bool capsLock) const;

    // The character the key that types `c` on `from` types on `to` (no case folding).
    std::optional<char32_t> mapCharToLayout(char32_t c, KeyboardLayout from,
                                            KeyboardLayout to) const;

    // Whether `c` is typed by some key on either layout.
    bool isLayoutKeyChar(char32_t c) const;

    // The character typed with Shift on the key that types `c`; letters are upper-cased and
    // characters without a shifted form come back unchanged.
    char32_t shiftedSymbolFor(char32_t c, KeyboardLayout layout) const;

    // Retypes a tracked word in the other layout, each character from the layout it was
    // typed in.
    std::string convertToOtherLayout(std::span<const TypedChar> chars) const;

    // Converts UTF-8 text typed on `from` into what the same keys type on `to`. Characters
    // neither layout types are kept; a malformed byte becomes a NUL byte.
    std::string convertTextLayout(std::string_view text, KeyboardLayout from,
                                  KeyboardLayout to) const;

    // Whether a text is to be read as typed on the Russian layout: true when at most as many
    // characters belong to English keys as to Russian-only ones (a text with none counts as
    // Russian); false for an empty text.
    bool russianLetterRatio(std::string_view text) const;
};

} // namespace tolvin
