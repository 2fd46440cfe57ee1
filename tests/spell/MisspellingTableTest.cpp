// Common misspellings against the shipped dictionaries and word counts: bestSuggestion at the
// default sensitivity (distance 2) once the word index is ready. Every correction made must be
// the expected word; a word may be left alone, but most of them are corrected.
#include "SpellTestSupport.h"
#include "spell/SpellCheckEngine.h"

#include <gtest/gtest.h>

#include <iostream>

namespace tolvin {
namespace {

struct Misspelling
{
    const char* typed;
    const char* expected;
};

const Misspelling russian[] = {
    {"превет", "привет"},
    {"сдесь", "здесь"},
    {"извените", "извините"},
    {"пожалуста", "пожалуйста"},
    {"спосибо", "спасибо"},
    {"сегодя", "сегодня"},
    {"ощибка", "ошибка"},
    {"каторый", "который"},
    {"правельно", "правильно"},
    {"конешно", "конечно"},
    {"щастье", "счастье"},
    {"агенство", "агентство"},
    {"симпотичный", "симпатичный"},
    {"будующий", "будущий"},
    {"расчитать", "рассчитать"},
    {"преветствие", "приветствие"},
    {"интерестный", "интересный"},
    {"чуствовать", "чувствовать"},
    {"лесница", "лестница"},
    {"серце", "сердце"},
    {"здраствуйте", "здравствуйте"},
    {"сонце", "солнце"},
    {"празник", "праздник"},
    {"учавствовать", "участвовать"},
    {"прийдти", "прийти"},
    {"инциндент", "инцидент"},
    {"программма", "программа"},
    {"компютер", "компьютер"},
    {"граматика", "грамматика"},
    {"коментарий", "комментарий"},
    {"росийский", "российский"},
    {"вобще", "вообще"},
    {"придложение", "предложение"},
    {"деревяный", "деревянный"},
    {"пирвет", "привет"},
    {"файлл", "файл"},
    {"значене", "значение"},
    {"ипользовать", "использовать"},
    {"коммaнда", "команда"},
    {"парамтер", "параметр"},
};

const Misspelling english[] = {
    {"recieve", "receive"},
    {"teh", "the"},
    {"wrold", "world"},
    {"adress", "address"},
    {"seperate", "separate"},
    {"definately", "definitely"},
    {"occured", "occurred"},
    {"untill", "until"},
    {"wich", "which"},
    {"beleive", "believe"},
    {"goverment", "government"},
    {"enviroment", "environment"},
    {"acheive", "achieve"},
    {"accomodate", "accommodate"},
    {"begining", "beginning"},
    {"calender", "calendar"},
    {"comming", "coming"},
    {"tommorow", "tomorrow"},
    {"freind", "friend"},
    {"wierd", "weird"},
    {"becuase", "because"},
    {"knowlege", "knowledge"},
    {"neccessary", "necessary"},
    {"occassion", "occasion"},
    {"publically", "publicly"},
    {"reccomend", "recommend"},
    {"succesful", "successful"},
    {"truely", "truly"},
    {"writting", "writing"},
    {"thier", "their"},
    {"arguement", "argument"},
    {"existance", "existence"},
    {"foriegn", "foreign"},
    {"grammer", "grammar"},
    {"independant", "independent"},
    {"libary", "library"},
    {"noticable", "noticeable"},
    {"persistant", "persistent"},
    {"realy", "really"},
    {"pakage", "package"},
    {"fiel", "file"},
    {"commnad", "command"},
};

// Corrects every misspelling of the table and checks the outcome: a correction that is made is
// the expected word (a wrong one is worse than none), and at least `atLeast` of them are made.
template <std::size_t N>
void measure(SpellCheckEngine& engine, const std::string& lang, const Misspelling (&table)[N],
             std::size_t atLeast)
{
    ASSERT_TRUE(test::waitUntil([&] { return engine.isLanguageReady(lang); }, 100000));
    std::size_t right = 0;
    std::string missed;
    for (const Misspelling& m : table) {
        const SpellSuggestion s = engine.bestSuggestion(m.typed, lang, 2);
        if (s.text == m.expected)
            ++right;
        else if (s.text.empty())
            missed += std::string(" ") + m.typed;
        else
            ADD_FAILURE() << m.typed << " -> " << s.text << " (expected " << m.expected << ")";
    }
    std::cout << lang << ": " << right << " of " << N << " corrected, left alone:" << missed
              << "\n";
    EXPECT_GE(right, atLeast) << lang << " left alone:" << missed;
}

TEST(MisspellingTableTest, ShareOfCommonMisspellingsCorrectedOnTheShippedDictionaries)
{
    TOLVIN_REQUIRE_SPELL_DICTIONARIES(dir);
    SpellCheckEngine engine;
    ASSERT_TRUE(engine.loadDictionary("ru_RU", dir + "/ru_RU.aff", dir + "/ru_RU.dic"));
    ASSERT_TRUE(engine.loadDictionary("en_US", dir + "/en_US.aff", dir + "/en_US.dic"));
    testing::internal::CaptureStderr(); // the engine's one line per suggestion request
    measure(engine, "ru_RU", russian, 20);
    measure(engine, "en_US", english, 32);
    testing::internal::GetCapturedStderr();
}

} // namespace
} // namespace tolvin
