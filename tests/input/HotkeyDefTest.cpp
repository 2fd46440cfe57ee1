/*
 * Follows a hotkey from its text form to the moment it is matched against a key event. Text is
 * parsed into modifier flags, a virtual key and a modifier-only mark; key names are looked up in
 * both directions, and a hotkey written back as text must parse to the same value. A parsed hotkey
 * then answers one of two questions: a combination is matched against whole events, a lone
 * modifier only against a tap of that modifier.
 */
#include "input/HotkeyDef.h"
#include "input/HotkeyKeyNames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace tolvin;

namespace {

constexpr std::uint32_t Ctrl = HotkeyDef::Ctrl;
constexpr std::uint32_t Alt = HotkeyDef::Alt;
constexpr std::uint32_t Shift = HotkeyDef::Shift;
constexpr std::uint32_t Win = HotkeyDef::Win;

// Members must stay in this order, because the designated initialisers below, such as .ctrl before
// .shift, have to follow the declaration.
struct Held
{
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool win = false;
};

// Effective and raw modifier states are filled separately so that a case can make them disagree.
// When raw is left out, no modifier is held in the raw state, even if the effective one says so.
KeyEvent keyEvent(std::uint16_t vk, bool down, Held effective, Held raw = {})
{
    KeyEvent e{};
    e.virtualKey = vk;
    e.keyDown = down;
    e.ctrl = effective.ctrl;
    e.alt = effective.alt;
    e.shift = effective.shift;
    e.win = effective.win;
    e.ctrlRaw = raw.ctrl;
    e.altRaw = raw.alt;
    e.shiftRaw = raw.shift;
    e.winRaw = raw.win;
    e.fromHook = true;
    return e;
}

} // namespace

