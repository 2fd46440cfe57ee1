#pragma once

#include "platform/ILayoutSwitcher.h"

namespace tolvin {

// Broadcasts WM_INPUTLANGCHANGEREQUEST to every top-level window.
class WinLayoutSwitcher final : public ILayoutSwitcher
{
public:
    ~WinLayoutSwitcher() override {}
    bool switchToNextLayout() override;
    bool switchToLanguage(int primaryLanguage) override;
};

} // namespace tolvin
