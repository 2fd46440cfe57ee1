/*
 * Checks that hotkey settings are turned into usable definitions on load. A fresh object holds
 * invalid hotkeys until load() reads the settings; after that, a missing key gives the built-in
 * default, while a stored text that does not parse gives an invalid hotkey. Both tests keep a
 * scoped settings store for their whole body and read results through one helper.
 */
#include "input/HotkeyDefinitions.h"

#include "support/TestEnvironment.h"

#include <QSettings>

#include <gtest/gtest.h>

using namespace tolvin;

namespace {

struct Loaded
{
    HotkeyDef caseSwitch, translation, addWord, layoutSwitch, speech, sentencePunctuation;
};

Loaded read(const HotkeyDefinitions& defs)
{
    Loaded l;
    // The four outputs share one type, so swapping two of them would still compile; their order
    // has to follow the signature.
    defs.actionHotkeys(l.caseSwitch, l.translation, l.addWord, l.layoutSwitch);
    defs.speechHotkeys(l.speech, l.sentencePunctuation);
    return l;
}

HotkeyDef def(std::uint32_t mods, std::uint16_t vk, bool modifierOnly = false)
{
    return HotkeyDef{mods, vk, modifierOnly, true};
}

constexpr std::uint32_t Ctrl = HotkeyDef::Ctrl;
constexpr std::uint32_t Alt = HotkeyDef::Alt;
constexpr std::uint32_t Shift = HotkeyDef::Shift;

} // namespace

TEST(HotkeyDefinitions, StartInvalidAndLoadDefaultsForMissingKeys)
{
    test::ScopedSettingsStore store;
    HotkeyDefinitions defs;
    const Loaded before = read(defs);
    for (const HotkeyDef& h : {before.caseSwitch, before.translation, before.addWord,
                               before.layoutSwitch, before.speech, before.sentencePunctuation})
        EXPECT_EQ(h, HotkeyDef{});

    defs.load();
    const Loaded l = read(defs);
    EXPECT_EQ(l.caseSwitch, def(Ctrl | Shift, 'Z'));
    EXPECT_EQ(l.translation, def(Ctrl | Shift, 'T'));
    EXPECT_EQ(l.addWord, def(Ctrl, 'D'));
    EXPECT_EQ(l.layoutSwitch, def(Alt, 0, true));
    EXPECT_EQ(l.speech, def(Ctrl, 32));
    // Key 190 with Ctrl is what the text "Ctrl+." parses to, and 32 above is Space.
    EXPECT_EQ(l.sentencePunctuation, def(Ctrl, 190));
}

TEST(HotkeyDefinitions, StoredTextsReplaceDefaultsAndUnparsableOnesDisableTheAction)
{
    test::ScopedSettingsStore store;
    {
        QSettings settings;
        // An empty stored text is not a missing key: it switches the action off instead of
        // bringing back Ctrl+D.
        settings.setValue("addWordHotkey", QString());
        settings.setValue("translationHotkey", QStringLiteral("Ctrl+Nonsense"));
        settings.setValue("caseSwitchHotkey", QStringLiteral("alt+q"));
        settings.setValue("layoutSwitchHotkey", QStringLiteral("Shift"));
    }
    HotkeyDefinitions defs;
    defs.load();
    Loaded l = read(defs);
    EXPECT_EQ(l.addWord, HotkeyDef{});
    EXPECT_EQ(l.translation, HotkeyDef{});
    EXPECT_EQ(l.caseSwitch, def(Alt, 'Q'));
    EXPECT_EQ(l.layoutSwitch, def(Shift, 0, true));
    EXPECT_EQ(l.speech, def(Ctrl, 32));

    // A later load picks up changed settings; a removed key falls back to its default.
    {
        // The block ends before load() runs, so the QSettings destructor has already written out
        // pending changes.
        QSettings settings;
        settings.remove("addWordHotkey");
        settings.setValue("speechHotkey", QStringLiteral("Ctrl+Shift+Space"));
    }
    defs.load();
    l = read(defs);
    // The invalid value from the first load must be overwritten, not kept.
    EXPECT_EQ(l.addWord, def(Ctrl, 'D'));
    EXPECT_EQ(l.speech, def(Ctrl | Shift, 32));
    EXPECT_EQ(l.caseSwitch, def(Alt, 'Q'));
}
