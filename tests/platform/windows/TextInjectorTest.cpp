// WinTextInjector typing into a simulated edit control.
#include "platform/windows/WinTextInjector.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

namespace tolvin {
namespace {

// The tests let WinTextInjector send keys to a simulated edit control in the foreground and check
// the outcome from two sides: the text the control ends up with, and winsim's log of the single
// key records. The log grows with each call until it is cleared, so tests clear it before counting
// the records of a new step. Reading the text first waits for the input to be handled, which also
// makes it the point after which caret and selection can be compared.
class TextInjectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        program = winsim::startProgram(u"C:\\Windows\\notepad.exe");
        edit = winsim::createEditControl(winsim::createWindow(program, u"Notepad", u"Notepad"));
        winsim::setForegroundWindow(edit);
    }
    std::u16string text()
    {
        // Injected keys are handled after the injecting call has returned; without the wait the
        // old text could be read.
        winsim::waitForInputIdle();
        return winsim::controlText(edit);
    }

    WinTextInjector injector;
    winsim::Program program;
    HWND edit = nullptr;
};

TEST_F(TextInjectorTest, TypesUnicodeTextAsOneKeyPairPerUtf16Unit)
{
    ASSERT_TRUE(injector.typeText("привет 😀!"));
    EXPECT_EQ(text(), u"привет 😀!");
    const auto log = winsim::inputLog();
    ASSERT_EQ(log.size(), 2u * 10); // 8 characters, the emoji as two surrogates
    // Each unit gives two records, down and up. The six letters and the space fill records 0 to
    // 13, so the high surrogate goes down at 14 and the low one at 16. With "!" that makes 10
    // units and 20 records.
    EXPECT_EQ(log[14].scanCode, 0xD83D);
    EXPECT_EQ(log[16].scanCode, 0xDE00);
    for (const auto& record : log) {
        // With KEYEVENTF_UNICODE the scan code field carries the UTF-16 unit, and the virtual key
        // has to be zero.
        EXPECT_EQ(record.virtualKey, 0);
        EXPECT_TRUE(record.flags & KEYEVENTF_UNICODE);
        EXPECT_EQ(record.extraInfo, 0u);
    }
    // Malformed UTF-8 becomes U+FFFD.
    winsim::setControlText(edit, u"");
    // The byte 0xFF cannot occur in UTF-8. It is replaced rather than making the call fail, and
    // the "a" before it is kept.
    ASSERT_TRUE(injector.typeText("a\xFF"));
    EXPECT_EQ(text(), u"a\uFFFD");
}

TEST_F(TextInjectorTest, BackspacesAndReplacementEraseWholeCharacters)
{
    winsim::setControlText(edit, u"abc😀");
    // The emoji is two UTF-16 units but goes with one backspace; half a surrogate pair must not
    // remain.
    ASSERT_TRUE(injector.sendBackspaces(1));
    EXPECT_EQ(text(), u"abc");
    // Erases "bc" first and then types, leaving the "a" before them.
    ASSERT_TRUE(injector.replaceText(2, "ЫЪ"));
    EXPECT_EQ(text(), u"aЫЪ");

    // From here the log covers three calls. Zero backspaces and an empty text succeed without
    // sending anything, and a replacement of zero characters just types, so the two records are
    // "x" going down and up.
    winsim::clearInputLog();
    EXPECT_TRUE(injector.sendBackspaces(0));
    EXPECT_TRUE(injector.typeText(""));
    ASSERT_TRUE(injector.replaceText(0, "x"));
    EXPECT_EQ(text(), u"aЫЪx");
    EXPECT_EQ(winsim::inputLog().size(), 2u);
}

