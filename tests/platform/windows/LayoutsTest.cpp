// Keyboard layouts: typing through the foreground program's layout, finding the English and
// Russian layouts, switch requests, the language hotkey setting and the layout switcher.
#include "support/InputThread.h"

#include "platform/windows/WinInputSourceManager.h"
#include "platform/windows/WinKeyboardHook.h"
#include "platform/windows/WinLayoutDetector.h"
#include "platform/windows/WinLayoutSwitcher.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

namespace tolvin {
namespace {

using winsim::hkl;

// Runs the layout classes against winsim's simulated desktop. SetUp starts one program with a
// window and an edit control, makes it foreground and stops the clock, so a layout change lands
// only when a test advances time. The tests then set thread layouts, the installed list or the
// registry, call the class under test, and read the result back from winsim's request list, thread
// layouts and API call counts. Two ideas of the current layout are kept apart:
// WinInputSourceManager follows the foreground program's thread, while WinLayoutDetector follows
// the thread that calls it.
class LayoutsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        winsim::setClockMode(winsim::ClockMode::Manual);
        program = winsim::startProgram(u"C:\\Windows\\notepad.exe");
        window = winsim::createWindow(program, u"Notepad", u"Notepad");
        edit = winsim::createEditControl(window);
        winsim::setForegroundWindow(edit);
    }

    winsim::Program program;
    HWND window = nullptr;
    HWND edit = nullptr;
};

TEST_F(LayoutsTest, KeysTypedThroughTheHookUseTheForegroundLayout)
{
    test::InputThread input;
    WinKeyboardHook hook;
    std::vector<std::uint16_t> seen;
    hook.setCallback([&](const KeyEvent& e) {
        // Each press also produces a release; taking only the key-down half gives six entries for
        // six letters.
        if (e.keyDown)
            seen.push_back(e.virtualKey);
        // Returning false lets the key continue to the program, which is why the text still
        // appears in the edit control.
        return false;
    });
    // Windows calls a low-level hook on the thread that installed it, and that thread must pump
    // messages, so start and stop both run on the input thread.
    input.run([&] { hook.start(); });
    winsim::setThreadLayout(program.threadId, hkl(winsim::layoutRuRu));
    // On a Russian keyboard the keys g, h, b, d, t, n carry п, р, и, в, е, т. The callback still
    // sees the Latin virtual-key codes, because those do not depend on the layout here.
    winsim::pressKeys("ghbdtn");
    input.run([&] { hook.stop(); });
    EXPECT_EQ(winsim::controlText(edit), u"привет");
    EXPECT_EQ(seen, (std::vector<std::uint16_t>{'G', 'H', 'B', 'D', 'T', 'N'}));
}

TEST_F(LayoutsTest, EnglishAndRussianLayoutsAreFoundInTheInstalledList)
{
    struct Case
    {
        const char* name;
        std::vector<std::uintptr_t> installed;
        std::uintptr_t english;
        std::uintptr_t russian;
    };
    // Zero means the layout should not be found. In the third case en-US wins although en-GB
    // stands before it in the list; en-GB is taken only when en-US is absent.
    const Case cases[] = {
        {"en-GB, ru",
         {winsim::layoutEnGb, winsim::layoutRuRu},
         winsim::layoutEnGb,
         winsim::layoutRuRu},
        {"uk, en", {winsim::layoutUkUa, winsim::layoutEnUs}, winsim::layoutEnUs, 0},
        {"en-GB, en-US, ru",
         {winsim::layoutEnGb, winsim::layoutEnUs, winsim::layoutRuRu},
         winsim::layoutEnUs,
         winsim::layoutRuRu},
        {"ru, uk", {winsim::layoutRuRu, winsim::layoutUkUa}, 0, winsim::layoutRuRu},
        {"none", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HKL> layouts;
        for (auto value : c.installed)
            layouts.push_back(hkl(value));
        winsim::setInstalledLayouts(layouts);
        WinInputSourceManager manager;
        EXPECT_EQ(manager.englishLayout(), c.english ? hkl(c.english) : nullptr);
        EXPECT_EQ(manager.russianLayout(), c.russian ? hkl(c.russian) : nullptr);
        // One of the two layouts is not enough: "uk, en" and "ru, uk" must both report
        // unavailable.
        EXPECT_EQ(manager.isAvailable(), c.english && c.russian);
    }
}

TEST_F(LayoutsTest, ASwitchRequestReachesTheForegroundThreadAfterItsDelay)
{
    winsim::setLayoutSwitchDelay(50);
    WinInputSourceManager manager;
    EXPECT_FALSE(manager.isRussianLayoutActive());
    ASSERT_TRUE(manager.switchToRussian());
    EXPECT_FALSE(manager.isRussianLayoutActive()); // the program has not got to it yet
    // The clock is manual, so the 50 ms delay ends exactly here and the check above cannot race
    // with it.
    winsim::advanceClock(50);
    EXPECT_TRUE(manager.isRussianLayoutActive());
    EXPECT_EQ(winsim::threadLayout(program.threadId), hkl(winsim::layoutRuRu));
    ASSERT_TRUE(manager.switchToRussian()); // posted even when already active
    EXPECT_EQ(winsim::layoutRequests().size(), 2u);
    // The request goes to the top-level window, although SetUp made the child edit control the
    // foreground one.
    EXPECT_EQ(winsim::layoutRequests().back().target, window);

    ASSERT_TRUE(manager.switchToEnglish());
    winsim::advanceClock(50);
    EXPECT_FALSE(manager.isRussianLayoutActive());

    // The edit control is a child of this window and goes with it, which leaves nothing in the
    // foreground.
    winsim::destroyWindow(window);
    EXPECT_FALSE(manager.switchToRussian());       // no foreground window
    EXPECT_FALSE(manager.isRussianLayoutActive()); // the desktop's layout is English
}

TEST_F(LayoutsTest, TheLanguageHotkeyValueIsReadFromItsFirstCharacter)
{
    struct Case
    {
        const char* name;
        std::optional<std::u16string> value;
        LanguageToggleHotkey expected;
    };
    // Only "2" and "3" change the answer; anything else falls back to AltShift. The long value
    // starts with "2" and still gives the fallback, so an overlong string is not judged by its
    // first character.
    const Case cases[] = {
        {"1", u"1", LanguageToggleHotkey::AltShift},
        {"2", u"2", LanguageToggleHotkey::CtrlShift},
        {"3", u"3", LanguageToggleHotkey::None},
        {"4", u"4", LanguageToggleHotkey::AltShift},
        {"x", u"x", LanguageToggleHotkey::AltShift},
        {"missing", std::nullopt, LanguageToggleHotkey::AltShift},
        {"too long", u"2222222222222222222222", LanguageToggleHotkey::AltShift},
    };
    WinLayoutDetector detector;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the key first keeps one case's value from leaking into the next and makes the
        // "missing" case truly missing.
        winsim::deleteRegistryKey(HKEY_CURRENT_USER, u"Keyboard Layout");
        if (c.value)
            winsim::setRegistryString(HKEY_CURRENT_USER, u"Keyboard Layout\\Toggle",
                                      u"Language Hotkey", *c.value);
        EXPECT_EQ(detector.languageToggleHotkey(), c.expected);
    }
    winsim::setRegistryDword(HKEY_CURRENT_USER, u"Keyboard Layout\\Toggle", u"Language Hotkey", 2);
    EXPECT_EQ(detector.languageToggleHotkey(), LanguageToggleHotkey::AltShift); // not REG_SZ
    // Every key that was opened was closed again; the missing one never opened.
    EXPECT_EQ(winsim::apiCallCount("RegCloseKey"), winsim::apiCallCount("RegOpenKeyExW") - 1);
}

