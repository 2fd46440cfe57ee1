/*
 * Checks the double-array trie from both ends: images made by DoubleArrayBuilder have to answer
 * for their keys in DoubleArray, and damaged images must not lead a search out of bounds. Keys
 * pass to the builder as sorted views, its units become bytes through toBytes, and viewOf lays a
 * DoubleArray over those bytes for searching. A search gives the key's value, which is its sorted
 * position unless values were supplied, or a negative code: kNoValue or kNoPath. Two helpers check
 * a whole image, one for its layout and one for its keys and their prefixes.
 */
#include "dictionary/DoubleArray.h"
#include "DictionaryTestSupport.h"
#include "dictionary/DoubleArrayBuilder.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

using namespace tolvin;
using namespace tolvin::doublearray;

namespace {

std::string bytesOf(std::initializer_list<unsigned> values)
{
    std::string s;
    for (unsigned v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// Callers keep the string in a variable of their own for as long as they search. Bytes beyond the
// last whole unit are not counted.
DoubleArray viewOf(const std::string& image)
{
    DoubleArray array;
    array.setArray(image.data(), image.size() / 4);
    return array;
}

// What darts-clone's open() checks before it accepts an image.
void expectAcceptedLayout(const std::vector<std::uint32_t>& units)
{
    // Has to stop the helper on failure, since the loop below indexes the first 256 units.
    ASSERT_GE(units.size(), 256u);
    EXPECT_EQ(units.size() % 256, 0u);
    EXPECT_EQ(label(units[0]), 0u);
    EXPECT_EQ(units[0] & kLeafFlag, 0u);
    EXPECT_GE(offset(units[0]), 1u);
    EXPECT_LE(offset(units[0]), 511u);
    for (std::size_t i = 1; i < 256; ++i) {
        if (label(units[i]) <= 0xFF) {
            EXPECT_LT(offset(units[i]), units.size()) << "unit " << i;
        }
    }
}

// Checks every key and every proper prefix of a key against the image, and that strings
// beyond the keys are not found.
void expectAllKeysFound(const DoubleArray& array, const std::vector<std::string>& sortedKeys,
                        const std::vector<std::int32_t>* values)
{
    const std::set<std::string> keySet(sortedKeys.begin(), sortedKeys.end());
    for (std::size_t i = 0; i < sortedKeys.size(); ++i) {
        const std::string& key = sortedKeys[i];
        const int expected = values ? (*values)[i] : static_cast<int>(i);
        ASSERT_EQ(array.exactMatchSearch(key), expected) << "key #" << i;
        ASSERT_TRUE(array.hasPrefix(key));
        // Cuts at bytes and not at letters, so the six-byte "мир" is also tried after half a
        // letter. It starts at 1 because the empty prefix counts as not found.
        for (std::size_t n = 1; n < key.size(); ++n) {
            const std::string prefix = key.substr(0, n);
            ASSERT_TRUE(array.hasPrefix(prefix));
            if (!keySet.contains(prefix)) {
                ASSERT_EQ(array.exactMatchSearch(prefix), DoubleArray::kNoValue);
            }
        }
        // One more byte leads off the end of the key. A negative result of either kind passes
        // here, unlike for the prefixes above, which must give kNoValue.
        std::string longer = key + '\x01';
        if (!keySet.contains(longer)) {
            ASSERT_LT(array.exactMatchSearch(longer), 0);
        }
    }
}

} // namespace

TEST(DoubleArray, BuiltImagesAnswerEveryKeyAndPrefix)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> keys;
        std::vector<std::int32_t> values;
    };
    // An empty value list becomes a null pointer for the builder. Bytes from 0x80 up are negative
    // in a signed char and would lead to the wrong child if they were not made unsigned;
    // 2147483647 is the largest value a 32-bit signed integer holds.
    const std::vector<Case> cases = {
        {"ascii with prefixes", {"a", "ab", "abc", "abd", "b", "hello", "help"}, {}},
        {"high bytes",
         {bytesOf({0x01}), bytesOf({0x7F, 0x80}), bytesOf({0x80}), bytesOf({0x80, 0x81}),
          bytesOf({0xC0, 0xFF}), bytesOf({0xFF}), bytesOf({0xFF, 0xFF, 0xFF})},
         {}},
        {"cyrillic", {"мир", "при", "привет", "приветствие", "ёж"}, {}},
        {"given values", {"one", "three", "two"}, {1, 3, 2147483647}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> keys = c.keys;
        // Sorts the keys but not the values, so a case with values has to list its keys in byte
        // order already.
        std::sort(keys.begin(), keys.end());
        const std::vector<std::string_view> views(keys.begin(), keys.end());
        std::string error;
        const auto units =
            DoubleArrayBuilder::build(views, c.values.empty() ? nullptr : &c.values, error);
        ASSERT_TRUE(units) << error;
        expectAcceptedLayout(*units);
        const std::string image = DoubleArrayBuilder::toBytes(*units);
        const DoubleArray array = viewOf(image);
        expectAllKeysFound(array, keys, c.values.empty() ? nullptr : &c.values);
        EXPECT_EQ(array.exactMatchSearch("zzz"), DoubleArray::kNoValue);
        EXPECT_FALSE(array.hasPrefix("zzz"));
        EXPECT_FALSE(array.hasPrefix(""));
    }
}

TEST(DoubleArray, TraverseStopsAtTheLastMatchedNode)
{
    const std::string image = DoubleArrayBuilder::toBytes(test::buildImage({"hello", "help"}));
    const DoubleArray array = viewOf(image);

    // traverse reads and updates both variables. "hel" uses three bytes and ends on a node without
    // a value; the second call reads just "lo" from there and reaches "hello", the first key in
    // order, hence 0.
    std::size_t node = 0;
    std::size_t pos = 0;
    EXPECT_EQ(array.traverse("hel", node, pos), DoubleArray::kNoValue);
    EXPECT_EQ(pos, 3u);
    // Continue from where the walk stopped.
    EXPECT_EQ(array.traverse("hello", node, pos), 0);
    EXPECT_EQ(pos, 5u);

    node = 0;
    pos = 0;
    // No key goes on with "x", so the walk keeps the last node it matched, that of "he", and pos
    // stays at 2.
    EXPECT_EQ(array.traverse("hex", node, pos), DoubleArray::kNoPath);
    EXPECT_EQ(pos, 2u);
    std::size_t again = 0;
    std::size_t againPos = 0;
    EXPECT_EQ(array.traverse("he", again, againPos), DoubleArray::kNoValue);
    EXPECT_EQ(again, node);
}

TEST(DoubleArray, EmptyKeySetGivesOneBlockThatMatchesNothing)
{
    std::string error;
    const auto units = DoubleArrayBuilder::build({}, nullptr, error);
    ASSERT_TRUE(units) << error;
    // The root comes with a full block of 256 units even when it has no children.
    EXPECT_EQ(units->size(), 256u);
    expectAcceptedLayout(*units);
    const std::string image = DoubleArrayBuilder::toBytes(*units);
    EXPECT_EQ(viewOf(image).exactMatchSearch("a"), DoubleArray::kNoValue);
}

TEST(DoubleArray, BuilderRefusesBadInputAndKeepsTheFirstOfRepeatedKeys)
{
    std::string error;
    const std::vector<std::string_view> unsorted = {"b", "a"};
    EXPECT_FALSE(DoubleArrayBuilder::build(unsorted, nullptr, error));
    const std::vector<std::string_view> empty = {""};
    EXPECT_FALSE(DoubleArrayBuilder::build(empty, nullptr, error));
    const std::string withNul("a\0b", 3);
    const std::vector<std::string_view> nul = {withNul};
    EXPECT_FALSE(DoubleArrayBuilder::build(nul, nullptr, error));
    const std::vector<std::string_view> one = {"a"};
    // Negative results stand for a failed search, so a negative value could not be told from one.
    const std::vector<std::int32_t> negative = {-1};
    EXPECT_FALSE(DoubleArrayBuilder::build(one, &negative, error));
    const std::vector<std::int32_t> tooMany = {1, 2};
    EXPECT_FALSE(DoubleArrayBuilder::build(one, &tooMany, error));

    const std::vector<std::string_view> repeated = {"a", "a", "b"};
    // The value of a dropped duplicate goes with it: "a" keeps 7, 8 disappears, and "b" still gets
    // 9.
    const std::vector<std::int32_t> values = {7, 8, 9};
    const auto units = DoubleArrayBuilder::build(repeated, &values, error);
    ASSERT_TRUE(units) << error;
    const std::string image = DoubleArrayBuilder::toBytes(*units);
    EXPECT_EQ(viewOf(image).exactMatchSearch("a"), 7);
    EXPECT_EQ(viewOf(image).exactMatchSearch("b"), 9);
}

TEST(DoubleArray, ImageIsLittleEndianUnitsWithoutHeader)
{
    // The lowest byte comes first, so 0x80000000 ends in 0x80; two units give exactly eight bytes.
    const std::vector<std::uint32_t> units = {0x04030201u, 0x80000000u};
    EXPECT_EQ(DoubleArrayBuilder::toBytes(units), bytesOf({1, 2, 3, 4, 0, 0, 0, 0x80}));
    // The first unit of a built image is the root: label 0 and its children's base.
    const std::string image = DoubleArrayBuilder::toBytes(test::buildImage({"a"}));
    const DoubleArray array = viewOf(image);
    EXPECT_EQ(array.size(), image.size() / 4);
    EXPECT_EQ(label(array.unitAt(0)), 0u);
}

// A large key set whose trie needs more than 2^21 units, so that some relative offsets only
// fit with the offset extension (multiples of 256 stored shifted).
TEST(DoubleArray, LargeImageUsesTheOffsetExtension)
{
    std::mt19937 random(12345);
    // Starts at 1 because the builder refuses keys with a NUL byte.
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<int> length(6, 12);
    std::set<std::string> keySet;
    // Counts the set and not the rounds, since a repeated key adds nothing. The parity of the size
    // switches the first byte, which splits the keys between two large subtrees.
    while (keySet.size() < 300000) {
        std::string key(1, keySet.size() % 2 ? 'a' : static_cast<char>(0xD0));
        const int n = length(random);
        for (int i = 0; i < n; ++i)
            key.push_back(static_cast<char>(byte(random)));
        keySet.insert(key);
    }
    keySet.insert("b");
    keySet.insert("bc");
    const std::vector<std::string> keys(keySet.begin(), keySet.end());
    const std::vector<std::string_view> views(keys.begin(), keys.end());
    std::string error;
    const auto units = DoubleArrayBuilder::build(views, nullptr, error);
    ASSERT_TRUE(units) << error;
    ASSERT_GT(units->size(), std::size_t{1} << 21);
    expectAcceptedLayout(*units);
    // A leaf uses its bits for the value, so the extension bit has a meaning in the other units
    // alone.
    const bool extended = std::any_of(units->begin(), units->end(), [](std::uint32_t u) {
        return !(u & kLeafFlag) && (u & kOffsetExtensionFlag);
    });
    EXPECT_TRUE(extended);

    const std::string image = DoubleArrayBuilder::toBytes(*units);
    const DoubleArray array = viewOf(image);
    for (std::size_t i = 0; i < keys.size(); ++i)
        ASSERT_EQ(array.exactMatchSearch(keys[i]), static_cast<int>(i)) << "key #" << i;
    std::size_t falseHits = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string probe(1, 'a');
        for (int j = 0; j < 8; ++j)
            probe.push_back(static_cast<char>(byte(random)));
        if (!keySet.contains(probe) && array.exactMatchSearch(probe) >= 0)
            ++falseHits;
    }
    EXPECT_EQ(falseHits, 0u);
}

