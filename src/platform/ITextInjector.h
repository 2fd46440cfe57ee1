#pragma once

#include "platform/KeyEvent.h"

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
// one uninterrupted run; each result is true when all of them were inserted. The keys are sent
// with exactly the modifiers asked for: a Shift or Ctrl the user holds is let go around them
// and pressed again afterwards, one asked for that is already held is left alone.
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
    // Sends one key event again as the user typed it (same virtual key, scan code, extended flag
    // and direction), marked so that the keyboard hook routes it as a replayed key
    // (KeyOrigin::Replayed). False when not sent.
    virtual bool replayKey(const KeyEvent& event)
    {
        static_cast<void>(event);
        return false;
    }
    // Sends the signal that a deferred step has ended (KeyOrigin::StepSignal); it reaches the
    // hook behind everything sent before it. False when not sent.
    virtual bool sendStepSignal() { return false; }
};

} // namespace tolvin
