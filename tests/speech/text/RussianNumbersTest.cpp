/*
 * Checks that spoken Russian numbers become digits: amounts, times, ordinals, dates, sums,
 * fractions, currency and compound adjectives. The fixture holds the ending trie and passes it
 * with the text and a NumberFormat to normalizeNumbersAndDates. Many rows come in near pairs,
 * where one neighbouring word decides between digits and words. Two helpers, digit grouping and
 * ordinal suffixes, are tested on their own at the end.
 */
#include "speech/text/RussianNumbers.h"

#include <gtest/gtest.h>

#include <string>

using namespace tolvin::speech;

namespace {

struct Case
{
    std::string input;
    std::string expected;
};

class RussianNumbers : public ::testing::Test
{
protected:
    std::string convert(const std::string& text, const NumberFormat& format = {}) const
    {
        const StageResult r = normalizeNumbersAndDates(m_endings, text, format);
        // Fails only when the stage reports a change but returns the same text.
        EXPECT_EQ(r.changed, r.changed && r.text != text) << text;
        return r.changed ? r.text : text;
    }

    void expectAll(std::initializer_list<Case> cases, const NumberFormat& format = {}) const
    {
        for (const auto& c : cases)
            EXPECT_EQ(convert(c.input, format), c.expected) << "input: " << c.input;
    }

    // gtest creates a new fixture object for each test, so the trie is built once per test and
    // shared by its rows.
    const EndingTrie m_endings = russianEndingTrie();
};

} // namespace

TEST_F(RussianNumbers, CardinalsAndSmallNumbers)
{
    // A small number alone stays a word, but a unit after it brings digits: "пять" against "5
    // метров". A hundred cannot continue twenty, so "двадцать сто" is read as two numbers, 20 and
    // 100.
    expectAll({
        {"двадцать пять", "25"},
        {"сто двадцать три яблока", "123 яблока"},
        {"пять", "пять"},
        {"пять метров", "5 метров"},
        {"ноль", "0"},
        {"одиннадцать", "11"},
        {"Двадцать Пять", "25"},
        {"двадцать сто", "20 100"},
        {"две тысячи", "2 000"},
        {"сто тысяч", "100 000"},
        {"три миллиона двести тысяч", "3 200 000"},
        {"five twenty", "five twenty"},
        {"", ""},
    });
    NumberFormat plain;
    plain.groupThousands = false;
    expectAll({{"две тысячи", "2000"}}, plain);
}

TEST_F(RussianNumbers, TimesOfDay)
{
    // Minutes below ten need a spoken ноль: "девять ноль пять" is 9:05, while "десять пять" stays
    // in words. In "двадцать пять тридцать" the hour would be 25, so two plain numbers come out.
    expectAll({
        {"в пятнадцать тридцать", "в 15:30"},
        {"в десять тридцать", "в 10:30"},
        {"в девять ноль пять", "в 9:05"},
        {"в двадцать три сорок пять", "в 23:45"},
        {"ноль десять", "0:10"},
        // not a time: hours past 23, minutes past 59 or below 10, an amount after the minutes
        {"двадцать пять тридцать", "25 30"},
        {"десять семьдесят", "десять 70"},
        {"десять пять", "десять пять"},
        {"десять двадцать минут", "десять 20 минут"},
        {"десять двадцать рублей", "десять 20 ₽"},
        {"девять ноль", "девять 0"},
    });
}

TEST_F(RussianNumbers, OrdinalsOfThreeInEveryGender)
{
    // The month takes the suffix away: 23 февраля, but 23-я глава. An ordinal of one small word is
    // left as it is.
    expectAll({
        {"двадцать третья глава", "23-я глава"},
        {"двадцать третье февраля", "23 февраля"},
        {"двадцать третью страницу", "23-ю страницу"},
        {"третья глава", "третья глава"},
    });
}

TEST_F(RussianNumbers, OrdinalsTakeTheirCaseEnding)
{
    // The suffix follows the spoken case: второго gives -го and первом gives -м. "тысячный"
    // becomes digits although it is a single word, unlike "первый".
    expectAll({
        {"двадцать первый", "21-й"},
        {"первый", "первый"},
        {"в двадцать первом веке", "в 21-м веке"},
        {"сто второго", "102-го"},
        {"две тысячи двадцать пятый", "2025-й"},
        {"тысячный раз", "1000-й раз"},
    });
}

