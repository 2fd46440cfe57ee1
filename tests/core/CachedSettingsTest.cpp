/*
 * Checks how a settings object is filled from QSettings: the values it has when constructed, those
 * an empty store gives, and how stored values are converted. Each test opens a scoped store first,
 * writes keys through QSettings, calls CachedSettings::reload() and compares. Most comparisons go
 * through a plain snapshot of ten settings, so a setting that changes by accident shows up as
 * well. The window-focus flag is outside the snapshot and has its own test.
 */
#include "core/CachedSettings.h"

#include "support/TestEnvironment.h"

#include <QSettings>

#include <gtest/gtest.h>

using namespace tolvin;

namespace {

// A plain copy that can be compared as a whole. The member order matters: snapshotOf() and the
// expected values fill it by position, and several neighbours are bools, so a swapped pair would
// still compile.
struct Snapshot
{
    bool autoReplacement, stickyShift, translation, listContinuation, spellCheck;
    int minWordLength;
    SpellCheckSensitivity sensitivity;
    bool speech, toggleMode, sentencePunctuation;

    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshotOf(const CachedSettings& s)
{
    return {s.autoReplacementEnabled, s.stickyShiftNormalizationEnabled,
            s.translationEnabled,     s.listContinuationEnabled,
            s.spellCheckEnabled,      s.spellCheckMinWordLength,
            s.spellCheckSensitivity,  s.speechRecognitionEnabled,
            s.speechHotkeyToggleMode, s.sentencePunctuationEnabled};
}

// Starts from a new object each time, so what it returns depends only on the defaults and the
// store.
Snapshot reloaded()
{
    CachedSettings s;
    CachedSettings::reload(s);
    return snapshotOf(s);
}

} // namespace

TEST(CachedSettings, ConstructionAndEmptyStoreDifferOnlyInToggleMode)
{
    test::ScopedSettingsStore store;
    const Snapshot constructed = snapshotOf(CachedSettings{});
    EXPECT_EQ(constructed, (Snapshot{true, true, true, true, false, 5,
                                     SpellCheckSensitivity::Medium, false, false, false}));
    // The stored mode defaults to "toggle", so an empty store turns toggle mode on.
    EXPECT_EQ(reloaded(), (Snapshot{true, true, true, true, false, 5, SpellCheckSensitivity::Medium,
                                    false, true, false}));
}

TEST(CachedSettings, ReloadReadsStoredValues)
{
    test::ScopedSettingsStore store;
    QSettings settings;
    // Every value here differs from what an empty store yields, so a key that is not read, or is
    // read under another name, makes the comparison fail.
    settings.setValue("autoReplacementEnabled", false);
    settings.setValue("stickyShiftNormalizationEnabled", false);
    settings.setValue("translationEnabled", false);
    settings.setValue("listContinuationEnabled", false);
    settings.setValue("spellCheckEnabled", true);
    settings.setValue("spellCheckMinWordLength", 3);
    settings.setValue("spellCheckSensitivity", "low");
    settings.setValue("speechRecognitionEnabled", true);
    settings.setValue("speechHotkeyMode", "hold");
    settings.setValue("sentencePunctuationEnabled", true);
    settings.sync();
    EXPECT_EQ(reloaded(), (Snapshot{false, false, false, false, true, 3, SpellCheckSensitivity::Low,
                                    true, false, true}));
}

TEST(CachedSettings, TextValuesAreComparedExactly)
{
    struct Case
    {
        const char* key;
        QVariant value;
        SpellCheckSensitivity sensitivity;
        bool toggleMode;
        int minWordLength;
    };
    // Unknown text falls back differently by key. A sensitivity other than an exact match becomes
    // Medium, while any mode other than exactly "toggle" turns toggle mode off, although a missing
    // mode turns it on. For the length, "7" converts to 7, but "abc" becomes 0 and not the default
    // 5.
    const Case cases[] = {
        {"spellCheckSensitivity", "high", SpellCheckSensitivity::High, true, 5},
        {"spellCheckSensitivity", "High", SpellCheckSensitivity::Medium, true, 5},
        {"spellCheckSensitivity", "LOW", SpellCheckSensitivity::Medium, true, 5},
        {"spellCheckSensitivity", "", SpellCheckSensitivity::Medium, true, 5},
        {"speechHotkeyMode", "toggle", SpellCheckSensitivity::Medium, true, 5},
        {"speechHotkeyMode", "Toggle", SpellCheckSensitivity::Medium, false, 5},
        {"speechHotkeyMode", "toggle ", SpellCheckSensitivity::Medium, false, 5},
        {"speechHotkeyMode", "hold", SpellCheckSensitivity::Medium, false, 5},
        {"spellCheckMinWordLength", "abc", SpellCheckSensitivity::Medium, true, 0},
        {"spellCheckMinWordLength", "7", SpellCheckSensitivity::Medium, true, 7},
    };
    for (const Case& c : cases) {
        // A new store for each row, so the key written by one row cannot affect the next.
        test::ScopedSettingsStore store;
        QSettings().setValue(c.key, c.value);
        CachedSettings s;
        CachedSettings::reload(s);
        SCOPED_TRACE(std::string(c.key) + "=" + c.value.toString().toStdString());
        EXPECT_EQ(s.spellCheckSensitivity.load(), c.sensitivity);
        EXPECT_EQ(s.speechHotkeyToggleMode.load(), c.toggleMode);
        EXPECT_EQ(s.spellCheckMinWordLength.load(), c.minWordLength);
    }
}

TEST(CachedSettings, LegacySentencePunctuationKeyIsTheFallback)
{
    struct Case
    {
        QVariant legacy;  // "speechSentencePunctuationEnabled", invalid = absent
        QVariant current; // "sentencePunctuationEnabled", invalid = absent
        bool expected;
    };
    // The current key wins whenever it is present, even when it is false: legacy true with current
    // false gives false. The old key counts only when the current one is absent, and the text
    // "true" is accepted as a bool.
    const Case cases[] = {
        {{}, {}, false},     {true, {}, true},   {true, false, false},
        {false, true, true}, {"true", {}, true},
    };
    for (const Case& c : cases) {
        test::ScopedSettingsStore store;
        QSettings settings;
        // An invalid QVariant means the key is not written at all, which differs from writing
        // false.
        if (c.legacy.isValid())
            settings.setValue("speechSentencePunctuationEnabled", c.legacy);
        if (c.current.isValid())
            settings.setValue("sentencePunctuationEnabled", c.current);
        settings.sync();
        EXPECT_EQ(reloaded().sentencePunctuation, c.expected)
            << c.legacy.toString().toStdString() << " / " << c.current.toString().toStdString();
    }
}

TEST(CachedSettings, ReloadKeepsSettingsWindowFocusAndTheSameObject)
{
    test::ScopedSettingsStore store;
    CachedSettings s;
    // Both flags start as true, but only one has a stored value. The reload must overwrite the
    // spell-check flag with the stored false and leave the focus flag, which is live state and not
    // a setting, as it was.
    s.settingsWindowFocused = true;
    s.spellCheckEnabled = true;
    QSettings().setValue("spellCheckEnabled", false);
    CachedSettings::reload(s);
    EXPECT_TRUE(s.settingsWindowFocused);
    EXPECT_FALSE(s.spellCheckEnabled);
}
