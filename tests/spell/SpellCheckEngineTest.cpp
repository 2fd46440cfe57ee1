// SpellCheckEngine over Debian's ru_RU and en_US as the build ships them. Its diagnostics are
// its observable bookkeeping: they are read from the standard error stream.
#include "spell/SpellCheckEngine.h"
#include "SpellTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace tolvin {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;

// Runs the engine on real dictionaries and compares both its answers and the lines it writes to
// the standard error stream. Each test gets a new engine from the fixture, loads the languages it
// needs and wraps calls in logOf, whose captured text is split into lines here. The check counts
// are reached through a static method and outlast an engine, so SetUp empties them. Writing a
// stats line empties the table too, so the order of checks and flushes decides which numbers a
// later expectation sees.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // A closing newline ends the loop, so "a\n" gives one line and empty text gives none. The
    // expectations of silence rely on that.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

class SpellCheckEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = test::spellDictionaryDir();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to load
        // from an empty folder name.
        if (dir.empty())
            GTEST_FAIL() << "bin/dictionaries is missing";
        SpellCheckEngine::logStats(); // an earlier test's checks must not end up in ours
    }
    void load(const std::string& lang, const std::string& files)
    {
        ASSERT_TRUE(
            engine.loadDictionary(lang, dir + "/" + files + ".aff", dir + "/" + files + ".dic"));
    }
    // Runs `action` and returns the lines it wrote to the standard error stream.
    template <typename F> std::vector<std::string> logOf(F&& action)
    {
        // GoogleTest allows one stderr capture at a time, so an action must not call logOf itself.
        testing::internal::CaptureStderr();
        action();
        return lines(testing::internal::GetCapturedStderr());
    }

    std::string dir;
    SpellCheckEngine engine;
};

TEST_F(SpellCheckEngineTest, WorkerCountsAndThePoolLimit)
{
    load("ru_RU", "ru_RU");
    load("en_US", "en_US");
    // The files of ru_RU again, under a tag that differs only in case. It is a language of its own
    // and starts with 1 worker where ru_RU has 2.
    load("ru_ru", "ru_RU");
    EXPECT_EQ(engine.workerCount("ru_RU"), 2);
    EXPECT_EQ(engine.workerCount("en_US"), 1);
    EXPECT_EQ(engine.workerCount("ru_ru"), 1);

    // The request for 20 is cut to 8. The duration changes from run to run, so a pattern is used,
    // and MatchesRegex has to cover the whole line.
    EXPECT_THAT(
        logOf([&] { EXPECT_TRUE(engine.ensureWorkerPool("en_US", 20)); }),
        testing::ElementsAre(MatchesRegex(
            R"(\[SpellCheckEngine\] op=ensureWorkerPool lang=en_US oldWorkers=1 newWorkers=8 reason=speech duration_ms=[0-9]+)")));
    EXPECT_EQ(engine.workerCount("en_US"), 8);
    // A pool is not shrunk: 3 is below the present 8, so the call succeeds, changes nothing and
    // says why.
    EXPECT_THAT(logOf([&] { EXPECT_TRUE(engine.ensureWorkerPool("en_US", 3)); }),
                testing::ElementsAre("[SpellCheckEngine] op=ensureWorkerPool lang=en_US "
                                     "oldWorkers=8 newWorkers=8 reason=already_satisfied"));
    EXPECT_TRUE(logOf([&] {
                    EXPECT_FALSE(engine.ensureWorkerPool("en_US", 0));
                    EXPECT_FALSE(engine.ensureWorkerPool("de_DE", 2));
                }).empty());

    // Eight threads check at once on the grown pool and all get their answers.
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // Each thread misspells a word of its own, "hous" with one to eight x, so its wrong
            // word cannot be answered from another thread's check. The bool adds 1 only if both
            // answers were right.
            right += engine.isCorrect("house", "en_US") &&
                     !engine.isCorrect("hous" + std::string(i + 1, 'x'), "en_US");
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(right.load(), 8);
}

