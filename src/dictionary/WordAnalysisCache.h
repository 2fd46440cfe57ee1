#pragma once

#include "dictionary/DictionaryMatch.h"
#include "dictionary/Fnv1aHash.h"

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolvin {

// How a word and its other-layout version classify, each in prefix mode.
struct WordAnalysis
{
    DictionaryMatch originalMatch = DictionaryMatch::NotLoaded;
    // The word as the same keys type it on the other layout.
    std::string converted;
    DictionaryMatch convertedMatch = DictionaryMatch::NotLoaded;

    friend bool operator==(const WordAnalysis&, const WordAnalysis&) = default;
};

// The analyses of the most recently typed words, keyed by the word's bytes; the least recently
// used one goes when the cache grows past its capacity. Thread-safe.
class WordAnalysisCache
{
public:
    static constexpr std::size_t kDefaultCapacity = 200;

    explicit WordAnalysisCache(std::size_t capacity = kDefaultCapacity);
    WordAnalysisCache(const WordAnalysisCache&) = delete;
    WordAnalysisCache& operator=(const WordAnalysisCache&) = delete;

    // The cached analysis; a hit becomes the most recently used entry.
    std::optional<WordAnalysis> find(std::string_view word);
    // Adds or updates the word's analysis as the most recently used entry.
    void store(std::string_view word, WordAnalysis analysis);
    void clear();

    std::size_t size() const;
    // Whether the word is cached, without touching the order of use.
    bool contains(std::string_view word) const;

private:
    using Entry = std::pair<std::string, WordAnalysis>;

    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    // Most recently used first.
    std::list<Entry> m_entries;
    // Keys view the words held by the list's nodes, which never move.
    std::unordered_map<std::string_view, std::list<Entry>::iterator, Fnv1aHash, std::equal_to<>>
        m_index;
};

} // namespace tolvin
