#pragma once

#include <cstdint>

namespace tolvin {

// The two keyboard layouts the program knows. Every operation treats any value other than
// Russian as English.
enum class KeyboardLayout : std::int32_t {
    English = 0,
    Russian = 1,
};

constexpr bool isRussian(KeyboardLayout layout)
{
    return layout == KeyboardLayout::Russian;
}

constexpr KeyboardLayout otherLayout(KeyboardLayout layout)
{
    return isRussian(layout) ? KeyboardLayout::English : KeyboardLayout::Russian;
}

} // namespace tolvin