TEST_F(SpellCheckEngineTest, ChecksAndSuggestionsOnTheRealDictionaries)
{
    load("ru_RU", "ru_RU");
    load("en_US", "en_US");
    EXPECT_TRUE(engine.isCorrect("привет", "ru_RU"));
    EXPECT_FALSE(engine.isCorrect("пирвет", "ru_RU"));
    EXPECT_FALSE(engine.isCorrectDefault("teh", "en_US"));
    EXPECT_TRUE(engine.isCorrectFast("the", "en_US", SpellPriorityBackground));
    EXPECT_EQ(engine.bestSuggestion("пирвет", "ru_RU", 2).text, "привет");
    EXPECT_EQ(engine.bestSuggestion("teh", "en_US", 2).text, "the");
    EXPECT_THAT(engine.suggest("teh", "en_US"), testing::Contains("the"));

    // A language that is not loaded: neutral answers and no diagnostics.
    SpellCheckEngine::logStats();
    EXPECT_TRUE(logOf([&] {
                    EXPECT_TRUE(engine.isCorrect("zzzz", "de_DE"));
                    EXPECT_TRUE(engine.suggestFast("zzzz", "de_DE").empty());
                    EXPECT_EQ(engine.bestSuggestion("zzzz", "de_DE", 3), SpellSuggestion{});
                    EXPECT_FALSE(engine.addWord("zzzz", "de_DE"));
                    // The counts were emptied just before, so silence here shows that checks in an
                    // unloaded language are not counted.
                    engine.flushStats();
                }).empty());
}

TEST_F(SpellCheckEngineTest, VerdictsAndSuggestionsAreCached)
{
    load("en_US", "en_US");
    // The first check goes to Hunspell (counted), the repeat is answered from the caches.
    engine.isCorrect("house", "en_US");
    engine.isCorrect("house", "en_US");
    engine.isCorrect("hosue", "en_US");
    engine.isCorrect("hosue", "en_US");
    // Four checks gave n=2, the first of each word: a wrong word's verdict is cached just like a
    // right one's. Without a priority argument isCorrect is counted under ux.
    EXPECT_THAT(
        logOf([&] { engine.flushStats(); }),
        testing::ElementsAre(MatchesRegex(
            R"(\[SpellCheckEngine\] stats reason=batch_done isCorrect/en_US/ux:n=2,wait_avg_ms=[0-9]+,dur_avg_ms=[0-9]+,dur_max_ms=[0-9]+,dur_total_ms=[0-9]+)")));
    EXPECT_TRUE(logOf([&] { engine.flushStats(); }).empty());

    // addWord: the next check needs no Hunspell call; removeWord wins over the known-word
    // filter.
    EXPECT_THAT(
        logOf([&] { EXPECT_TRUE(engine.addWord("Tolvinish", "en_US")); }),
        testing::ElementsAre(MatchesRegex(
            R"(\[SpellCheckEngine\] op=addWord lang=en_US word='Tolvinish' workers=all thread=[0-9]+ wait_ms=[0-9]+ duration_ms=[0-9]+)")));
    EXPECT_TRUE(engine.isCorrect("Tolvinish", "en_US"));
    engine.removeWord("house", "en_US");
    EXPECT_FALSE(engine.isCorrect("house", "en_US"));
    // Silence means that neither check since the last flush was counted, the one on the added word
    // or the one on the removed word.
    EXPECT_TRUE(logOf([&] { engine.flushStats(); }).empty());

    // suggestFast: one op line for the first request, nothing for the cached repeat.
    std::vector<std::string> first;
    EXPECT_THAT(
        logOf([&] { first = engine.suggestFast("recieve", "en_US"); }),
        testing::ElementsAre(MatchesRegex(
            R"(\[SpellCheckEngine\] op=suggestFast lang=en_US word='recieve' worker=0 wait_ms=[0-9]+ duration_ms=[0-9]+)")));
    EXPECT_THAT(first, testing::Contains("receive"));
    EXPECT_TRUE(logOf([&] { EXPECT_EQ(engine.suggestFast("recieve", "en_US"), first); }).empty());

    EXPECT_THAT(logOf([&] {
                    engine.bulkAddToHunspellOnly({"aaa", "bbb", "ccc"}, "en_US");
                }),
                testing::ElementsAre(
                    HasSubstr("op=bulkAddToHunspellOnly lang=en_US word='3 words' workers=all")));

    // Loading the tag again starts from scratch: the removed word is a word again.
    load("en_US", "en_US");
    EXPECT_TRUE(engine.isCorrect("house", "en_US"));
}

