/*
 * Runs dictated Russian text through the voice command stage and checks the text that comes out. A
 * table of commands becomes an indexed set, applyVoiceCommands replaces the spoken phrases and
 * returns text plus break markers, and formatLineBreaks writes the breaks into that text. The set
 * also carries state between texts: a quote command with no word after it waits in pendingQuote,
 * so the order of calls on one set matters.
 */
#include "speech/text/VoiceCommands.h"
#include "speech/text/RussianNumbers.h"
#include "speech/text/SentenceFinishing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvin::speech;

namespace {

// The index is built from the commands already in the set, so a test that edits a table does so
// before calling this.
VoiceCommandSet makeSet(std::vector<VoiceCommand> commands)
{
    VoiceCommandSet set;
    set.commands = std::move(commands);
    buildVoiceCommandIndex(set);
    return set;
}

// The table that dictation sends from its settings: symbols without surrounding spaces.
std::vector<VoiceCommand> settingsTable()
{
    using K = VoiceCommandKind;
    // The phrases are capitalised here but mostly spoken in lower case below, so these rows rely
    // on matching that ignores case. Break rows have an empty text because their kind alone
    // decides what is written.
    return {
        {"cmd_period", {"Точка", "знак точка"}, ".", K::Symbol, true, false},
        {"cmd_comma", {"Запятая", "знак запятая"}, ",", K::Symbol, true, false},
        {"cmd_question", {"Вопросительный знак"}, "?", K::Symbol, true, false},
        {"cmd_semicolon", {"Точка с запятой"}, ";", K::Symbol, true, false},
        {"cmd_dash", {"Тире"}, "—", K::Symbol, true, false},
        {"cmd_hyphen", {"Дефис"}, "-", K::Symbol, true, false},
        {"cmd_open_paren", {"Открыть скобку"}, "(", K::Symbol, true, false},
        {"cmd_close_paren", {"Закрыть скобку"}, ")", K::Symbol, true, false},
        {"cmd_newline", {"Новая строка", "перенос строки"}, "", K::LineBreak, true, false},
        {"cmd_paragraph", {"Новый абзац"}, "", K::Paragraph, true, false},
    };
}

// The command stage followed by the line breaks, as dictation runs them.
std::string spoken(VoiceCommandSet& set, const std::string& text)
{
    // The set is not const: this call can set or clear pendingQuote for the next text.
    VoiceCommandResult r = applyVoiceCommands(set, text);
    // With changed false the input itself is the answer, and r.text is not looked at.
    if (!r.changed)
        return text;
    return formatLineBreaks(std::move(r.text), std::move(r.markers));
}

struct Case
{
    std::string input;
    std::string expected;
};

} // namespace

