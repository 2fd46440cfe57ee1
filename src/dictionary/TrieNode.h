#pragma once

#include <array>
#include <memory>
#include <string_view>

namespace tolvin {

// A small in-memory trie over Latin and Cyrillic letters, for the user's own words. Letters
// are compared case-insensitively (A-Z, А-Я, Ё); other characters have no place in it.
// Built on one thread, then only read (by any number of threads).
class TrieNode
{
public:
    static constexpr std::size_t kSlots = 80;

    TrieNode() = default;
    TrieNode(const TrieNode&) = delete;
    TrieNode& operator=(const TrieNode&) = delete;

    // Adds a word; characters without a slot (hyphen, apostrophe, digits, ...) are skipped,
    // so "rock-n-roll" is stored as "rocknroll".
    void insert(std::string_view word);
    // Lookups do not skip anything: a word with a character that has no slot is not found.
    bool hasWord(std::string_view word) const;
    bool hasPrefix(std::string_view word) const;

    // Slot of a code point after lower-casing, or -1.
    static int slotOf(char32_t cp);

private:
    const TrieNode* find(std::string_view word) const;

    std::array<std::unique_ptr<TrieNode>, kSlots> m_children;
    bool m_terminal = false;
};

} // namespace tolvin
