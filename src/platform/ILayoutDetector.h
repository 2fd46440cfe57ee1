#pragma once

namespace tolvin {

// The system's language-switch hotkey.
enum class LanguageToggleHotkey { None = 0, AltShift = 1, CtrlShift = 2 };

class ILayoutDetector
{
public:
    virtual ~ILayoutDetector() = default;
    virtual LanguageToggleHotkey languageToggleHotkey() = 0;
    // The calling thread's layout is a Russian one.
    virtual bool isRussianLayoutActive() = 0;
    virtual bool isKeyDown(int virtualKey) = 0;
};

} // namespace tolvin
