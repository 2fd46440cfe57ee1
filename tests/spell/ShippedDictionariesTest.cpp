// The Hunspell dictionaries the build puts into bin/dictionaries: Debian's files with every
// .dic entry kept, the words counted in Debian's documentation first (most frequent first) and
// the others in Debian's order, and the count line matching the entries.
#include "SpellTestSupport.h"
#include "core/Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <unordered_map>

namespace tolvin {
namespace {

std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

void expectFrequencyOrder(const std::string& shippedDir, const std::string& name,
                          const std::string& frequencies)
{
    SCOPED_TRACE(name);
    const std::string debianDir = TOLVIN_SPELL_TEST_HUNSPELL_DIR;
    EXPECT_EQ(readLines(shippedDir + "/" + name + ".aff"),
              readLines(debianDir + "/" + name + ".aff")); // UTF-8 already: copied as it is

    std::vector<std::string> shipped = readLines(shippedDir + "/" + name + ".dic");
    std::vector<std::string> debian = readLines(debianDir + "/" + name + ".dic");
    ASSERT_FALSE(shipped.empty());
    ASSERT_FALSE(debian.empty());
    std::erase(debian, std::string());
    std::erase(shipped, std::string());
    EXPECT_EQ(std::stoul(shipped.front()), shipped.size() - 1);
    shipped.erase(shipped.begin());
    debian.erase(debian.begin());

    std::unordered_map<std::string, std::size_t> rank;
    for (const std::string& line : readLines(frequencies)) {
        const std::string word = line.substr(0, line.find('\t'));
        if (!word.empty())
            rank.emplace(word, rank.size());
    }
    ASSERT_FALSE(rank.empty());
    const auto rankOf = [&](const std::string& entry) {
        const auto it = rank.find(toLowerUtf8(entry.substr(0, entry.find('/'))));
        return it == rank.end() ? rank.size() : it->second;
    };

    // Counted words first, in frequency order; then the rest exactly in Debian's order.
    std::size_t counted = 0;
    while (counted < shipped.size() && rankOf(shipped[counted]) < rank.size())
        ++counted;
    EXPECT_GT(counted, 1000u);
    for (std::size_t i = 1; i < counted; ++i)
        ASSERT_LE(rankOf(shipped[i - 1]), rankOf(shipped[i])) << shipped[i];
    std::vector<std::string> rest;
    for (const std::string& entry : debian)
        if (rankOf(entry) == rank.size())
            rest.push_back(entry);
    EXPECT_TRUE(std::equal(shipped.begin() + static_cast<std::ptrdiff_t>(counted), shipped.end(),
                           rest.begin(), rest.end()));

    std::sort(shipped.begin(), shipped.end());
    std::sort(debian.begin(), debian.end());
    EXPECT_TRUE(shipped == debian); // nothing lost, nothing added
}

TEST(ShippedDictionariesTest, EachDicHasTheCountedWordsFirstAndEveryEntryOfDebians)
{
    TOLVIN_REQUIRE_SPELL_DICTIONARIES(dir);
    expectFrequencyOrder(dir, "ru_RU", TOLVIN_SPELL_TEST_WORDFREQ_RU);
    expectFrequencyOrder(dir, "en_US", TOLVIN_SPELL_TEST_WORDFREQ_EN);
}

} // namespace
} // namespace tolvin