TEST_F(TextInjectorTest, NavigationKeysCarryTheExtendedFlagAndTheirScanCodes)
{
    winsim::setControlText(edit, u"abc");
    // The caret starts at the end, 3. Two steps left bring it to 1, Delete removes the "b" after
    // it, and one step right puts it at 2, the end of "ac".
    ASSERT_TRUE(injector.pressKey(InjectedKey::LeftArrow));
    ASSERT_TRUE(injector.pressKey(InjectedKey::LeftArrow));
    ASSERT_TRUE(injector.pressKey(InjectedKey::Delete));
    ASSERT_TRUE(injector.pressKey(InjectedKey::RightArrow));
    EXPECT_EQ(text(), u"ac");
    EXPECT_EQ(winsim::caretPosition(edit), 2u);
    const auto log = winsim::inputLog();
    ASSERT_EQ(log.size(), 8u);
    const WORD keys[] = {VK_LEFT, VK_LEFT, VK_DELETE, VK_RIGHT};
    // The numeric keypad's keys share these scan codes; the extended flag is what tells the
    // navigation keys apart.
    const WORD scans[] = {0x4B, 0x4B, 0x53, 0x4D};
    // Record 2i is the key going down and 2i + 1 the same key coming up, so Delete, at i = 2, has
    // records 4 and 5. Flags are compared as a whole, so an extra flag fails too.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log[2 * i].virtualKey, keys[i]);
        EXPECT_EQ(log[2 * i].scanCode, scans[i]);
        EXPECT_EQ(log[2 * i].flags, DWORD{KEYEVENTF_EXTENDEDKEY});
        EXPECT_EQ(log[2 * i + 1].flags, DWORD{KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP});
    }
    winsim::clearInputLog();
    ASSERT_TRUE(injector.pressKey(InjectedKey::Backspace));
    EXPECT_EQ(text(), u"a");
    ASSERT_EQ(winsim::inputLog().size(), 2u);
    // Backspace is not an extended key, so its first record, the key going down, has no flags at
    // all.
    EXPECT_EQ(winsim::inputLog().front().flags, 0u);
}

TEST_F(TextInjectorTest, ModifierCombinationsWrapTheKeyInOrder)
{
    winsim::setClipboardText(winsim::startProgram(u"C:\\other.exe"), u"pasted");
    // The text arrives only if Ctrl is down while V is pressed, so the paste itself proves the
    // order that the log then shows in detail.
    ASSERT_TRUE(injector.pressKeyWithModifiers(InjectedKey::V, injectCtrl));
    EXPECT_EQ(text(), u"pasted");
    const auto log = winsim::inputLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].virtualKey, VK_CONTROL);
    EXPECT_EQ(log[0].flags, 0u);
    EXPECT_EQ(log[1].virtualKey, 0x56);
    EXPECT_EQ(log[2].flags, DWORD{KEYEVENTF_KEYUP});
    EXPECT_EQ(log[3].virtualKey, VK_CONTROL);
    EXPECT_EQ(log[3].flags, DWORD{KEYEVENTF_KEYUP});

    winsim::clearInputLog();
    // The mask has no order of its own: Shift goes down before Ctrl, and they come up in reverse.
    // The caret is at 6, after "pasted", so one word to the left selects 0 to 6.
    ASSERT_TRUE(injector.pressKeyWithModifiers(InjectedKey::LeftArrow, injectShift | injectCtrl));
    winsim::waitForInputIdle();
    EXPECT_EQ(winsim::selection(edit).start, 0u); // Ctrl+Left moves by words
    EXPECT_EQ(winsim::selection(edit).end, 6u);
    const auto order = winsim::inputLog();
    ASSERT_EQ(order.size(), 6u);
    const WORD expected[] = {VK_SHIFT, VK_CONTROL, VK_LEFT, VK_LEFT, VK_CONTROL, VK_SHIFT};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(order[i].virtualKey, expected[i]);
}

TEST_F(TextInjectorTest, UnknownKeysAndBlockedInputFail)
{
    // The casts give values that these calls do not accept as keys. They must be refused before
    // anything is sent; otherwise the second call could leave Ctrl pressed.
    EXPECT_FALSE(injector.pressKey(static_cast<InjectedKey>(9)));
    EXPECT_FALSE(injector.pressKeyWithModifiers(static_cast<InjectedKey>(7), injectCtrl));
    EXPECT_EQ(winsim::apiCallCount("SendInput"), 0u);

    // From here the system takes no input, and each kind of call has to report that instead of
    // claiming success.
    winsim::setSendInputBlocked(true);
    EXPECT_FALSE(injector.typeText("x"));
    EXPECT_FALSE(injector.sendBackspaces(2));
    EXPECT_FALSE(injector.pressKey(InjectedKey::Enter));
    EXPECT_FALSE(injector.replaceText(1, "y"));
    EXPECT_EQ(text(), u"");
}

} // namespace
} // namespace tolvin
