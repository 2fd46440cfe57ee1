/*
 * Checks that Cyrillic spellings of technical terms are replaced by their Latin names, and that
 * the set of terms can change while in use. scheduleUpdate hands a word list to a background
 * build, which publishes a new snapshot with a higher version, so tests wait for a version before
 * they read results. Holding the fake checker freezes a build midway. Removal of words and the
 * cache file are tested through static functions on snapshots filled by hand.
 */
#include "speech/post/TransliterationMapper.h"
#include "speech/post/TransliterationVariants.h"

#include "FakeSpellChecker.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace tolvin::speech {
namespace {

using namespace std::chrono_literals;

// Polls every 5 ms on the calling thread. The long limit matters only on failure, when the result
// is false; a condition that holds returns at once.
template <typename Predicate> bool waitFor(Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Versions count published builds, not calls to scheduleUpdate, since lists that arrive during a
// build replace one another.
bool waitForVersion(const TransliterationMapper& mapper, std::uint64_t version)
{
    return waitFor([&] { return mapper.currentSnapshot()->version >= version; });
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // The temporary stream is closed at the end of this statement, so the bytes can be read back
    // as soon as the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(TransliterationMapperTest, BuiltinTermsReplaceWholeCyrillicTokens)
{
    // Nothing is scheduled here, so the built-in terms have to work without any build.
    TransliterationMapper mapper;
    struct Case
    {
        const char* text;
        // nullopt means that no token was replaced, which also covers empty text.
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"залей на гитхаб", "залей на GitHub"},
        {"залей на гитхап", "залей на GitHub"},
        {"гитхаб-проект готов", "GitHub-проект готов"},
        {"Реакт и РЕАКТ и реакт", "React и React и React"},
        {"на гитхабе и в джаваскрипте", "на GitHub и в JavaScript"}, // inflected forms
        {"докер чистит редис", std::nullopt},                        // Russian words are no keys
        {"кубернётис", "Kubernetes"},                                // ё matches its е key
        {"GitHub уже латиницей", std::nullopt}, // Latin tokens are never looked up
        {"обычный русский текст", std::nullopt},
        {"гитхабовский", std::nullopt}, // whole tokens only
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mapper.apply(c.text), c.expected) << c.text;
}

TEST(TransliterationMapperTest, ScheduledWordsAreRegisteredWithTheirScheduledCase)
{
    TransliterationMapper mapper;
    // The two spellings are one word, registered as "zig"; the first spelling, "Zig", is what gets
    // written into texts.
    mapper.scheduleUpdate({"Zig", "zig"});
    ASSERT_TRUE(waitForVersion(mapper, 1));
    const auto snapshot = mapper.currentSnapshot();
    EXPECT_EQ(snapshot->words, (std::unordered_set<std::string>{"zig"}));
    EXPECT_EQ(mapper.apply("пишу на зиг"), std::optional<std::string>("пишу на Zig"));
    EXPECT_EQ(mapper.apply("Гитхаб"), std::optional<std::string>("GitHub"));

    // After a new checker only the built-in terms are left until the next schedule.
    mapper.setSpellChecker(std::make_shared<test::FakeSpellChecker>());
    // Version 0 is the state before any build. Because the count restarts, waiting for version 1
    // below really waits for the new build.
    EXPECT_EQ(mapper.currentSnapshot()->version, 0u);
    EXPECT_EQ(mapper.apply("зиг"), std::nullopt);
    mapper.scheduleUpdate({"Zig"});
    ASSERT_TRUE(waitForVersion(mapper, 1));
    EXPECT_EQ(mapper.apply("зиг"), std::optional<std::string>("Zig"));
}

// Words scheduled while a build runs: the newest list wins, also a list equal to the one
// published before the running build started (it used to be dropped as "unchanged").
TEST(TransliterationMapperTest, ListsScheduledDuringABuildAreNotLost)
{
    TransliterationMapper mapper;
    auto checker = std::make_shared<test::FakeSpellChecker>();
    // Set before the mapper gets the checker, so the first build cannot slip past the pause point.
    checker->holdBackground = true;
    mapper.setSpellChecker(checker);

    mapper.scheduleUpdate({"Zig"});
    // Once the checker has been asked, the build of "Zig" is running and held, so the next list
    // arrives in the middle of it.
    ASSERT_TRUE(waitFor([&] { return checker->pauseQueries.load() > 0; }));
    mapper.scheduleUpdate({}); // unregister everything again while "Zig" is being built
    checker->holdBackground = false;
    // Version 1 is the build with "Zig", version 2 the empty list that was waiting behind it.
    ASSERT_TRUE(waitForVersion(mapper, 2));
    EXPECT_TRUE(mapper.currentSnapshot()->words.empty());
    EXPECT_EQ(mapper.apply("зиг"), std::nullopt);

    checker->holdBackground = true;
    // Back to zero, so that the wait below sees a query of the new build and not one left from the
    // first.
    checker->pauseQueries = 0;
    mapper.scheduleUpdate({"Zig"});
    ASSERT_TRUE(waitFor([&] { return checker->pauseQueries.load() > 0; }));
    mapper.scheduleUpdate({"Deno"});
    mapper.scheduleUpdate({"Zig", "Deno"}); // replaces the pending list
    checker->holdBackground = false;
    // Version 3 is "Zig" alone and version 4 the last list. "Deno" alone was replaced while
    // waiting and gets no build.
    ASSERT_TRUE(waitForVersion(mapper, 4));
    EXPECT_EQ(mapper.currentSnapshot()->words, (std::unordered_set<std::string>{"zig", "deno"}));
    EXPECT_EQ(mapper.apply("зиг и дено"), std::optional<std::string>("Zig и Deno"));
}

TEST(TransliterationMapperTest, UnregisteringLeavesKeysThatAnotherWordTookOver)
{
    // "alpha" and "beta" both claim the key "бета", but the lookup gives it to Beta. Removing a
    // word may drop only the keys that still lead to that word.
    DictionarySnapshot snapshot;
    snapshot.words = {"alpha", "beta"};
    snapshot.keysByWord["alpha"] = {"альфа", "бета"};
    snapshot.keysByWord["beta"] = {"бета"};
    snapshot.lookup = {{"альфа", "Alpha"}, {"бета", "Beta"}, {"докер", "Docker"}};
    // "альфа" leads to "Alpha", which matches "alpha" without regard to case, so it goes; "бета"
    // leads to another word and stays.
    TransliterationMapper::unregisterWord(snapshot, "alpha");
    EXPECT_EQ(snapshot.lookup.count("альфа"), 0u);
    EXPECT_EQ(snapshot.lookup.at("бета"), "Beta");
    EXPECT_EQ(snapshot.words, (std::unordered_set<std::string>{"beta"}));

    // A registered word that had taken a built-in key takes it away with it.
    snapshot.keysByWord["docker"] = {"докер"};
    snapshot.words.insert("docker");
    snapshot.lookup["докер"] = "docker";
    TransliterationMapper::unregisterWord(snapshot, "docker");
    EXPECT_EQ(snapshot.lookup.count("докер"), 0u);
}

TEST(TransliterationMapperTest, CacheFileRoundTrip)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("terms.json")).toStdString();
    DictionarySnapshot snapshot;
    // loadCache adds the built-in terms itself, so the snapshot starts with them to resemble one
    // in real use.
    seedBuiltinTerms(snapshot.lookup);
    snapshot.version = 7;
    snapshot.words = {"zig", "empty"};
    snapshot.keysByWord["zig"] = {"зиг", "зик"};
    snapshot.keysByWord["empty"] = {};
    snapshot.lookup["зиг"] = "Zig";
    snapshot.lookup["зик"] = "Zig";
    ASSERT_TRUE(TransliterationMapper::saveCache(path, snapshot));
    const std::string text = readFile(path);
    EXPECT_EQ(text.find(' '), std::string::npos);
    // rfind with position 0 matches only at the start, so this fixes the order of the leading
    // fields and the compact form.
    EXPECT_EQ(text.rfind("{\"rulesVersion\":1,\"snapshotVersion\":7,\"words\":{", 0), 0u) << text;

