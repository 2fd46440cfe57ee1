/*
 * Checks the stages that tidy a finished text: spacing around words and marks, the case of the
 * first letter, the closing full stop, and the word folding used for comparison. Each text stage
 * takes a string and returns a StageResult, so expectStage can run all of them over tables of
 * input and expected text. The tests for endsSentence and the folding functions compare plain
 * return values. Several expectations depend on whether a mark touches its neighbours, so the
 * exact spaces in the tables matter.
 */
#include "speech/text/SentenceFinishing.h"

#include <gtest/gtest.h>

#include <string>

using namespace tolvin::speech;

namespace {

struct Case
{
    std::string input;
    std::string expected;
};

// Runs a stage over each case; an unchanged result must say so and an expected change must
// happen.
template <typename Stage> void expectStage(Stage stage, std::initializer_list<Case> cases)
{
    for (const auto& c : cases) {
        const StageResult r = stage(c.input);
        // The stage's text is read only when it reports a change; otherwise the input stands for
        // the result.
        const std::string actual = r.changed ? r.text : c.input;
        EXPECT_EQ(actual, c.expected) << "input: " << c.input;
        // Compared in both directions, so a stage that rebuilds the same string and still reports
        // a change fails here.
        EXPECT_EQ(r.changed, c.input != c.expected) << "input: " << c.input;
    }
}

} // namespace

TEST(NormalizeWhitespace, SpacesWordsAndPunctuation)
{
    // The space after the comma decides what it is: "3 ,5" closes up to the decimal 3,5, while "3
    // , 5" becomes a list, "3, 5". A bracket already tight against its word gets no space, and a
    // currency sign moves up to its number.
    expectStage(normalizeWhitespace, {
                                         {"привет  ,  мир", "привет, мир"},
                                         {"слово ( пример )", "слово (пример)"},
                                         {"слово(пример)", "слово(пример)"},
                                         {"  текст  ", "текст"},
                                         {"а,б", "а, б"},
                                         {"цена $ 100", "цена $100"},
                                         {"3 ,5", "3,5"},
                                         {"3 , 5", "3, 5"},
                                         {"а - б", "а - б"},
                                         {"слово — слово", "слово — слово"},
                                         {"слово—слово", "слово—слово"},
                                         {"на улице −10", "на улице −10"},
                                         {"20 − 5 и −$5", "20 − 5 и −$5"},
                                         {"−5 градусов", "−5 градусов"},
                                         {"", ""},
                                     });
}

TEST(NormalizeWhitespace, KeepsAtMostOneBlankLine)
{
    // Four line breaks shrink to two, which leaves one blank line. A full stop alone on the last
    // line is dropped but the break before it stays, whereas breaks that end the input are
    // trimmed.
    expectStage(normalizeWhitespace, {
                                         {"а\n\n\n\nб", "а\n\nб"},
                                         {"а \n б", "а\nб"},
                                         {"привет\n.", "привет\n"},
                                         {"а\n\n", "а"},
                                     });
}

TEST(NormalizeWhitespace, KeepsApostrophesAndDomainDotsInsideWords)
{
    // A dot between Latin letters may belong to a domain or file name, so "end.Start" stays whole,
    // while "конец.Начало" gains a space. An apostrophe with letters on both sides stays; in "rock
    // 'n" it has a letter on one side only and moves to the word before it.
    expectStage(normalizeWhitespace,
                {
                    {"it's fine", "it's fine"},
                    {"it’s fine", "it’s fine"},
                    {"д'Артаньян", "д'Артаньян"},
                    {"сайт mail.ru", "сайт mail.ru"},
                    {"файл notes.txt открыт", "файл notes.txt открыт"},
                    // Marks that only touch one letter stay closing punctuation.
                    {"конец.Начало", "конец. Начало"},
                    {"end.Start", "end.Start"},
                    {"end. start", "end. start"},
                    {"rock 'n", "rock' n"},
                    {"слово' ", "слово'"},
                });
}

// Marks written close inside a token stay there; operators and quotes keep their spacing.
TEST(NormalizeWhitespace, KeepsTokensAndOperatorsWhole)
{
    // Straight quotes look alike at both ends, yet the space must stay before an opening one and
    // the comma must follow a closing one directly. "кто- то" closes up, but a line break after
    // the hyphen is kept. In "10 : 30" only the space before the colon goes, so it does not turn
    // into a time.
    expectStage(normalizeWhitespace, {
                                         {"в 10:30", "в 10:30"},
                                         {"2/7 и 2 / 7", "2/7 и 2 / 7"},
                                         {"2 + 2 = 4", "2 + 2 = 4"},
                                         {"2+2", "2+2"},
                                         {"+7 999 и тел. +7 999", "+7 999 и тел. +7 999"},
                                         {"test@mail.ru", "test@mail.ru"},
                                         {"и т.д. и т.п.", "и т.д. и т.п."},
                                         {"он сказал \"да\" и ушёл", "он сказал \"да\" и ушёл"},
                                         {"\"привет\"", "\"привет\""},
                                         {"\"а\", \"б\"", "\"а\", \"б\""},
                                         {"кто- то", "кто-то"},
                                         {"кто-\nто", "кто-\nто"},
                                         {"10 : 30", "10: 30"},
                                     });
}

