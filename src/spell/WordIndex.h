#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The engine's own reading of Hunspell .aff/.dic files: a Bloom filter of the word forms one
// affix can produce (with the REP pairs), used to drop generated variants that cannot be words,
// and the .dic order of the first 100000 words, used as a frequency rank.
namespace tolvin {

// A file-system path from UTF-8 text: wide on Windows, so that a folder name outside the ANSI
// code page (a Cyrillic user name) opens.
std::filesystem::path pathFromUtf8(std::string_view utf8);
// The path argument Hunspell takes for a UTF-8 path. Its Windows build reads a narrow path in
// the ANSI code page unless it carries the long-path prefix "\\?\", with which it converts the
// UTF-8 text to a wide path itself; the prefix wants an absolute path with backslashes.
std::string hunspellPathArgument(std::string_view utf8, bool windows);
// Whether the file can be opened for reading.
bool isReadableFile(std::string_view utf8);

std::uint64_t murmurHash64A(const void* key, std::size_t length, std::uint64_t seed);

// A Bloom filter over byte strings at 0.1 % false positives. Bits are set and read atomically,
// so words can be added while other threads test.
class WordFormFilter
{
public:
    explicit WordFormFilter(std::uint64_t expectedForms);
    void add(std::string_view bytes);
    bool mayContain(std::string_view bytes) const;
    std::uint64_t bitCount() const { return m_bitCount; }
    std::uint64_t probeCount() const { return m_probes; }

private:
    std::unique_ptr<std::atomic<std::uint64_t>[]> m_bits;
    std::uint64_t m_bitCount = 1;
    std::uint64_t m_probes = 1;
};

struct RepPair
{
    std::string from;
    std::string to;
    friend bool operator==(const RepPair&, const RepPair&) = default;
};

struct AffixRule
{
    std::uint32_t flag = 0;
    std::string strip;
    std::string affix;
    std::string condition = ".";
    bool crossProduct = false;
};

// One language's word index. Readers look at formFilter and repPairs only after they have seen
// ready true (acquire); the build publishes them before it stores ready (release).
struct WordIndex
{
    std::unique_ptr<WordFormFilter> formFilter;
    std::vector<RepPair> repPairs;
    std::atomic<bool> ready{false};
    std::atomic<std::uint64_t> wordCount{0};
};

using WordRanks = std::unordered_map<std::string, std::uint32_t>;
// How often a word form occurs in running text, and how many of those times it was written in
// small letters only.
struct WordCount
{
    WordCount(std::uint32_t total = 0, std::uint32_t small = 0) : total(total), small(small) {}
    std::uint32_t total;
    std::uint32_t small;
};
// Word counts by the lower-cased form.
using WordCounts = std::unordered_map<std::string, WordCount>;

bool buildWordIndex(WordIndex& index, const std::string& affPath, const std::string& dicPath);
bool detectNumericFlags(const std::string& affPath);
void parseAffFile(WordIndex& index, const std::string& affPath, bool numericFlags,
                  std::vector<AffixRule>& suffixRules, std::vector<AffixRule>& prefixRules);
void readDicFile(WordIndex& index, const std::string& dicPath, bool numericFlags,
                 const std::vector<AffixRule>& suffixRules,
                 const std::vector<AffixRule>& prefixRules);
std::vector<std::uint32_t> parseFlagList(std::string_view flags, bool numericFlags);
bool affixConditionMatches(std::string_view word, std::string_view condition, bool atEnd);
// The derived form, or an empty string when the rule's strip text does not fit the word.
std::string applyAffix(const AffixRule& rule, std::string_view word, bool isSuffix);
// Ranks of the first 100000 non-empty entries after the .dic file's first line, lower-cased.
void buildWordRanks(WordRanks& wordRanks, const std::string& dicPath);
// Reads "word<TAB>count[<TAB>small]" lines; a missing file leaves the table empty.
void readWordCounts(WordCounts& counts, const std::string& path);
// The word counts that go with a .dic file: the same name ending in ".freq" instead.
std::string wordCountsPathFor(const std::string& dicPath);
// Body of the detached loader thread: builds, then hands freed memory back to the system.
void runWordIndexLoader(std::shared_ptr<WordIndex> index, std::string affPath, std::string dicPath);

// Lower-cases A-Z, А-Я and Ё on code points (the spell checker's case folding).
std::u32string foldCase(std::u32string text);

} // namespace tolvin