TEST_F(RussianNumbers, DatesAndYearsAreNeverGrouped)
{
    // The same two thousand is a year in some rows and an amount in the last, where only the
    // amount gets the group gap. After a day and month the year has no suffix if года follows, and
    // takes -го if it does not.
    expectAll({
        {"первого мая", "1 мая"},
        {"тридцать первого декабря две тысячи двадцать четвертого года", "31 декабря 2024 года"},
        {"тысяча девятьсот восемьдесят пятый год", "1985-й год"},
        {"в две тысячи двадцать четвертом году", "в 2024-м году"},
        {"в две тысячи двадцатом", "в 2020-м"},
        {"первого мая две тысячи двадцать пятого", "1 мая 2025-го"},
        {"две тысячи рублей за год", "2 000 ₽ за год"},
    });
}

TEST_F(RussianNumbers, SignsBetweenAndBeforeNumbers)
{
    // Between numbers a sign has spaces around it, and even small numbers turn into digits: 2 + 2.
    // A minus with no number before it sits tight against its number. It is U+2212, not the ASCII
    // hyphen.
    expectAll({
        {"минус пять", "−5"},
        {"плюс пять", "плюс пять"},
        {"плюс двадцать", "20"},
        {"двадцать плюс двадцать", "20 + 20"},
        {"два плюс два", "2 + 2"},
        {"пять плюс двадцать равно двадцать пять", "5 + 20 равно 25"},
        {"15 плюс пять", "15 + 5"},
        {"двадцать минус пять", "20 − 5"},
        {"температура минус пять", "температура −5"},
    });
}

TEST_F(RussianNumbers, DecimalsAndFractions)
{
    // Tenths and hundredths become decimals, padded where needed: five hundredths is 0,05 and 25
    // tenths is 2,5. Other fractions use a single glyph where the table shows one, else a slash as
    // in 2/7.
    expectAll({
        {"три целых пять десятых", "3,5"},
        {"пять сотых", "0,05"},
        {"три точка четырнадцать", "3.14"},
        {"две трети", "⅔"},
        {"одна вторая", "½"},
        {"две целых одна вторая", "2½"},
        {"половина", "половина"},
        {"треть", "треть"},
        {"две седьмых", "2/7"},
        {"двадцать пять десятых", "2,5"},
        {"два первых", "два первых"},
    });
    NumberFormat dot;
    dot.decimalSeparator = ".";
    // The configured separator applies to the целых form only. A separator the user names wins, so
    // a spoken запятая stays a comma even in this format.
    expectAll({{"три целых пять десятых", "3.5"}, {"три запятая четырнадцать", "3,14"}}, dot);
}

TEST_F(RussianNumbers, CurrencyAndPercent)
{
    // The rouble and percent signs follow the number, the dollar and euro signs precede it, and a
    // minus goes before the currency sign.
    expectAll({
        {"пять процентов", "5%"},
        {"двадцать пять рублей", "25 ₽"},
        {"сто долларов", "$100"},
        {"десять евро", "€10"},
        {"минус пять долларов", "−$5"},
        {"две тысячи рублей", "2 000 ₽"},
    });
}

TEST_F(RussianNumbers, CompoundAdjectives)
{
    // Number and adjective share one word here: пятидесяти and миллион multiply to 50 × 1000000,
    // written without group gaps. Without a number in front, as in "процентный", the word is left
    // alone.
    expectAll({
        {"пятипроцентный", "5%-й"},
        {"стопроцентного", "100%-го"},
        {"трехтысячный", "3000-й"},
        {"пятидесятимиллионной", "50000000-й"},
        {"процентный", "процентный"},
        {"красного", "красного"},
    });
}

TEST(RussianNumberHelpers, GroupDigitsAndOrdinalSuffix)
{
    // Groups are counted from the right, so seven digits split as 1, 234, 567.
    EXPECT_EQ(groupDigits(1234567, " "), "1 234 567");
    EXPECT_EQ(groupDigits(123, " "), "123");
    EXPECT_EQ(groupDigits(1000, "."), "1.000");
    // In these rows the suffix has two letters when a consonant stands before the last letter, as
    // in первого, and one otherwise, as in второе or третья. It keeps the case of the word.
    const std::pair<std::string, std::string> suffixes[] = {
        {"первый", "й"},   {"первого", "го"}, {"пятом", "м"},  {"второе", "е"}, {"третьему", "му"},
        {"ПЕРВОГО", "ГО"}, {"й", "й"},        {"третья", "я"}, {"третье", "е"}, {"третьей", "й"},
    };
    for (const auto& [word, suffix] : suffixes)
        EXPECT_EQ(ordinalSuffix(word), suffix) << word;
}
