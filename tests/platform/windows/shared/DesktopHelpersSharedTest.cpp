// The desktop helpers against the registry and the keyboard: the system theme and the release
// of a held Alt. Runs on winsim and on wine.
#include "platform/windows/DesktopHelpers.h"
#include "platform/windows/shared/TestDesktop.h"

#include <gtest/gtest.h>

namespace {

namespace desktop = tolvin::test::desktop;
using namespace platform::windows;

void setPersonalizeDword(const wchar_t* name, DWORD value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER,
                              L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                              0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof(value)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(DesktopHelpersSharedTest, DarkThemeFollowsTheSystemsLightThemeValue)
{
    desktop::reset();
    setPersonalizeDword(L"AppsUseLightTheme", 0);
    setPersonalizeDword(L"SystemUsesLightTheme", 0);
    EXPECT_TRUE(isSystemDarkTheme());
    setPersonalizeDword(L"SystemUsesLightTheme", 1);
    EXPECT_FALSE(isSystemDarkTheme());
}

TEST(DesktopHelpersSharedTest, AHeldAltIsReleasedWithoutOpeningTheMenu)
{
    desktop::reset();
    HWND edit = desktop::openEditor();
    desktop::userKeyDown(VK_LMENU);
    ASSERT_TRUE(GetAsyncKeyState(VK_MENU) & 0x8000);
    releaseAltWithoutMenu();
    desktop::settle();
    EXPECT_FALSE(GetAsyncKeyState(VK_MENU) & 0x8000);
    // The keyboard focus stayed in the edit control: typing still reaches it.
    desktop::userKeyPress('K');
    EXPECT_EQ(desktop::text(edit), u"k");
    desktop::reset();
}

} // namespace
