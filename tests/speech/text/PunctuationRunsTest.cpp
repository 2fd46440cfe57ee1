/*
 * Checks that runs of punctuation shrink to one mark and that lines followed by more text end in a
 * sentence mark, with the next letter capitalised. The table compares both the text and the
 * changed flag.
 */
#include "speech/text/PunctuationRuns.h"

#include <gtest/gtest.h>

#include <string>

using namespace tolvin::speech;

TEST(PunctuationRuns, CollapsesRunsAndClosesLines)
{
    // Three dots are an ellipsis and stay; four become one full stop and raise the next letter. A
    // single mark is no run, so "Да. нет" keeps its small letter. A colon before a line break
    // turns into a full stop.
    const std::pair<std::string, std::string> cases[] = {
        {"Привет,. как дела", "Привет. Как дела"},
        {"Готово,,", "Готово,"},
        // Combinations that written Russian uses stay as they are.
        {"Что?!", "Что?!"},
        {"Как?!. да", "Как. Да"},
        {"Правда?.. нет", "Правда?.. нет"},
        {"Подожди...", "Подожди..."},
        {"Ну... и что", "Ну... и что"},
        {"Ну.... и что", "Ну. И что"},
        {"Что?. да", "Что. Да"},
        {"Да. нет", "Да. нет"},
        {"итог.. 5 штук", "итог. 5 штук"},
        {"Он сказал.. «да»", "Он сказал. «да»"},
        {"Первая строка\nвторая", "Первая строка.\nВторая"},
        {"Список:\nпункт", "Список.\nПункт"},
        {"Строка.\nдальше", "Строка.\nДальше"},
        {"Строка  \t\n\nещё", "Строка.\n\nЕщё"},
        {"\nпривет", "\nПривет"},
        {"Строка\r\nдальше", "Строка\r\nДальше"},
        {"Ну…\nда", "Ну…\nДа"},
        {"Итак.. école", "Итак. école"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        const StageResult r = collapsePunctuationRuns(input);
        EXPECT_EQ(r.changed ? r.text : input, expected) << input;
        EXPECT_EQ(r.changed, input != expected) << input;
    }
}