// Cutting an image short never gives a wrong value: a walk that would leave the units finds
// nothing, and keys stored wholly within the remaining units are still found.
TEST(DoubleArray, TruncatedImageGivesCorrectValueOrNothing)
{
    std::vector<std::string> words;
    // The loops produce the words in byte order, so words[i] has the value i: "bcxc" is at 1 * 26
    // + 2 = 28.
    for (char a = 'a'; a <= 'z'; ++a)
        for (char b = 'a'; b <= 'z'; ++b)
            words.push_back(std::string{a, b, 'x', b});
    const auto units = test::buildImage(words);
    const std::string image = DoubleArrayBuilder::toBytes(units);
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, units.size() / 3,
                              units.size() / 2, units.size() - 1}) {
        DoubleArray array;
        array.setArray(image.data(), count);
        std::size_t found = 0;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const int value = array.exactMatchSearch(words[i]);
            ASSERT_TRUE(value == DoubleArray::kNoValue || value == static_cast<int>(i))
                << "units " << count << " word " << words[i];
            found += value >= 0;
        }
        // Two units cannot hold the path of a four-byte word. With larger counts the number found
        // is left open.
        if (count <= 2) {
            EXPECT_EQ(found, 0u);
        }
    }
}

// Random bytes as an image: lookups give arbitrary answers but never read past its end (the
// image ends right before an inaccessible page, so a stray read would crash the test).
TEST(DoubleArray, GarbageImageNeverReadsOutsideItsUnits)
{
    std::mt19937 random(777);
    const std::size_t imageBytes = 4096;
#ifdef __linux__
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds the image up to whole pages and adds one for the guard. With 4096-byte pages that is
    // 1 + 1 = 2 pages; with 16384-byte pages it is also 2, and the image then starts 12288 bytes
    // in so that it still ends at the guard.
    const std::size_t mappedBytes = ((imageBytes + page - 1) / page + 1) * page;
    void* mapping =
        mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    auto* guard = static_cast<unsigned char*>(mapping) + mappedBytes - page;
    ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
    unsigned char* bytes = guard - imageBytes;
#else
    std::vector<unsigned char> storage(imageBytes);
    unsigned char* bytes = storage.data();
#endif
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t i = 0; i < imageBytes; ++i)
        bytes[i] = static_cast<unsigned char>(byte(random));
    // Also a root that points into the image, so walks go deeper than one step.
    bytes[0] = 0;
    bytes[1] = 0x04;
    bytes[2] = 0;
    bytes[3] = 0;

    DoubleArray array;
    array.setArray(bytes, imageBytes / 4);
    for (int i = 0; i < 200000; ++i) {
        std::string key;
        const int n = 1 + i % 12;
        for (int j = 0; j < n; ++j)
            key.push_back(static_cast<char>(byte(random)));
        // A walk may also begin at one of the first 256 of the 1024 units, not just at the root.
        std::size_t node = static_cast<std::size_t>(byte(random));
        std::size_t pos = 0;
        (void)array.exactMatchSearch(key);
        (void)array.hasPrefix(key);
        (void)array.traverse(key, node, pos);
    }
#ifdef __linux__
    munmap(mapping, mappedBytes);
#endif
    SUCCEED();
}
