/*
 * Changes the keyboard layout by picking one from the installed list and posting a request for it
 * to the top-level windows; true means only that the request was posted, not that a window has
 * switched.
 */
#include "platform/windows/WinLayoutSwitcher.h"

#include <windows.h>

namespace {

constexpr int maxLayouts = 10;

bool broadcastRequest(HKL layout)
{
    return PostMessageW(HWND_BROADCAST, WM_INPUTLANGCHANGEREQUEST, 0,
                        reinterpret_cast<LPARAM>(layout)) != FALSE;
}

} // namespace

namespace tolvin {

bool WinLayoutSwitcher::switchToNextLayout()
{
    HKL current = GetKeyboardLayout(0);
    HKL layouts[maxLayouts] = {};
    const int count = GetKeyboardLayoutList(maxLayouts, layouts);
    if (count < 1 || count > maxLayouts)
        return false;
    // Stays the choice when the current layout is not in the list.
    HKL next = layouts[0];
    for (int i = 0; i < count; ++i) {
        if (layouts[i] == current) {
            // Wraps round: with three layouts, index 2 gives (2 + 1) % 3 = 0.
            next = layouts[(i + 1) % count];
            break;
        }
    }
    return broadcastRequest(next);
}

bool WinLayoutSwitcher::switchToLanguage(int primaryLanguage)
{
    HKL layouts[maxLayouts] = {};
    const int count = GetKeyboardLayoutList(maxLayouts, layouts);
    if (count < 1 || count > maxLayouts)
        return false;
    for (int i = 0; i < count; ++i)
        if (PRIMARYLANGID(LOWORD(layouts[i])) == primaryLanguage)
            return broadcastRequest(layouts[i]);
    return false;
}

} // namespace tolvin
