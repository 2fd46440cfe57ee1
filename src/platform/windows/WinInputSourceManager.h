#pragma once

#include "platform/IInputSourceManager.h"

#include <windows.h>

namespace tolvin {

// The foreground program's keyboard layout. The English and Russian layouts are looked up once,
// at construction; a switch posts WM_INPUTLANGCHANGEREQUEST to the foreground window.
class WinInputSourceManager final : public IInputSourceManager
{
public:
    WinInputSourceManager();
    bool isRussianLayoutActive() override;
    bool switchToEnglish() override;
    bool switchToRussian() override;
    bool isAvailable() override;
    void refreshSources() override;
    void releaseSources() override;

    HKL englishLayout() const { return m_englishLayout; }
    HKL russianLayout() const { return m_russianLayout; }

private:
    bool requestLayout(HKL layout);

    HKL m_englishLayout = nullptr;
    HKL m_russianLayout = nullptr;
};

} // namespace tolvin