TEST_F(SpellCheckEngineTest, EverySixtyFourthCountedCheckWritesAProgressLine)
{
    load("en_US", "en_US");
    const auto log = logOf([&] {
        // Each word is new, so no cache answers and each check is counted. The priority
        // alternates, so 64 checks make 32 ux and 32 bg. Progress lines come at 64 and 128; i =
        // 128 and 129 are left over.
        for (int i = 0; i < 130; ++i)
            engine.isCorrectFast("word" + std::to_string(i), "en_US", i % 2);
    });
    ASSERT_EQ(log.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_THAT(log[i], HasSubstr("[SpellCheckEngine] stats reason=progress "));
        // 32 in the second line as well, not 64: a progress line empties the table.
        EXPECT_THAT(log[i], HasSubstr("isCorrectFast/en_US/ux:n=32,"));
        EXPECT_THAT(log[i], HasSubstr("isCorrectFast/en_US/bg:n=32,"));
    }
    // Two checks are left in the table; the end of typing reports them.
    EXPECT_THAT(logOf([&] { engine.setTypingActive(false); }),
                testing::ElementsAre(HasSubstr("stats reason=typing_idle isCorrectFast/en_US/")));
}

TEST_F(SpellCheckEngineTest, TheTypingGateEndsByItselfAfterTheTypingWindow)
{
    load("en_US", "en_US");
    EXPECT_FALSE(engine.isTypingActive());
    engine.notifyTyping();
    EXPECT_TRUE(engine.isTypingActive());
    // While typing, background checks still run (one at a time) and get their answers.
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            engine.isCorrectFast("bg" + std::to_string(i), "en_US", SpellPriorityBackground);
            ++answered;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(answered.load(), 4);
    // No call ends the typing here, so the flag has to fall with time alone.
    EXPECT_TRUE(test::waitUntil([&] { return !engine.isTypingActive(); }, 5000));
}

TEST_F(SpellCheckEngineTest, TheIndexBecomesReadyAndUnloadReleasesEveryLanguage)
{
    load("ru_RU", "ru_RU");
    load("en_US", "en_US");
    EXPECT_TRUE(engine.hasLanguage("ru_RU"));
    // hasLanguage is true once the load call has returned, but the word index may come later, so
    // readiness is polled.
    EXPECT_TRUE(test::waitUntil([&] { return engine.isLanguageReady("en_US"); }, 100000));
    EXPECT_TRUE(test::waitUntil([&] { return engine.isLanguageReady("ru_RU"); }, 100000));
    EXPECT_FALSE(engine.isLanguageReady("de_DE"));

    const auto log = logOf([&] { engine.unloadDictionaries(); });
    ASSERT_EQ(log.size(), 2u);
    for (int i = 0; i < 2; ++i)
        EXPECT_THAT(
            log[i],
            MatchesRegex(
                R"(\[SpellCheckEngine\] op=unloadDictionaries lang=(ru_RU|en_US) word='' workers=all thread=[0-9]+ wait_ms=[0-9]+ duration_ms=[0-9]+)"));
    EXPECT_FALSE(engine.hasLanguage("ru_RU"));
    EXPECT_FALSE(engine.hasLanguage("en_US"));
}

TEST_F(SpellCheckEngineTest, MissingFilesLeaveTheLanguageWithoutAnIndex)
{
    test::FixtureFiles files;
    // path only composes a name and writes nothing, so neither file exists. The load still reports
    // success and registers the tag.
    ASSERT_TRUE(engine.loadDictionary("xx_XX", files.path("none.aff"), files.path("none.dic")));
    EXPECT_TRUE(engine.hasLanguage("xx_XX"));
    // Gives a background index build time to end; asked at once, isLanguageReady could be false
    // even for good files.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(engine.isLanguageReady("xx_XX"));
    EXPECT_EQ(engine.bestSuggestion("word", "xx_XX", 2), SpellSuggestion{});
}

} // namespace
} // namespace tolvin
