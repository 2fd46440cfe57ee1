#pragma once

#include <cstdint>

namespace tolvin {

// Windows virtual-key codes of the keys the typing services look at (the values of the
// platform's VK_ constants, for code that includes no Windows header).
inline constexpr std::uint16_t vkBack = 8;
inline constexpr std::uint16_t vkTab = 9;
inline constexpr std::uint16_t vkReturn = 13;
inline constexpr std::uint16_t vkEscape = 27;
inline constexpr std::uint16_t vkSpace = 32;
inline constexpr std::uint16_t vkLeft = 37;
inline constexpr std::uint16_t vkRight = 39;
inline constexpr std::uint16_t vkDelete = 46;

} // namespace tolvin
