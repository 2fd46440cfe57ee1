// Whole dictations as the recognizer writes them, through the whole post-processor with the
// options the dictation controller sends, each the first dictation of a new processor.

#include "speech/post/TextPostProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tolvin::speech {
namespace {

// Both strings are UTF-8 and are compared exactly, so spaces, line breaks and the kind of dash all
// matter.
struct Dictation
{
    const char* spoken;
    const char* written;
};

// Neighbouring rows often show two sides of one rule. "минус десять" after a word gives the sign
// of −10, while "двадцать минус пять" has a number on both sides and becomes a spaced subtraction.
// "Hello" inside a sentence is lowered, but all-caps NASA stays. A single plain word is a fragment
// and loses its capital and full stop, so "Привет." comes out as "привет".
const Dictation kDictations[] = {
    // plain sentences and commas
    {"привет как дела", "Привет, как дела."},
    {"я думаю что это правильно", "Я думаю, что это правильно."},
    {"я приду если будет время", "Я приду, если будет время."},
    {"это дом который я купил", "Это дом, который я купил."},
    {"купи и яблоки и груши", "Купи и яблоки, и груши."},
    {"э ну давай начнем", "Ну давай начнем."},
    {"кто то звонил тебе утром", "Кто-то звонил тебе утром."},
    {"из за дождя мы остались дома", "Из-за дождя мы остались дома."},
    {"где нибудь рядом есть кафе", "Где-нибудь рядом есть кафе."},
    // numbers and dates
    {"мне нужно двадцать пять яблок", "Мне нужно 25 яблок."},
    {"встреча тридцать первого декабря", "Встреча 31 декабря."},
    {"сегодня пятнадцатое мая", "Сегодня 15 мая."},
    {"в две тысячи двадцать четвертом году", "В 2024-м году."},
    {"скидка пять процентов", "Скидка 5%."},
    {"у меня три целых пять десятых литра", "У меня 3,5 литра."},
    {"на улице минус десять градусов", "На улице −10 градусов."},
    {"двадцать минус пять", "20 − 5."},
    {"это был двадцать первый век", "Это был 21-й век."},
    {"сто тысяч пользователей", "100 000 пользователей."},
    {"пятипроцентный рост выручки", "5%-й рост выручки."},
    {"цена сто двадцать три рубля", "Цена 123 ₽."},
    // spoken commands
    {"привет запятая как дела вопросительный знак", "Привет, как дела?"},
    {"первая строка новая строка вторая строка", "Первая строка.\nВторая строка."},
    {"он сказал тире это важно", "Он сказал — это важно."},
    {"это отлично восклицательный знак", "Это отлично!"},
    {"открыть скобку пример закрыть скобку", "(пример)"},
    {"список двоеточие хлеб запятая молоко точка", "Список: хлеб, молоко."},
    {"он сказал в кавычках привет", "Он сказал «привет»."},
    {"новый абзац", "\n\n"},
    {"многоточие", "…"},
    // technical terms
    {"залей код на гитхаб", "Залей код на GitHub."},
    {"мы используем докер и кубернетес", "Мы используем Docker и Kubernetes."},
    {"открой файл в формате джейсон", "Открой файл в формате JSON."},
    {"проверь юрл и апи", "Проверь URL и API."},
    {"используй реакт и тайпскрипт", "Используй React и TypeScript."},
    {"мой любимый браузер хром", "Мой любимый браузер Chrome."},
    {"гитхаб-проект на пайтон", "GitHub-проект на Python."},
    // English words
    {"в зоопарке был elephnt", "В зоопарке был elephant."},
    {"я сказал Hello всем", "Я сказал hello всем."},
    {"NASA запустила ракету", "NASA запустила ракету."},
    {"я открыл notebook и написал код", "Я открыл notebook и написал код."},
    {"elephnt пришёл", "Elephant пришёл."},
    // fragments
    {"привет", "привет"},
    {"Привет.", "привет"},
    {"точка", ""},
};

// The rows are independent and use EXPECT, so one run reports every row that differs, labelled
// with its spoken text.
TEST(DictationTableTest, WholeDictationsComeOutWritten)
{
    // getenv returns null for an unset variable, and a std::string must not be built from null,
    // hence the empty fallback below.
    const char* bin = std::getenv("TOLVIN_TEST_BIN_DIR");
    const std::string dir = std::string(bin != nullptr ? bin : "") + "/dictionaries/";
    TextPostProcessorOptions options;
    // The rows with "elephnt" depend on this pass and on the dictionary files set below.
    options.spellcheckEnglish = true;
    options.spellcheck.affPath = dir + "en_US.aff";
    options.spellcheck.dicPath = dir + "en_US.dic";
    // With a minimum of 5, "elephnt" at 7 bytes is long enough to be checked, while "NASA" at 4 is
    // not.
    options.spellcheck.minLen = 5;
    options.spellcheck.maxDist = 2;
    for (const auto& d : kDictations) {
        // A processor remembers whether the last text ended its sentence and whether a quote is
        // still waiting for its word. Sharing one between rows would let a row change the capital
        // or the quotes of the next, and the order of the table would matter.
        TextPostProcessor processor;
        processor.setOptions(options);
        // This call replaces the whole command list, so the rows with spoken punctuation rely on
        // the defaults passed here.
        processor.setVoiceCommands(defaultVoiceCommands());
        EXPECT_EQ(processor.process(d.spoken).text, d.written) << d.spoken;
    }
}

} // namespace
} // namespace tolvin::speech
