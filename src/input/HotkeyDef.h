#pragma once

#include "platform/KeyEvent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

// What the hotkey parser reads from a text such as "Shift+Ctrl+Z" or "Alt".
struct ParsedHotkey
{
    std::uint32_t modifiers = 0;
    std::uint16_t virtualKey = 0;
    bool modifierOnly = false;

    friend bool operator==(const ParsedHotkey&, const ParsedHotkey&) = default;
};

// Reads a hotkey text: modifier words ("ctrl"/"control", "alt"/"option", "shift",
// "win"/"command"/"cmd") and key names in any letter case, joined by "+", the key last; or
// one modifier word alone for a tapped modifier. Nothing when the text is not a hotkey.
std::optional<ParsedHotkey> parseHotkeyString(std::string_view text);

// A configured hotkey: modifiers with one main key, or a lone modifier that is tapped. Passed
// by value and small enough to be swapped atomically. The all-zero value is the invalid
// hotkey, which matches nothing.
struct HotkeyDef
{
    static constexpr std::uint32_t Ctrl = 1;
    static constexpr std::uint32_t Alt = 2;
    static constexpr std::uint32_t Shift = 4;
    static constexpr std::uint32_t Win = 8;

    std::uint32_t modifiers = 0;
    std::uint16_t virtualKey = 0;
    bool modifierOnly = false;
    bool valid = false;

    // The parsed hotkey, or the invalid one when the text does not parse.
    static HotkeyDef fromString(const std::string& text);

    // The text form the hotkey editor writes: "Ctrl", "Alt", "Shift", "Win" in this order,
    // then the key's name with its first letter upper-cased ("Ctrl+Shift+Z", "Ctrl+Space");
    // a lone modifier as its word alone. Empty for the invalid hotkey.
    std::string toString() const;

    // The event is this combination's main key with exactly its modifiers held (effective or
    // raw state), on key-down and key-up alike.
    bool matches(const KeyEvent& event) const;

    // A tap of the folded modifier key (16 Shift, 17 Ctrl, 18 Alt, 91 Win) fires this lone
    // modifier hotkey.
    bool matchesModifierTap(std::uint16_t foldedModifierKey) const;

    friend bool operator==(const HotkeyDef&, const HotkeyDef&) = default;
};

static_assert(sizeof(HotkeyDef) == 8, "HotkeyDef must fit in one 64-bit word");

} // namespace tolvin
