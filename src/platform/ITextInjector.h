#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvin {

// The keys pressKey and pressKeyWithModifiers can send.
enum class InjectedKey : std::uint8_t {
    Enter = 0,
    Tab = 1,
    Backspace = 2,
    Delete = 3,
    LeftArrow = 4,
    RightArrow = 5,
    V = 6,
};

// Modifier bits of pressKeyWithModifiers.
inline constexpr int injectShift = 1;
inline constexpr int injectCtrl = 2;
inline constexpr int injectAlt = 4;

// Types into the focused window of another program. Every operation sends its keystrokes in
// one uninterrupted run; each result is true when all of them were inserted.
class ITextInjector
{
public:
    virtual ~ITextInjector() = default;
    virtual bool pressKey(InjectedKey key) = 0;
    virtual bool pressKeyWithModifiers(InjectedKey key, int modifiers) = 0;
    virtual bool sendBackspaces(std::size_t count) = 0;
    // UTF-8 text.
    virtual bool typeText(std::string_view text) = 0;
    // Erases `count` characters, then types the text.
    virtual bool replaceText(std::size_t count, std::string_view text) = 0;
};

} // namespace tolvin