TEST(VoiceCommands, DefaultTableWritesMarks)
{
    VoiceCommandSet set = makeSet(defaultVoiceCommands());
    const Case cases[] = {
        {"привет запятая как дела вопросительный знак", "привет, как дела?"},
        {"Точка с запятой", ";"},
        {"раз ТОЧКА С ЗАПЯТОЙ два", "раз; два"},
        {"слово открыть скобку пример закрыть скобку", "слово (пример)"},
        {"ну многоточие", "ну…"},
        {"привет как дела", "привет как дела"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spoken(set, c.input), c.expected) << c.input;
    EXPECT_FALSE(applyVoiceCommands(set, "привет как дела").changed);
}

// A spoken sentence mark starts the next sentence with a capital; a full stop after an
// abbreviation does not.
TEST(VoiceCommands, SpokenSentenceMarksCapitaliseTheNextWord)
{
    VoiceCommandSet set = makeSet(settingsTable());
    // "точка с запятой" has to win over "точка", which is in the same table and begins the same
    // way. After "см", "т" and "д" the full stop leaves the next word small, and before "5" there
    // is no letter to raise.
    const Case cases[] = {
        {"я пришёл точка потом поел", "я пришёл. Потом поел"},
        {"ты где вопросительный знак я дома", "ты где? Я дома"},
        {"раз точка с запятой два", "раз; два"},
        {"раз запятая два", "раз, два"},
        {"подробности см точка ниже", "подробности см. ниже"},
        {"и т точка д точка и всё", "и т. д. и всё"},
        {"я пришёл точка 5 раз", "я пришёл. 5 раз"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spoken(set, c.input), c.expected) << c.input;
}

TEST(VoiceCommands, DashAndHyphenWithEitherTable)
{
    // The loop variable is a copy because elements of an initializer list are const and could not
    // be moved into makeSet. Both tables must give the same spacing, even though settingsTable has
    // a bare "—".
    for (auto table : {defaultVoiceCommands(), settingsTable()}) {
        VoiceCommandSet set = makeSet(std::move(table));
        EXPECT_EQ(spoken(set, "слово тире слово"), "слово — слово");
        EXPECT_EQ(spoken(set, "кто дефис то"), "кто-то");
        EXPECT_EQ(spoken(set, "северо дефис запад тире направление"), "северо-запад — направление");
        // The spacing stage that follows keeps both.
        EXPECT_FALSE(normalizeWhitespace(spoken(set, "кто дефис то тире слово")).changed);
    }
}

TEST(VoiceCommands, PhrasesMatchAnyCaseAndYo)
{
    // Ё and Е are treated as equal in both directions: the first phrase has Ё in the table and Е
    // in speech, the second the reverse.
    VoiceCommandSet set =
        makeSet({{"", {"Ёлки Палки"}, "!", VoiceCommandKind::Symbol, true, false},
                 {"", {"звездочка"}, "*", VoiceCommandKind::Symbol, true, false}});
    EXPECT_EQ(spoken(set, "ну елки палки"), "ну!");
    EXPECT_EQ(spoken(set, "ЗВЁЗДОЧКА"), "*");
}

TEST(VoiceCommands, QuotesTheNextWordEvenAcrossTexts)
{
    VoiceCommandSet set = makeSet(defaultVoiceCommands());
    EXPECT_EQ(spoken(set, "в кавычках привет"), "«привет»");
    // The quoted word is a whole number here: the comma in "3,5" and the minus in "-5" stay inside
    // the quotes.
    EXPECT_EQ(spoken(set, "он сказал в кавычках 3,5"), "он сказал «3,5»");
    EXPECT_EQ(spoken(set, "число в кавычках -5 вот"), "число «-5» вот");
    EXPECT_FALSE(set.pendingQuote);

    // No word follows the command, so nothing is quoted yet. The space after "сказал" stays, and
    // the flag is left up for the next text.
    EXPECT_EQ(spoken(set, "он сказал в кавычках"), "он сказал ");
    EXPECT_TRUE(set.pendingQuote);
    // The waiting quote takes one word only: "всем" stays outside and the flag goes down.
    EXPECT_EQ(spoken(set, "привет всем"), "«привет» всем");
    EXPECT_FALSE(set.pendingQuote);
}

TEST(VoiceCommands, LineBreaksLeaveMarkers)
{
    VoiceCommandSet set = makeSet(defaultVoiceCommands());
    VoiceCommandResult r = applyVoiceCommands(set, "привет новая строка как дела");
    ASSERT_TRUE(r.changed);
    // The phrase goes together with the spaces on both sides, so the two words touch until
    // formatLineBreaks puts the break between them.
    EXPECT_EQ(r.text, "приветкак дела");
    ASSERT_EQ(r.markers.size(), 1u);
    EXPECT_EQ(r.markers[0].kind, VoiceCommandKind::LineBreak);
    // Positions count bytes, not letters: "привет" has 6 letters of 2 bytes in UTF-8, so the
    // marker is at 12.
    EXPECT_EQ(r.markers[0].position, std::string("привет").size());
    EXPECT_EQ(formatLineBreaks(r.text, r.markers), "привет\nкак дела");

    r = applyVoiceCommands(set, "новый абзац");
    // A text made of a command alone becomes empty yet counts as changed, so an empty result must
    // not be read as "nothing happened".
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.text, "");
    ASSERT_EQ(r.markers.size(), 1u);
    EXPECT_EQ(r.markers[0].position, 0u);
    EXPECT_EQ(formatLineBreaks(r.text, r.markers), "\n\n");

    // Markers past the end are clamped; a marker behind the copy position is skipped.
    using K = VoiceCommandKind;
    EXPECT_EQ(formatLineBreaks("абв", {{K::LineBreak, 99}}), "абв\n");
    // The first marker copies "a" and moves the copy position to 1. The paragraph at 0 is then
    // behind it and writes nothing.
    EXPECT_EQ(formatLineBreaks("ab", {{K::LineBreak, 1}, {K::Paragraph, 0}}), "a\nb");
    EXPECT_EQ(formatLineBreaks("ab", {}), "ab");
}

TEST(VoiceCommands, DisabledAndEmptyCommands)
{
    std::vector<VoiceCommand> table = defaultVoiceCommands();
    for (auto& command : table) {
        if (command.id == "comma")
            command.enabled = false;
    }
    // A symbol with an empty text deletes its phrase; the three spaces before it and the one after
    // shrink to a single space.
    table.push_back({"", {"стоп"}, "", VoiceCommandKind::Symbol, true, false});
    VoiceCommandSet set = makeSet(std::move(table));
    EXPECT_FALSE(applyVoiceCommands(set, "раз запятая два").changed);
    EXPECT_EQ(spoken(set, "раз   стоп два"), "раз два");
}

TEST(VoiceCommands, DecimalMarksAreTakenByTheNumberStageFirst)
{
    VoiceCommandSet set = makeSet(defaultVoiceCommands());
    const EndingTrie endings = russianEndingTrie();
    const std::string raw = "он сказал в кавычках три запятая пять запятая да";
    // The number stage has to come first, while "запятая" is still a word: it joins "три запятая
    // пять" into "3,5". The second "запятая" has no number after it and is left for the command
    // stage, which writes it as a mark.
    const StageResult numbers = normalizeNumbersAndDates(endings, raw, NumberFormat{});
    ASSERT_TRUE(numbers.changed);
    EXPECT_EQ(numbers.text, "он сказал в кавычках 3,5 запятая да");
    EXPECT_EQ(spoken(set, numbers.text), "он сказал «3,5», да");
}