TEST(HotkeyParser, ReadsModifiersAndKeyNamesInAnyCaseAndOrder)
{
    struct Case
    {
        std::string text;
        ParsedHotkey expected;
    };
    // Plus signs only separate parts: empty parts are skipped, so Ctrl++A and +Ctrl+A+ both give
    // Ctrl with key 65. Repeated modifiers merge into one flag. A single modifier with no key is
    // accepted with key 0 and the modifier-only mark set.
    const Case cases[] = {
        {"Ctrl+.", {Ctrl, 190, false}},
        {"Ctrl+Space", {Ctrl, 32, false}},
        {"Alt", {Alt, 0, true}},
        {"option", {Alt, 0, true}},
        {"CMD", {Win, 0, true}},
        {"Z", {0, 90, false}},
        {"ctrl+ENTER", {Ctrl, 13, false}},
        {"Shift+Ctrl+Z", {Ctrl | Shift, 90, false}},
        {"shift+ctrl+z", {Ctrl | Shift, 90, false}},
        {"CONTROL+SHIFT+Z", {Ctrl | Shift, 90, false}},
        {"Ctrl++A", {Ctrl, 65, false}},
        {"+Ctrl+A+", {Ctrl, 65, false}},
        {"Ctrl+Ctrl+A", {Ctrl, 65, false}},
        {"Win+Alt+Shift+Ctrl+F12", {Ctrl | Alt | Shift | Win, 123, false}},
        {"command+numpad5", {Win, 101, false}},
        {"Alt+PgDn", {Alt, 34, false}},
        {"Ctrl+Esc", {Ctrl, 27, false}},
        {"Ctrl+Del", {Ctrl, 46, false}},
        {"Alt+`", {Alt, 192, false}},
        {"Ctrl+\\", {Ctrl, 220, false}},
        {"Shift+'", {Shift, 222, false}},
        {"Ctrl+Divide", {Ctrl, 111, false}},
        {"Ctrl+0", {Ctrl, 48, false}},
    };
    for (const auto& c : cases) {
        const auto parsed = parseHotkeyString(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
        // The factory has to agree with the parser on all three parsed values and additionally
        // mark the result valid.
        EXPECT_EQ(
            HotkeyDef::fromString(c.text),
            (HotkeyDef{c.expected.modifiers, c.expected.virtualKey, c.expected.modifierOnly, true}))
            << c.text;
    }
}

TEST(HotkeyParser, RefusesWhatIsNotAHotkey)
{
    // Two modifiers without a key are refused, as is a modifier that comes after the key. Spaces
    // are not trimmed, so both Ctrl+ Z and a trailing space after Enter make an unknown name. One
    // bad part rejects the whole text: Foo+Z does not fall back to plain Z.
    const std::string refused[] = {
        "",
        "+",
        "++",
        "Ctrl+Alt",
        "Shift+Ctrl",
        "Ctrl+Foo",
        "Foo+Z",
        "Ctrl+ Z",
        "Ctrl+Z+Alt",
        "Z+Ctrl+A",
        "numpad10",
        "f13",
        "Ctrl+Shift+LeftShift",
        "Ctrl+Enter ",
    };
    for (const auto& text : refused) {
        EXPECT_EQ(parseHotkeyString(text), std::nullopt) << '"' << text << '"';
        // On refusal the factory returns a default hotkey rather than a half-filled one, so
        // modifiers read before the bad part do not leak into the result.
        const HotkeyDef def = HotkeyDef::fromString(text);
        EXPECT_EQ(def, HotkeyDef{}) << '"' << text << '"';
        EXPECT_FALSE(def.valid);
    }
}

TEST(HotkeyKeyNames, NinetyUniqueNamesWithAliasesForLookupOnly)
{
    int named = 0;
    // The counter is an int because a 16-bit one would wrap from 0xFFFF to 0 and the loop would
    // never end.
    for (int vk = 0; vk <= 0xFFFF; ++vk) {
        const auto name = keyNameFor(static_cast<std::uint16_t>(vk));
        if (!name)
            continue;
        ++named;
        // Reading the name back must give the same code, which also proves that no two keys share
        // a name. Aliases such as ins are found by lookup but are not what keyNameFor returns.
        EXPECT_EQ(lookupKeyName(*name), vk) << *name;
    }
    EXPECT_EQ(named, 90);

    EXPECT_EQ(keyNameFor(13), "return");
    EXPECT_EQ(keyNameFor(27), "escape");
    EXPECT_EQ(keyNameFor(33), "pageup");
    EXPECT_EQ(keyNameFor(16), std::nullopt); // no names for modifiers
    EXPECT_EQ(lookupKeyName("PageDown"), 34);
    EXPECT_EQ(lookupKeyName("ins"), 45);
    EXPECT_EQ(lookupKeyName("ctrl"), std::nullopt);
    EXPECT_EQ(lookupKeyName(""), std::nullopt);
}

TEST(HotkeyDef, TextFormIsReadBackAsTheSameHotkey)
{
    struct Case
    {
        std::string input;
        std::string written;
    };
    // Writing normalises the text: modifiers come out as Ctrl, Alt, Shift, Win whatever the input
    // order, and aliases become the main key name, so Enter is written as Return. An invalid
    // hotkey is written as an empty text.
    const Case cases[] = {
        {"Shift+Ctrl+Z", "Ctrl+Shift+Z"},
        {"ctrl+.", "Ctrl+."},
        {"alt+pgup", "Alt+Pageup"},
        {"cmd+shift+alt+ctrl+f5", "Ctrl+Alt+Shift+Win+F5"},
        {"Ctrl+Enter", "Ctrl+Return"},
        {"Alt", "Alt"},
        {"win", "Win"},
        {"Nonsense", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HotkeyDef::fromString(c.input).toString(), c.written) << c.input;

    // Every named key with every set of modifiers survives writing and reading.
    for (int vk = 1; vk <= 255; ++vk) {
        if (!keyNameFor(static_cast<std::uint16_t>(vk)))
            continue;
        // The 16 values stand for all sets of four modifiers only while the flags are the lowest
        // four bits; a flag with a higher value would go untested here.
        for (std::uint32_t mods = 0; mods < 16; ++mods) {
            const HotkeyDef def{mods, static_cast<std::uint16_t>(vk), false, true};
            EXPECT_EQ(HotkeyDef::fromString(def.toString()), def) << def.toString();
        }
    }
}

TEST(HotkeyDef, CombinationMatchesExactModifiersByEffectiveOrRawState)
{
    const HotkeyDef shiftCtrlZ = HotkeyDef::fromString("Shift+Ctrl+Z");
    const HotkeyDef z = HotkeyDef::fromString("Z");
    const HotkeyDef alt = HotkeyDef::fromString("Alt");
    struct Case
    {
        const char* what;
        HotkeyDef hotkey;
        KeyEvent event;
        bool expected;
    };
    // A modifier counts as held if either state reports it, and the held set must equal the
    // hotkey's set. Effective Shift with raw Ctrl and Shift gives Ctrl+Shift and matches;
    // effective Ctrl and Shift with raw Win gives three modifiers and does not. Key-up events
    // match like key-down ones, so the direction is left to the caller.
    const Case cases[] = {
        {"down", shiftCtrlZ, keyEvent('Z', true, {.ctrl = true, .shift = true}), true},
        {"up", shiftCtrlZ, keyEvent('Z', false, {.ctrl = true, .shift = true}), true},
        {"extra Alt", shiftCtrlZ, keyEvent('Z', true, {.ctrl = true, .alt = true, .shift = true}),
         false},
        {"extra raw Win", shiftCtrlZ,
         keyEvent('Z', true, {.ctrl = true, .shift = true}, {.win = true}), false},
        {"Shift missing", shiftCtrlZ, keyEvent('Z', true, {.ctrl = true}), false},
        {"Ctrl released by own input", shiftCtrlZ,
         keyEvent('Z', true, {.shift = true}, {.ctrl = true, .shift = true}), true},
        {"other key", shiftCtrlZ, keyEvent('Y', true, {.ctrl = true, .shift = true}), false},
        {"plain key", z, keyEvent('Z', true, {}), true},
        {"plain key with raw Shift", z, keyEvent('Z', true, {}, {.shift = true}), false},
        {"lone modifier never matches", alt, keyEvent(18, true, {.alt = true}), false},
        {"lone modifier, key 0", alt, keyEvent(0, true, {.alt = true}), false},
        {"invalid, key 0", HotkeyDef{}, keyEvent(0, true, {}), false},
        {"not valid", HotkeyDef{0, 'Z', false, false}, keyEvent('Z', true, {}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.hotkey.matches(c.event), c.expected) << c.what;
}

TEST(HotkeyDef, ModifierTapMatchesOnlyLoneModifierOfThatKey)
{
    const HotkeyDef alt = HotkeyDef::fromString("Alt");
    EXPECT_TRUE(alt.matchesModifierTap(18));
    EXPECT_FALSE(alt.matchesModifierTap(17));
    EXPECT_FALSE(alt.matchesModifierTap(164)); // taps arrive folded
    EXPECT_TRUE(HotkeyDef::fromString("Shift").matchesModifierTap(16));
    EXPECT_TRUE(HotkeyDef::fromString("Ctrl").matchesModifierTap(17));
    EXPECT_TRUE(HotkeyDef::fromString("Win").matchesModifierTap(91));
    EXPECT_FALSE(HotkeyDef::fromString("Alt+Z").matchesModifierTap(18));
    EXPECT_FALSE(HotkeyDef::fromString("Ctrl+D").matchesModifierTap(17));
    // The right flag and the modifier-only mark are not enough: without valid, the tap is refused.
    EXPECT_FALSE((HotkeyDef{Alt, 0, true, false}).matchesModifierTap(18));
}
