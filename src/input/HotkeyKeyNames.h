#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The names of the keys a hotkey can be built on ("z", "f5", "space", "pageup", "." ...),
// each with its Windows virtual-key code. There are no names for the modifier keys.
namespace tolvin {

// The virtual key of a key name: an exact match first, then the name lower-cased. Accepts
// the aliases "enter", "esc", "ins", "del", "pgup" and "pgdn" as well.
std::optional<std::uint16_t> lookupKeyName(std::string_view name);

// The (lower-case) name a hotkey is written with for a virtual key; aliases are never
// returned. Nothing for a key without a name.
std::optional<std::string_view> keyNameFor(std::uint16_t virtualKey);

} // namespace tolvin