    const auto loaded = TransliterationMapper::loadCache(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->version, 7u);
    EXPECT_EQ(loaded->words, (std::unordered_set<std::string>{"zig"})); // keyless word skipped
    EXPECT_EQ(loaded->keysByWord.at("zig"), snapshot.keysByWord.at("zig"));
    EXPECT_EQ(loaded->lookup.at("зиг"), "zig"); // the file keeps the lower-cased form only
    // The built-in terms plus "зиг" and "зик"; this number has to follow any change to the
    // built-in table.
    EXPECT_EQ(loaded->lookup.size(), 64u);

    // An empty path and a missing file both give null, the same answer as a damaged file.
    EXPECT_EQ(TransliterationMapper::loadCache(""), nullptr);
    EXPECT_EQ(TransliterationMapper::loadCache(path + ".missing"), nullptr);
}

TEST(TransliterationMapperTest, DamagedOrHostileCacheFilesAreRefused)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("terms.json")).toStdString();
    // Brackets nested 100000 deep: loading has to come back with a refusal and not run out of
    // stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const char* const refused[] = {
        "{\"rulesVersion\":1,\"words\":{\"zig\":[\"зи", // truncated
        "[1,2,3]",
        "{\"rulesVersion\":\"1\",\"words\":{}}",
        "{\"rulesVersion\":2,\"words\":{}}",
        "{\"words\":{}}",
        "{\"rulesVersion\":1,\"words\":[]}",
        "{\"rulesVersion\":1,\"snapshotVersion\":\"x\",\"words\":{}}",
        "\xFF\xFE\x00garbage",
        "",
    };
    for (const char* bytes : refused) {
        writeFile(path, bytes);
        EXPECT_EQ(TransliterationMapper::loadCache(path), nullptr) << bytes;
    }
    writeFile(path, deep);
    EXPECT_EQ(TransliterationMapper::loadCache(path), nullptr);

    // Elements of the wrong type are ignored, the rest is used.
    writeFile(path, "{\"rulesVersion\":1,\"words\":{\"a\":[1,{\"x\":2}],\"b\":\"str\","
                    "\"c\":[\"си\",null,\"ци\"]}}");
    // "a" has no string among its elements and so ends up without keys, "b" is no array, and "c"
    // keeps "си" and "ци" around the null.
    const auto loaded = TransliterationMapper::loadCache(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->words, (std::unordered_set<std::string>{"c"}));
    EXPECT_EQ(loaded->lookup.at("ци"), "c");
}

