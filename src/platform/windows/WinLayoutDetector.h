#pragma once

#include "platform/ILayoutDetector.h"

namespace tolvin {

// The language-switch hotkey from the registry, the calling thread's layout and key states.
class WinLayoutDetector final : public ILayoutDetector
{
public:
    ~WinLayoutDetector() override {}
    LanguageToggleHotkey languageToggleHotkey() override;
    bool isRussianLayoutActive() override;
    bool isKeyDown(int virtualKey) override;
};

} // namespace tolvin
