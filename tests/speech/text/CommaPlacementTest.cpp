/*
 * Feeds dictated Russian text to placeCommas and compares the corrected sentence. The tables cover
 * dropped hesitation sounds, commas before clauses, full stops removed where a sentence was cut in
 * two, and capitals lowered after a comma. Two flags steer the call: whether the text opens a
 * sentence, and whether its sentence marks were spoken by the user. Most tests go through
 * expectAll and commas; those that need the second flag or the fragment result call placeCommas
 * directly.
 */
#include "speech/text/CommaPlacement.h"

#include <gtest/gtest.h>

#include <string>

using namespace tolvin::speech;

namespace {

struct Case
{
    std::string input;
    std::string expected;
};

std::string commas(const std::string& text, bool sentenceStart = true)
{
    // An empty r.text means nothing was changed, so the input stands in for it. The tables
    // therefore compare wording only and cannot tell an untouched text from one rebuilt
    // identically.
    const CommaPlacementResult r = placeCommas(text, sentenceStart);
    return r.text ? *r.text : text;
}

void expectAll(std::initializer_list<Case> cases, bool sentenceStart = true)
{
    for (const auto& c : cases)
        EXPECT_EQ(commas(c.input, sentenceStart), c.expected) << "input: " << c.input;
}

} // namespace

TEST(CommaPlacement, RemovesHesitations)
{
    // Hesitations match as whole words, so хмурый survives. One set between commas takes one comma
    // with it, and a lone "Хм." goes together with its full stop. What follows then decides the
    // join: "Потом ушёл домой." has three words and stays a sentence, "Ушёл сразу." has two and is
    // attached.
    expectAll({
        {"Я э думаю", "Я думаю"},
        {"Я, э, думаю", "Я, думаю"},
        {"Э, я думаю", "я думаю"},
        {"Я думаю э-э-э.", "Я думаю."},
        {"хммм ну ладно", "ну ладно"},
        {"Он пришёл. Хм. Потом ушёл домой.", "Он пришёл. Потом ушёл домой."},
        // The short sentence left behind is glued on with a single space.
        {"Он пришёл. Хм. Ушёл сразу.", "Он пришёл ушёл сразу."},
        {"хмурый день настал", "хмурый день настал"},
        {"ээ вот так", "ээ вот так"},
    });
}

TEST(CommaPlacement, PutsCommasBeforeClauses)
{
    // The pair "потому что" counts as one conjunction: it gets no comma in front and loses one
    // written inside it. A repeated и gets its comma before the second, and который gets one only
    // when no preposition stands before it.
    expectAll({
        {"Я думаю что ты прав", "Я думаю, что ты прав"},
        {"Я знаю, что ты прав", "Я знаю, что ты прав"},
        {"Я пришёл потому что устал", "Я пришёл потому что устал"},
        {"Я пришёл потому, что устал", "Я пришёл потому что устал"},
        {"Я думаю, Что ты прав", "Я думаю, что ты прав"},
        {"и яблоки и груши", "и яблоки, и груши"},
        {"дом который я купил", "дом, который я купил"},
        {"дом в котором я живу", "дом в котором я живу"},
        {"Он устал но пошёл", "Он устал, но пошёл"},
    });
}

TEST(CommaPlacement, RejoinsBrokenSentences)
{
    // A full stop goes when the next sentence opens with a conjunction, when the sentence before
    // ends in a preposition, or when a single word trails behind. "Но" brings a comma and "И" does
    // not. Two one-word sentences such as "Да. Нет." stay apart, and so does a sentence that opens
    // with a number.
    expectAll({
        {"Я устал. Но я пошёл.", "Я устал, но я пошёл."},
        {"Я устал. И я пошёл.", "Я устал и я пошёл."},
        {"Я пошёл в. Большой новый магазин.", "Я пошёл в большой новый магазин."},
        {"Я пошёл в. Магазин.", "Я пошёл в магазин."},
        {"Я пришёл домой. Поздно.", "Я пришёл домой поздно."},
        {"Да. Нет.", "Да. Нет."},
        {"Я купил сахар. 2.5 кг.", "Я купил сахар. 2.5 кг."},
    });
}

// Questions, exclamations and the full stops before them are meant; so are marks inside tokens.
TEST(CommaPlacement, KeepsQuestionsExclamationsAndInnerDots)
{
    // "Я устал. Но ты пошёл?" has the shape that is joined in the test above, and only the closing
    // question mark protects it. In "google.com. Сейчас." the outer stop goes while the one inside
    // the name stays.
    expectAll({
        {"Ты придёшь завтра? Да, конечно.", "Ты придёшь завтра? Да, конечно."},
        {"Привет. Как дела? Я хорошо.", "Привет. Как дела? Я хорошо."},
        {"Ура! Мы победили.", "Ура! Мы победили."},
        {"Я устал. Но ты пошёл?", "Я устал. Но ты пошёл?"},
        {"Я пошёл в. Магазин!", "Я пошёл в. Магазин!"},
        {"зайди на google.com. Сейчас.", "зайди на google.com сейчас."},
        {"купи хлеб и т.д. Потом", "купи хлеб и т.д. Потом"},
        {"пиши на test@mail.ru.", "пиши на test@mail.ru."},
    });
}

// Sentence marks the user spoke stay where they are, and each opens a sentence of its own.
TEST(CommaPlacement, SpokenMarksStay)
{
    // The first three texts would lose their inner full stop without the third argument, as the
    // rejoining test shows. Commas are still added inside a sentence: the last row gains one
    // before the first что.
    const Case cases[] = {
        {"я устал. Но я пошёл.", "я устал. Но я пошёл."},
        {"я пришёл домой. Поздно.", "я пришёл домой. Поздно."},
        {"я пошёл в. Магазин.", "я пошёл в. Магазин."},
        {"иван. Как дела?", "иван. Как дела?"},
        {"я думаю что это так. Что ты скажешь", "я думаю, что это так. Что ты скажешь"},
    };
    for (const auto& c : cases) {
        const CommaPlacementResult r = placeCommas(c.input, true, true);
        EXPECT_EQ(r.text ? *r.text : c.input, c.expected) << "input: " << c.input;
    }
}

TEST(CommaPlacement, CapitalAfterComma)
{
    expectAll({
        {"Привет, Иван", "Привет, Иван"},
        // Only words that are never names are lowered after a comma.
        {"Я знаю, Иван пришёл", "Я знаю, Иван пришёл"},
        {"в Москве, Париже и Лондоне", "в Москве, Париже и Лондоне"},
        {"Я знаю, Но ты прав", "Я знаю, но ты прав"},
        {"Я знаю, МГУ", "Я знаю, МГУ"},
    });
}

TEST(CommaPlacement, FollowsThePreviousDictation)
{
    // With sentenceStart false the text continues an earlier one, so the comma что needs becomes
    // the first character of the result.
    expectAll({{"что это правда", ", что это правда"}}, false);
    expectAll({{"Что это?", "Что это?"}}, true);
}

TEST(CommaPlacement, FragmentTest)
{
    // Word count alone does not decide it: "ну да" is a fragment while "Я пришёл" and "5 яблок"
    // are not. Empty text counts as one.
    const std::pair<std::string, bool> cases[] = {
        {"привет", true},    {"в дом", true},    {"ну да", true},    {"", true},
        {"Я пришёл", false}, {"5 яблок", false}, {"э привет", true},
    };
    for (const auto& [text, fragment] : cases)
        EXPECT_EQ(placeCommas(text, true).isFragment, fragment) << text;
}
