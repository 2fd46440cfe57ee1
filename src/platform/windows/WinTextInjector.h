#pragma once

#include "platform/ITextInjector.h"

namespace tolvin {

// Types through SendInput: each operation builds all its records and sends them in one call.
// The records carry no marker, so the keyboard hook treats them as other programs' input.
class WinTextInjector final : public ITextInjector
{
public:
    ~WinTextInjector() override {}
    bool pressKey(InjectedKey key) override;
    bool pressKeyWithModifiers(InjectedKey key, int modifiers) override;
    bool sendBackspaces(std::size_t count) override;
    bool typeText(std::string_view text) override;
    bool replaceText(std::size_t count, std::string_view text) override;
    bool replayKey(const KeyEvent& event) override;
    bool sendStepSignal() override;
};

} // namespace tolvin