TEST(CapitalizeFirstLetter, CapitalisesTheFirstRussianOrLatinLetter)
{
    // Spaces, brackets and quotes are skipped on the way to the first letter. A digit, a sign or a
    // leading hyphen ends the search, so "5 мая" keeps its small letter.
    expectStage(capitalizeFirstLetter,
                {
                    {"«привет»", "«Привет»"},
                    {"ёж", "Ёж"},
                    {"iPhone", "IPhone"},
                    {"  (да)", "  (Да)"},
                    {"5 мая", "5 мая"},
                    {"-да", "-да"},
                    // A number written with a glyph or a sign stands first like a digit.
                    {"½ часть пути", "½ часть пути"},
                    {"−5 градусов", "−5 градусов"},
                    {"$100 хватит", "$100 хватит"},
                    {"Привет", "Привет"},
                    {"", ""},
                    // A letter of another alphabet first: nothing further is capitalised.
                    {"école", "école"},
                    {"«éa»", "«éa»"},
                    {"αβ", "αβ"},
                });
}

TEST(LowercaseFirstLetter, LowersTheFirstRussianOrLatinLetter)
{
    // Unlike capitalising, lowering does look past a digit: "5 Мая" becomes "5 мая". A letter of
    // another alphabet still ends the search, so nothing after É is lowered.
    expectStage(lowercaseFirstLetter, {
                                          {"Привет", "привет"},
                                          {"5 Мая", "5 мая"},
                                          {"Ёж", "ёж"},
                                          {"привет", "привет"},
                                          {"ÉCOLE", "ÉCOLE"},
                                      });
}

TEST(EnsureFinalPeriod, EndsTheTextWithASentenceMark)
{
    // A closing comma or colon is replaced, not followed, by the full stop. Trailing whitespace
    // stays behind the mark: "итог:\n" becomes "итог.\n". Text of whitespace alone is left
    // unchanged, so no lone full stop appears.
    expectStage(ensureFinalPeriod, {
                                       {"привет", "привет."},
                                       {"привет ", "привет. "},
                                       {"привет,", "привет."},
                                       {"итог:\n", "итог.\n"},
                                       {"привет!", "привет!"},
                                       {"ну…", "ну…"},
                                       {"(пример)", "(пример)."},
                                       {"", ""},
                                       {" \n", " \n"},
                                   });
}

TEST(EndsSentence, LooksAtTheLastMarkBeforeWhitespace)
{
    // Whitespace at the end is skipped but a closing quote or bracket is not, so "Да?»" does not
    // count as ended.
    const std::pair<std::string, bool> cases[] = {
        {"Да. ", true}, {"Что?\n", true}, {"Ура!", true}, {"Да?»", false}, {"ну…", true},
        {"ну… ", true}, {"(да)", false},  {"", false},    {"  ", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(endsSentence(text), expected) << text;
}

TEST(FoldWord, LowersAndFoldsYo)
{
    EXPECT_EQ(toLowerCodePoint(0x0401), char32_t(0x0451));
    EXPECT_EQ(toLowerCodePoint(0x0451), char32_t(0x0451));
    // É has a lower-case form but is returned as it is, in line with the ÉCOLE row above.
    EXPECT_EQ(toLowerCodePoint(0x00C9), char32_t(0x00C9));
    // Folding turns ё into е after lowering, so spellings with and without the dots compare equal.
    // Spaces pass through.
    EXPECT_EQ(foldWord("ЁЛКА Ёж"), "елка еж");
    EXPECT_EQ(foldLowerYo("Всё"), "все");
    EXPECT_EQ(foldWord("MiXed"), "mixed");
    // A stray byte comes back as its own code point, as lenient decoding reads it.
    EXPECT_EQ(foldWord("A\x80"), "a\xC2\x80");
    // Long words take the same road as short ones.
    std::string longWord, expected;
    // 40 rounds of three two-byte letters make 240 bytes.
    for (int i = 0; i < 40; ++i) {
        longWord += "ПрЁ";
        expected += "пре";
    }
    EXPECT_EQ(foldWord(longWord), expected);
}

TEST(FoldWord, CutOffSequencesAtTheEndOfAWordOfStrayBytes)
{
    // Each stray byte becomes two bytes, and each lead byte cut off by the end of the word the
    // three bytes of U+FFFD: more than twice the word's length, in the inline buffer and on
    // the heap alike.
    for (const std::size_t strays : {std::size_t{45}, std::size_t{100}}) {
        // With 45 stray bytes the word is 48 bytes long and folds to 45 × 2 + 3 × 3 = 99, above
        // twice its length, 96. With 100 it is 103 bytes and folds to 209, above 206. A buffer
        // sized at two bytes per input byte would be too small in both cases.
        std::string word(strays, '\x80');
        std::string expected;
        for (std::size_t i = 0; i < strays; ++i)
            expected += "\xC2\x80";
        word += "\xF0\xF0\xF0";
        expected += "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";
        EXPECT_EQ(foldWord(word), expected) << strays;
    }
}