TEST_F(LayoutsTest, TheDetectorLooksAtTheCallingThread)
{
    WinLayoutDetector detector;
    winsim::setInstalledLayouts({hkl(winsim::layoutEnUs), hkl(winsim::layoutRuRu)});
    winsim::setThreadLayout(program.threadId, hkl(winsim::layoutRuRu));
    // Only the other program's thread is Russian so far, so the detector must still say no.
    EXPECT_FALSE(detector.isRussianLayoutActive());
    winsim::setThreadLayout(GetCurrentThreadId(), hkl(winsim::layoutRuRu));
    EXPECT_TRUE(detector.isRussianLayoutActive());
    // The left Shift is pressed but the general VK_SHIFT is asked about, so a side-specific key
    // has to count for both.
    winsim::keyDown(VK_LSHIFT);
    EXPECT_TRUE(detector.isKeyDown(VK_SHIFT));
    winsim::keyUp(VK_LSHIFT);
    EXPECT_FALSE(detector.isKeyDown(VK_SHIFT));
}

TEST_F(LayoutsTest, TheSwitcherBroadcastsTheNextOrTheWantedLayout)
{
    WinLayoutSwitcher switcher;
    winsim::setInstalledLayouts(
        {hkl(winsim::layoutEnUs), hkl(winsim::layoutRuRu), hkl(winsim::layoutUkUa)});
    // Ukrainian is last in the installed list, so the next layout wraps round to the first,
    // English.
    winsim::setThreadLayout(GetCurrentThreadId(), hkl(winsim::layoutUkUa));
    ASSERT_TRUE(switcher.switchToNextLayout());
    ASSERT_EQ(winsim::layoutRequests().size(), 1u);
    EXPECT_EQ(winsim::layoutRequests()[0].target, HWND_BROADCAST);
    EXPECT_EQ(winsim::layoutRequests()[0].layout, hkl(winsim::layoutEnUs));

    winsim::setThreadLayout(GetCurrentThreadId(), hkl(winsim::layoutEnUs));
    ASSERT_TRUE(switcher.switchToNextLayout());
    EXPECT_EQ(winsim::layoutRequests().back().layout, hkl(winsim::layoutRuRu));
    // The broadcast is only a request; the program's thread takes the new layout once the clock
    // has moved.
    winsim::advanceClock(30);
    EXPECT_EQ(winsim::threadLayout(program.threadId), hkl(winsim::layoutRuRu));

    // The argument is a primary language identifier, the low ten bits of a language identifier:
    // Ukrainian 0x0422 gives 0x22.
    ASSERT_TRUE(switcher.switchToLanguage(0x22));
    EXPECT_EQ(winsim::layoutRequests().back().layout, hkl(winsim::layoutUkUa));
    const std::size_t before = winsim::layoutRequests().size();
    EXPECT_FALSE(switcher.switchToLanguage(0x07)); // German is not installed
    EXPECT_EQ(winsim::layoutRequests().size(), before);
}

} // namespace
} // namespace tolvin
