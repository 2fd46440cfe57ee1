// WinTextInjector typing into the focused edit control of another program, read back from the
// control: Unicode text with surrogate pairs, Backspaces, extended navigation keys and Ctrl+V.
// Runs on winsim and on wine.
#include "platform/windows/WinTextInjector.h"
#include "platform/windows/shared/TestDesktop.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

namespace desktop = test::desktop;

// SetUp resets the desktop before opening the editor, so a test starts with one empty, focused
// control and does not depend on what ran before it.
class TextInjectorSharedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        desktop::reset();
        edit = desktop::openEditor();
    }
    void TearDown() override { desktop::reset(); }

    WinTextInjector injector;
    HWND edit = nullptr;
};

TEST_F(TextInjectorSharedTest, UnicodeTextArrivesUnitForUnitAndMalformedBytesBecomeReplacements)
{
    // The emoji lies outside the Basic Multilingual Plane, so it must arrive as two UTF-16 units
    // in the right order for the comparison to hold.
    ASSERT_TRUE(injector.typeText("привет 😀!"));
    EXPECT_EQ(desktop::text(edit), u"привет 😀!");
    desktop::setText(edit, u"");
    // The byte 0xFF cannot occur in UTF-8. It must turn into one U+FFFD without losing the valid
    // "a" before it.
    ASSERT_TRUE(injector.typeText("a\xFF"));
    EXPECT_EQ(desktop::text(edit), u"a\uFFFD");
    EXPECT_TRUE(injector.typeText(""));
    EXPECT_EQ(desktop::text(edit), u"a\uFFFD");
}

TEST_F(TextInjectorSharedTest, BackspacesEraseAndReplacementTypesBehindThem)
{
    desktop::setText(edit, u"abcdé");
    ASSERT_TRUE(injector.sendBackspaces(2));
    EXPECT_EQ(desktop::text(edit), u"abc");
    // From "abc", two Backspaces take c and b, and the new text then follows the remaining "a".
    ASSERT_TRUE(injector.replaceText(2, "ЫЪ"));
    EXPECT_EQ(desktop::text(edit), u"aЫЪ");
    EXPECT_TRUE(injector.sendBackspaces(0));
    ASSERT_TRUE(injector.replaceText(0, "x"));
    EXPECT_EQ(desktop::text(edit), u"aЫЪx");
}

TEST_F(TextInjectorSharedTest, ExtendedNavigationKeysMoveTheCaretAndDeleteErases)
{
    // The key sequence relies on the caret standing at the end after setText. Two Lefts put it
    // between a and b, Delete takes b, Right passes c, and "!" lands last.
    desktop::setText(edit, u"abc");
    ASSERT_TRUE(injector.pressKey(InjectedKey::LeftArrow));
    ASSERT_TRUE(injector.pressKey(InjectedKey::LeftArrow));
    ASSERT_TRUE(injector.pressKey(InjectedKey::Delete));
    ASSERT_TRUE(injector.pressKey(InjectedKey::RightArrow));
    ASSERT_TRUE(injector.typeText("!"));
    EXPECT_EQ(desktop::text(edit), u"ac!");
    ASSERT_TRUE(injector.pressKey(InjectedKey::Backspace));
    EXPECT_EQ(desktop::text(edit), u"ac");
}

TEST_F(TextInjectorSharedTest, CtrlVPastesTheClipboardAndShiftCtrlLeftSelectsAWord)
{
    const std::u16string pasted = u"pasted text";
    ASSERT_TRUE(
        desktop::otherProgramSetsClipboard({{CF_UNICODETEXT, desktop::unicodeTextBytes(pasted)}}));
    ASSERT_TRUE(injector.pressKeyWithModifiers(InjectedKey::V, injectCtrl));
    EXPECT_EQ(desktop::text(edit), pasted);
    // The selected last word is replaced by what is typed next.
    ASSERT_TRUE(injector.pressKeyWithModifiers(InjectedKey::LeftArrow, injectShift | injectCtrl));
    ASSERT_TRUE(injector.typeText("words"));
    EXPECT_EQ(desktop::text(edit), u"pasted words");
    // The high bit means that the key is down now. A modifier left down after a chord would turn
    // later typing into shortcuts.
    EXPECT_FALSE(GetAsyncKeyState(VK_CONTROL) & 0x8000);
    EXPECT_FALSE(GetAsyncKeyState(VK_SHIFT) & 0x8000);
}

} // namespace
} // namespace tolvin
