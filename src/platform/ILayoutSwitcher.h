#pragma once

namespace tolvin {

// Asks every top-level window to move to another installed keyboard layout.
class ILayoutSwitcher
{
public:
    virtual ~ILayoutSwitcher() = default;
    virtual bool switchToNextLayout() = 0;
    // The first layout whose primary language is `primaryLanguage` (0x09 English, 0x19 Russian).
    virtual bool switchToLanguage(int primaryLanguage) = 0;
};

} // namespace tolvin
