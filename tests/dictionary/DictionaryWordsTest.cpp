/*
 * Checks the word rules with tables and single cases: which words may enter a dictionary, which
 * spellings carry distinctive capitals, and how text is trimmed, composed and lower-cased.
 */
#include "dictionary/DictionaryWords.h"

#include <gtest/gtest.h>

using namespace tolvin;

TEST(DictionaryWords, AcceptableWords)
{
    const std::string fifty(50, 'a');
    // The limit of fifty counts letters, not bytes: this word takes 100 bytes in UTF-8 and still
    // passes.
    const std::string fiftyCyrillic = [] {
        std::string s;
        for (int i = 0; i < 50; ++i)
            s += "я";
        return s;
    }();
    struct Case
    {
        std::string word;
        bool ok;
    };
    const Case cases[] = {
        {"hello", true},
        {"don't", true},
        {"rock-n-roll", true},
        {fifty, true},
        {fifty + "a", false},
        {fiftyCyrillic, true},
        {fiftyCyrillic + "я", false},
        {"", false},
        {"-abc", false},
        {"abc-", false},
        {"a--b", false},
        {"a'-b", false},
        {"'a", false},
        {"x1", false},
        {"two words", false},
        {"a.b", false},
        {"café", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isAcceptableDictionaryWord(c.word), c.ok) << c.word;
}

TEST(DictionaryWords, DistinctiveCase)
{
    struct Case
    {
        std::string word;
        bool distinctive;
    };
    // Capitals at the start of hyphenated parts are ordinary when the parts agree, as in
    // "Нью-Йорк"; "ab-Cd" is distinctive because its first part starts with a small letter.
    const Case cases[] = {
        {"NASA", true},     {"ООО", true},     {"iPhone", true},    {"McDonald", true},
        {"IT-отдел", true}, {"Москва", false}, {"Нью-Йорк", false}, {"hello", false},
        {"Hello", false},   {"A", false},      {"a-", false},       {"-Ab", false},
        {"ab-Cd", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hasDistinctiveCase(c.word), c.distinctive) << c.word;
}

TEST(DictionaryWords, TrimAndNormalize)
{
    EXPECT_EQ(trimWhitespace(" \t\r\n"), "");
    EXPECT_EQ(trimWhitespace("  Hello\r\n"), "Hello");
    // "e" followed by a combining acute accent becomes one precomposed character.
    EXPECT_EQ(trimWhitespace("cafe\xCC\x81"), "caf\xC3\xA9");
    // The outer spaces go, but the one between the words stays.
    EXPECT_EQ(normalizeDictionaryWord("  ПриВЕТ Ёж "), "привет ёж");
}
