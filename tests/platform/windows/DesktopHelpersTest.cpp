// The desktop helpers: console attach, window backdrop, system theme and the Alt release.
#include "platform/windows/DesktopHelpers.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace platform::windows;

// Calls one desktop helper at a time and checks its effect from outside, through winsim's API call
// counts, stored window attributes, registry values and input log. The helpers are free functions,
// so the simulated desktop is what the tests have in common. It is reset before each test, and the
// exact call counts and log sizes expected here depend on that.
class DesktopHelpersTest : public ::testing::Test
{
protected:
    void SetUp() override { winsim::resetDesktop(); }
};

TEST_F(DesktopHelpersTest, ConsoleIsAttachedOnlyWhenAskedAndAvailable)
{
    FILE* const out = stdout;
    char program[] = "tolvin";
    char hidden[] = "--hidden";
    char console[] = "--console";
    char* without[] = {program, hidden};
    attachParentConsole(2, without);
    EXPECT_EQ(winsim::apiCallCount("AttachConsole"), 0u);
    char* with[] = {program, console};
    attachParentConsole(2, with); // winsim has no parent console: nothing changes
    EXPECT_EQ(winsim::apiCallCount("AttachConsole"), 1u);
    EXPECT_EQ(stdout, out);
    beforeApplicationCreated();
}

TEST_F(DesktopHelpersTest, BackdropNeedsAWindowAndASystemThatHasIt)
{
    // A null window is turned down before the system is asked, as the zero call count shows.
    EXPECT_FALSE(applyMicaBackdrop(nullptr));
    EXPECT_EQ(winsim::apiCallCount("DwmSetWindowAttribute"), 0u);
    HWND window = winsim::createWindow(winsim::startProgram(u"C:\\tolvin.exe"), u"Qt", u"Settings");
    ASSERT_TRUE(applyMicaBackdrop(window));
    const auto stored = winsim::windowAttribute(window, 38);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 4u);
    std::int32_t value = 0;
    // The attribute comes back as raw bytes; the size check above keeps this copy within them.
    std::memcpy(&value, stored->data(), 4);
    EXPECT_EQ(value, 2);
    winsim::setBackdropSupported(false);
    EXPECT_FALSE(applyMicaBackdrop(window));
}

TEST_F(DesktopHelpersTest, DarkThemeOnlyWhenAppsUseTheDarkTheme)
{
    const std::u16string key = u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    EXPECT_FALSE(isSystemDarkTheme());
    winsim::setRegistryDword(HKEY_CURRENT_USER, key, u"AppsUseLightTheme", 0);
    EXPECT_FALSE(isSystemDarkTheme()); // the key without the value means light
    // This value decides: 0 means dark and 1 light, while AppsUseLightTheme at 0 was not enough by
    // itself.
    winsim::setRegistryDword(HKEY_CURRENT_USER, key, u"SystemUsesLightTheme", 0);
    EXPECT_TRUE(isSystemDarkTheme());
    winsim::setRegistryDword(HKEY_CURRENT_USER, key, u"SystemUsesLightTheme", 1);
    EXPECT_FALSE(isSystemDarkTheme());
}

TEST_F(DesktopHelpersTest, AltIsReleasedBehindAnUnassignedKey)
{
    winsim::keyDown(VK_LMENU);
    releaseAltWithoutMenu();
    winsim::waitForInputIdle();
    const auto log = winsim::inputLog();
    // Entry 0 is the user's own Alt press and the other three come from the helper, which is why
    // the loop reads from i + 1.
    ASSERT_EQ(log.size(), 4u);
    // Key 0xE8 goes down and up before Alt does. Windows opens the menu when Alt is pressed and
    // released with nothing in between, so the order matters.
    const WORD keys[] = {0xE8, 0xE8, VK_MENU};
    const DWORD flags[] = {0, KEYEVENTF_KEYUP, KEYEVENTF_KEYUP};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i + 1].virtualKey, keys[i]);
        EXPECT_EQ(log[i + 1].flags, flags[i]);
        EXPECT_EQ(log[i + 1].scanCode, 0);
        EXPECT_EQ(log[i + 1].extraInfo, 0u);
        EXPECT_TRUE(log[i + 1].injected);
    }
    // The left Alt was pressed, but releasing the generic VK_MENU has to leave Alt up as well.
    EXPECT_FALSE(winsim::isKeyDown(VK_MENU));
}

} // namespace
