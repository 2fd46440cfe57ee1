#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvin::speech {

// One node of the reversed-ending trie: children keyed by code point (few per node, kept in
// a small vector), and the class of the ending that ends here.
struct EndingTrieNode
{
    std::vector<std::pair<char32_t, std::unique_ptr<EndingTrieNode>>> children;
    std::uint8_t endingClass = 0;
    bool terminal = false;

    const EndingTrieNode* child(char32_t cp) const;
};

// A word split into stem and ending; both are views into the word passed to splitEnding.
struct EndingMatch
{
    std::string_view stem;
    std::string_view ending;
    std::uint8_t endingClass = 0;
};

// Trie of word endings stored back to front, so that the longest ending of a word is found by
// walking the word from its last letter. Immutable once built; reads are thread-safe.
class EndingTrie
{
public:
    EndingTrie();
    EndingTrie(EndingTrie&&) noexcept = default;
    EndingTrie& operator=(EndingTrie&&) noexcept = default;

    void insert(std::string_view ending, std::uint8_t endingClass);

    // The longest known ending that leaves at least two code points of stem; words of fewer
    // than three code points never split. Code points are compared exactly (case matters).
    std::optional<EndingMatch> splitEnding(std::string_view word) const;

private:
    std::unique_ptr<EndingTrieNode> m_root;
};

// The Russian adjective endings; classes: 0 nominative, 1 genitive, 2 dative, 3 accusative,
// 4 instrumental, 5 prepositional.
EndingTrie russianEndingTrie();

} // namespace tolvin::speech