TEST(TransliterationMapperTest, ABrokenCacheIsRebuiltByTheNextJob)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("terms.json")).toStdString();
    writeFile(path, "{\"rulesVersion\":1,\"words\":{\"zig\":[\"зи");
    {
        // The block destroys the mapper before the file is read. Reaching version 1 shows that the
        // snapshot was published, not that the file has been written.
        TransliterationMapper mapper;
        mapper.setCachePath(path);
        mapper.scheduleUpdate({"Zig"});
        ASSERT_TRUE(waitForVersion(mapper, 1));
        EXPECT_EQ(mapper.apply("зиг"), std::optional<std::string>("Zig"));
    }
    const auto rebuilt = TransliterationMapper::loadCache(path);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->words, (std::unordered_set<std::string>{"zig"}));

    // A new mapper starts its first build from the file.
    TransliterationMapper mapper;
    // The path has to be set before the first schedule, because the first build is the one that
    // starts from the file.
    mapper.setCachePath(path);
    mapper.scheduleUpdate({"Zig", "Deno"});
    // The file carries version 1 from the first mapper, so the build on top of it publishes
    // version 2.
    ASSERT_TRUE(waitForVersion(mapper, 2));
    EXPECT_EQ(mapper.currentSnapshot()->words, (std::unordered_set<std::string>{"zig", "deno"}));
    // Lower case, unlike in the first mapper: "zig" came from the file already registered, and
    // scheduling "Zig" again does not bring its capital back.
    EXPECT_EQ(mapper.apply("зиг"), std::optional<std::string>("zig"));
}

} // namespace
} // namespace tolvin::speech
