/*
 * Reads the keyboard layout of the foreground window's thread and asks that window to change it.
 * The constructor picks one English and one Russian layout from the installed list; the switch
 * methods pass these handles to requestLayout, which refuses a null one.
 */
#include "platform/windows/WinInputSourceManager.h"

#include <vector>

namespace {

constexpr WORD englishUnitedStates = 1033;
constexpr WORD russian = 1049;

// The low word of a layout handle is its language identifier, so different layouts of one language
// compare equal.
WORD languageOf(HKL layout)
{
    return LOWORD(layout);
}

HKL foregroundLayout()
{
    HWND window = GetForegroundWindow();
    if (!window)
        window = GetDesktopWindow();
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    return GetKeyboardLayout(thread);
}

} // namespace

namespace tolvin {

WinInputSourceManager::WinInputSourceManager()
{
    const int count = GetKeyboardLayoutList(0, nullptr);
    if (count <= 0)
        return;
    std::vector<HKL> layouts(static_cast<std::size_t>(count));
    const int read = GetKeyboardLayoutList(count, layouts.data());
    // The list may have shrunk between the two calls; only entries really filled in are kept.
    layouts.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    for (HKL layout : layouts) {
        if (!m_englishLayout && languageOf(layout) == englishUnitedStates)
            m_englishLayout = layout;
        if (!m_russianLayout && languageOf(layout) == russian)
            m_russianLayout = layout;
        if (m_englishLayout && m_russianLayout)
            break;
    }
    if (!m_englishLayout) {
        // Any English variant will do; Russian has no such fallback.
        for (HKL layout : layouts) {
            // The low byte holds the primary language: British English, 0x0809, gives 0x09 and
            // matches.
            if ((languageOf(layout) & 0xFF) == 0x09) {
                m_englishLayout = layout;
                break;
            }
        }
    }
}

bool WinInputSourceManager::isRussianLayoutActive()
{
    return languageOf(foregroundLayout()) == russian;
}

bool WinInputSourceManager::requestLayout(HKL layout)
{
    if (!layout)
        return false;
    HWND window = GetForegroundWindow();
    if (!window)
        return false;
    // Success means only that the request was queued; the layout may not have changed yet.
    return PostMessageW(window, WM_INPUTLANGCHANGEREQUEST, 0, reinterpret_cast<LPARAM>(layout)) !=
           FALSE;
}

bool WinInputSourceManager::switchToEnglish()
{
    return requestLayout(m_englishLayout);
}

bool WinInputSourceManager::switchToRussian()
{
    return requestLayout(m_russianLayout);
}

bool WinInputSourceManager::isAvailable()
{
    return m_englishLayout && m_russianLayout;
}

void WinInputSourceManager::refreshSources() {}

void WinInputSourceManager::releaseSources() {}

} // namespace tolvin
