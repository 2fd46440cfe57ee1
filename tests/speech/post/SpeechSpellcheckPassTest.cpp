#include "speech/post/SpeechSpellcheckPass.h"

#include "FakeSpellChecker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tolvin::speech {
namespace {

class SpeechSpellcheckPassTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        checker = std::make_shared<test::FakeSpellChecker>();
        checker->english = {"hello", "network", "notebook", "note", "book", "open"};
        checker->suggestions["netwrk"] = {"Net work", "network", "networks"};
        checker->suggestions["londn"] = {"London", "Lon don"};
        checker->suggestions["pyhton"] = {"python", "Python"};
        checker->suggestions["webpack"] = {"wetback", "web pack"};
        checker->suggestions["javascript"] = {"java-script"};
        checker->suggestions["yandex"] = {"spandex"};
        checker->suggestions["ezample"] = {"example"};
        SpeechSpellcheckOptions options;
        options.minLen = 4;
        pass.setOptions(options);
        pass.setInjectedChecker(checker);
    }

    std::shared_ptr<test::FakeSpellChecker> checker;
    SpeechSpellcheckPass pass;
};

TEST_F(SpeechSpellcheckPassTest, WordsAreCorrectedAndCasedByTheirPlace)
{
    struct Case
    {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"  ", "  "},
        {"cat NASA I", "cat NASA I"},   // too short, all caps
        {"hello there", "hello there"}, // never capitalised when correct
        {"скажи hello миру", "скажи hello миру"},
        {"мой zorgly текст", "мой zorgly текст"},         // unknown, nothing close
        {"конец. zorgly начало", "конец. Zorgly начало"}, // ...and capitalised after "."
        {"я люблю londn", "я люблю London"},              // a correction with capitals
        {"pyhton рулит", "Python рулит"},                 // sentence start capitalises
        {"открой netwrk", "открой network"},              // "Net work" has a space
        {"мой абвгд 12345 abcмикс", "мой абвгд 12345 abcмикс"},
        // Words the recognizer wrote with capitals stay as given; a sentence's own capital
        // does not count.
        {"скажи Hello миру", "скажи Hello миру"},
        {"мой Zorgly и Pyhton текст", "мой Zorgly и Pyhton текст"},
        {"Pyhton рулит", "Python рулит"},
        // No correction splits a word; two correct words written as one are kept.
        {"собери webpack", "собери webpack"},
        {"код на javascript", "код на javascript"},
        // A correction that changes the first letter is one edit away at most.
        {"ищи в yandex", "ищи в yandex"},
        {"a good ezample", "a good example"},
    };
    for (const auto& c : cases) {
        SpeechSpellcheckPass fresh; // the word cache would carry answers between the cases
        fresh.setOptions(pass.options());
        fresh.setInjectedChecker(checker);
        EXPECT_EQ(fresh.run(c.text), c.expected) << c.text;
    }
}

TEST_F(SpeechSpellcheckPassTest, SplitWordsAreJoinedOnlyWhenThatFixesRecognition)
{
    // "note book": both halves and the joined form are correct, nothing changes.
    EXPECT_EQ(pass.run("мой note book тут"), "мой note book тут");
    EXPECT_EQ(pass.run("open gith b"), "open gith b"); // "b" is too short to be a half
    // Two unknown halves whose joined form has a close correction are joined.
    checker->suggestions["githhubb"] = {"GitHub"};
    EXPECT_EQ(pass.run("зайди на gith hubb"), "зайди на GitHub");
    // A line break between the halves keeps them apart.
    EXPECT_EQ(pass.run("зайди на gith\nhubb"), "зайди на gith\nhubb");
}

TEST_F(SpeechSpellcheckPassTest, EachWordGoesToTheCheckerOnceWhileCached)
{
    pass.run("hello, hello. Hello");
    EXPECT_EQ(checker->checks.load(), 1);
    SpeechSpellcheckOptions uncached;
    uncached.minLen = 4;
    uncached.cacheLimit = 0;
    pass.setOptions(uncached);
    checker->checks = 0;
    pass.run("hello, hello. Hello");
    EXPECT_EQ(checker->checks.load(), 3);
}

TEST_F(SpeechSpellcheckPassTest, WithoutAnyCheckerTheTextStays)
{
    SpeechSpellcheckOptions options;
    options.affPath = "/nonexistent/en_US.aff";
    options.dicPath = "/nonexistent/en_US.dic";
    pass.setOptions(options);
    pass.setInjectedChecker(nullptr);
    EXPECT_EQ(pass.run("Hello pyhton"), "Hello pyhton");
}

TEST_F(SpeechSpellcheckPassTest, CheckerErrorsPropagateAndLeaveThePassUsable)
{
    checker->throwOnCheck = true;
    EXPECT_THROW(pass.run("hello world"), std::runtime_error);
    checker->throwOnCheck = false;
    EXPECT_EQ(pass.run("Hello world"), "Hello world");
}

} // namespace
} // namespace tolvin::speech
