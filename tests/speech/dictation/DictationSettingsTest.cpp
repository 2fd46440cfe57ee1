// The settings a dictation start reads: clamps, the sensitivity text, and the voice-command list
// built from the built-in table, its overrides and the user's commands.
#include "speech/dictation/DictationSettings.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvin::speech {
namespace {

// Each test starts from an empty store, writes raw setting values and calls read() to see what
// they become. A DictationSettings is a snapshot: after setValue() a test has to read again to see
// the change.
class DictationSettingsTest : public ::testing::Test
{
protected:
    // Values a test writes outlive it in the store, so an override left behind would spoil the
    // defaults the next test expects.
    void SetUp() override { settings.clear(); }
    DictationSettings read() { return readDictationSettings(settings); }
    // The pointer leads into `s.commands`, so `s` has to outlive it. A temporary will do only
    // where the result is compared within the same expression, as in the last check of the file.
    const VoiceCommand* find(const DictationSettings& s, const std::string& id)
    {
        auto it = std::find_if(s.commands.begin(), s.commands.end(),
                               [&](const VoiceCommand& c) { return c.id == id; });
        return it == s.commands.end() ? nullptr : &*it;
    }
    QSettings settings;
};

TEST_F(DictationSettingsTest, DefaultsAndClamps)
{
    DictationSettings s = read();
    EXPECT_TRUE(s.autoInsertText);
    EXPECT_TRUE(s.processing.enableVAD);
    EXPECT_FLOAT_EQ(s.processing.vadThreshold, 0.1F);
    EXPECT_EQ(s.text.spellcheck.minLen, 5U);
    EXPECT_EQ(s.text.spellcheck.maxDist, 2U);
    EXPECT_TRUE(s.text.spellcheckEnglish);
    EXPECT_EQ(s.text.groupSeparator, " ");
    EXPECT_EQ(s.text.decimalSeparator, ",");
    // The 13 built-in commands keep their table order at indexes 0 to 12.
    ASSERT_EQ(s.commands.size(), 13U);
    EXPECT_EQ(s.commands[0].id, "cmd_period");
    EXPECT_EQ(s.commands[0].phrases, (std::vector<std::string>{"Точка", "знак точка"}));
    EXPECT_EQ(s.commands[6].output, "\u2014");
    EXPECT_EQ(s.commands[12].kind, VoiceCommandKind::Paragraph);
    EXPECT_TRUE(s.commands[0].enabled);
    EXPECT_FALSE(s.commands[0].quoteNext);

    const struct
    {
        // The accepted range is 0 to 0.5: -1.0 is raised to 0.0, 0.9 is lowered to 0.5 and 0.3
        // passes unchanged.
        QVariant threshold;
        float expected;
    } thresholds[] = {{-1.0, 0.0F}, {0.9, 0.5F}, {0.3, 0.3F}};
    for (const auto& c : thresholds) {
        settings.setValue("speechVadThreshold", c.threshold);
        EXPECT_FLOAT_EQ(read().processing.vadThreshold, c.expected);
    }
    const struct
    {
        // The text is matched with its case: "LOW" counts as unknown and, like the empty text,
        // gives the medium distance of 2.
        const char* text;
        std::size_t maxDist;
    } sensitivities[] = {{"low", 1}, {"high", 3}, {"medium", 2}, {"", 2}, {"LOW", 2}};
    for (const auto& c : sensitivities) {
        settings.setValue("spellCheckSensitivity", c.text);
        EXPECT_EQ(read().text.spellcheck.maxDist, c.maxDist) << c.text;
    }
}

TEST_F(DictationSettingsTest, CommandStatesOverridesAndUserCommands)
{
    // A JSON false drops cmd_dash from the list, while the string "no" is not a boolean and leaves
    // cmd_comma in place.
    settings.setValue("speechBuiltinCommandStates", R"({"cmd_dash": false, "cmd_comma": "no"})");
    // An override that is present but empty is honoured: cmd_period then outputs nothing instead
    // of its built-in symbol.
    settings.setValue("speechCmdSymbol_cmd_period", "");
    // Phrases are split at "|" and trimmed, and the blank middle piece is dropped, which leaves
    // two.
    settings.setValue("speechCmdTrigger_cmd_colon", "  двоеточие |  | знак двоеточия\t");
    // The entry without "enabled" counts as enabled; the disabled one and the bare 7 are skipped,
    // so two of the four remain.
    settings.setValue("speechCustomCommands",
                      R"([{"symbol": "@", "trigger": "собака"},
                          {"enabled": false, "symbol": "#", "trigger": "решётка"},
                          7,
                          {"enabled": true, "symbol": "%", "trigger": "процент | проценты"}])");
    DictationSettings s = read();
    EXPECT_EQ(find(s, "cmd_dash"), nullptr);
    ASSERT_NE(find(s, "cmd_comma"), nullptr);
    EXPECT_EQ(find(s, "cmd_period")->output, "");
    EXPECT_EQ(find(s, "cmd_colon")->phrases,
              (std::vector<std::string>{"двоеточие", "знак двоеточия"}));
    // Thirteen built-in commands less cmd_dash make 12, so the user's commands start at index 12,
    // with an empty id.
    ASSERT_EQ(s.commands.size(), 12U + 2U);
    EXPECT_EQ(s.commands[12].id, "");
    EXPECT_EQ(s.commands[12].output, "@");
    EXPECT_EQ(s.commands[13].phrases, (std::vector<std::string>{"процент", "проценты"}));

    // States that do not parse disable nothing, so cmd_dash is back.
    settings.setValue("speechBuiltinCommandStates", "not json");
    EXPECT_NE(find(read(), "cmd_dash"), nullptr);
}

} // namespace
} // namespace tolvin::speech
