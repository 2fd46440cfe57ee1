/*
 * Checks how a Latin-script word becomes Cyrillic spellings and how those spellings lead back to a
 * known term. The early tests call the generator through variantsOf and compare exact lists, order
 * included. The later ones go through transliterationKeys, which adds a cap and a spell-checker
 * filter, then fill a TermLookup from the builtin terms and search it with inflected Russian
 * forms. Expected counts depend on the rule tables, so a changed rule usually means new numbers
 * here.
 */
#include "speech/post/TransliterationVariants.h"

#include "FakeSpellChecker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tolvin::speech {
namespace {

// Lowercases the word first and starts at index 0 with an empty prefix, so one call covers the
// whole word. The set and the vector are fresh for each call; the vector carries the order the
// tests compare.
std::vector<std::string> variantsOf(const std::string& word)
{
    std::unordered_set<std::string> seen;
    std::vector<std::string> out;
    generateTransliterationVariants(toLowerAscii(word), 0, std::string(), seen, out);
    return out;
}

TEST(TransliterationVariantsTest, VariantsComeInDepthFirstOrder)
{
    // The last choice varies fastest: до and ду each run through ер, эр, ир and р, giving 2 × 4 =
    // 8 spellings.
    EXPECT_EQ(variantsOf("docker"), (std::vector<std::string>{"докер", "докэр", "докир", "докр",
                                                              "дукер", "дукэр", "дукир", "дукр"}));
    EXPECT_EQ(variantsOf("git"), (std::vector<std::string>{"гит", "гид", "гайт", "гайд", "джит",
                                                           "джид", "джайт", "джайд"}));
    const auto github = variantsOf("github");
    ASSERT_EQ(github.size(), 48u);
    // Only the first 6 of 48 are spelled out. The prefix гит stays fixed while the vowel runs
    // through у, ю, а and the final consonant through б, п, so 3 × 2 = 6.
    EXPECT_EQ(std::vector<std::string>(github.begin(), github.begin() + 6),
              (std::vector<std::string>{"гитуб", "гитуп", "гитюб", "гитюп", "гитаб", "гитап"}));
    // The generator does not yield this spelling from the Latin word, yet the seeded lookup still
    // resolves гитхабе in the inflection test below.
    EXPECT_EQ(std::count(github.begin(), github.end(), "гитхаб"), 0);
}

TEST(TransliterationVariantsTest, WordEndRulesAndSkippedCharacters)
{
    EXPECT_EQ(variantsOf("key"), (std::vector<std::string>{"кэй", "кей", "ки", "к"}));
    // One more than the four raw variants above, so the key count cannot be read off the variant
    // list.
    EXPECT_EQ(transliterationKeys("key", nullptr).keysBeforeFilter, 5u);
    // A lone "й" follows only a vowel or the start of the word.
    EXPECT_EQ(variantsOf("jy"),
              (std::vector<std::string>{"джай", "джи", "жай", "жи", "йай", "йи"}));
    const auto ab2c = variantsOf("ab2c");
    // The digit leaves no trace in the spellings, but it still matters: ab2c gives 12 variants and
    // abc gives 24.
    ASSERT_EQ(ab2c.size(), 12u);
    EXPECT_EQ(ab2c.front(), "абк");
    EXPECT_EQ(ab2c.back(), "эбг");
    EXPECT_EQ(variantsOf("abc").size(), 24u);
    // Input without letters gives an empty list, not a list holding one empty string.
    EXPECT_TRUE(variantsOf("").empty());
    EXPECT_TRUE(variantsOf("123").empty());
    EXPECT_TRUE(transliterationKeys("123", nullptr).keys.empty());
}

TEST(TransliterationVariantsTest, NormalisationCollapsesAndRejects)
{
    // A doubled letter collapses to one. A spelling that breaks a rule comes back as nullopt, as
    // does the empty string.
    EXPECT_EQ(normalizeVariant("буук"), std::optional<std::string>("бук"));
    EXPECT_EQ(normalizeVariant("бй"), std::nullopt); // "й" after a consonant
    EXPECT_EQ(normalizeVariant("цк"), std::nullopt); // "ц" before a consonant
    EXPECT_EQ(normalizeVariant("ца"), std::optional<std::string>("ца"));
    EXPECT_EQ(normalizeVariant(""), std::nullopt);
    // The replacement works on whole code points: both bytes of д go, not just the last one.
    EXPECT_EQ(replaceLastCodePoint("гид", U'т'), "гит");
    EXPECT_EQ(replaceLastCodePoint("ги\xD0", U'т'), "ги\xD0"); // cut sequence: unchanged
}

TEST(TransliterationVariantsTest, KeysAreCaseBlindCappedAndFiltered)
{
    // Sorted before comparing, so the test asks for the same keys and makes no demand on their
    // order.
    auto upper = transliterationKeys("Docker", nullptr).keys;
    auto lower = transliterationKeys("docker", nullptr).keys;
    std::sort(upper.begin(), upper.end());
    std::sort(lower.begin(), lower.end());
    EXPECT_EQ(upper, lower);

    const auto many = transliterationKeys("javascriptengine", nullptr);
    EXPECT_EQ(many.variantCount, kMaxTransliterationVariants);

    auto checker = std::make_shared<test::FakeSpellChecker>();
    checker->russian = {"докер", "докр"};
    const auto filtered = transliterationKeys("docker", checker);
    // keysBeforeFilter is counted before the checker removes anything, so the two words the fake
    // knows account for the whole difference.
    EXPECT_EQ(filtered.keys.size(), filtered.keysBeforeFilter - 2);
    EXPECT_EQ(std::count(filtered.keys.begin(), filtered.keys.end(), "докер"), 0);
    // An unavailable checker must not cost any keys: the same fake now filters nothing and the
    // full count returns.
    checker->available = false;
    EXPECT_EQ(transliterationKeys("docker", checker).keys.size(), filtered.keysBeforeFilter);
}

// 38 terms give 68 keys; the six that are Russian words are left out.
TEST(TransliterationVariantsTest, BuiltinSeedLeavesRussianWordsOut)
{
    TermLookup lookup;
    seedBuiltinTerms(lookup);
    EXPECT_EQ(builtinTechTerms().size(), 38u);
    EXPECT_EQ(builtinTermKeys().size(), 68u);
    EXPECT_EQ(lookup.size(), 62u);
    EXPECT_EQ(lookup.at("гитхап"), "GitHub");
    EXPECT_EQ(lookup.at("редиц"), "Redis");
    EXPECT_EQ(lookup.at("пайтон"), "Python");
    // The size alone could be right with the wrong words missing, so each excluded word is looked
    // up too.
    for (const std::string& word : builtinKeysThatAreRussianWords())
        EXPECT_EQ(lookup.count(word), 0u) << word;
}

TEST(TransliterationVariantsTest, InflectedFormsFindTheirTerm)
{
    TermLookup lookup;
    seedBuiltinTerms(lookup);
    const std::pair<const char*, const char*> cases[] = {
        {"гитхабе", "GitHub"},
        {"джаваскрипте", "JavaScript"},
        {"линуксом", "Linux"},
        {"реакта", "React"},
        {"фигме", "Figma"},
        {"нодой", "Node"},
        {"кубернетесах", "Kubernetes"},
    };
    for (const auto& [form, term] : cases) {
        const std::string* found = lookupInflectedTerm(lookup, form);
        // ASSERT rather than EXPECT, because the next line dereferences the pointer. The first
        // miss ends the test and later forms are not tried.
        ASSERT_NE(found, nullptr) << form;
        EXPECT_EQ(*found, term) << form;
    }
    // Russian words and short stems find nothing.
    for (const char* form : {"хрома", "питоне", "гида", "домом", "реке"})
        EXPECT_EQ(lookupInflectedTerm(lookup, form), nullptr) << form;
}

} // namespace
} // namespace tolvin::speech
