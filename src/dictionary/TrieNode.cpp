/*
 * Stores words in a tree with one level per letter, ignoring the case of Latin and Russian
 * letters. Insertion and lookup both turn UTF-8 into code points and these into child slots, so
 * they agree on which letters are equal. Both word and prefix queries rest on one walk and differ
 * in whether the final node must be marked as a word end.
 */
#include "dictionary/TrieNode.h"

#include "core/Utf8.h"

namespace tolvin {

namespace {

// Decodes one code point; a malformed sequence yields 0 and moves on by one byte.
char32_t nextCodePoint(std::string_view word, std::size_t& index)
{
    const auto [cp, length] = decodeUtf8CodePointChecked(word, index);
    index += length == 0 ? 1 : length;
    return cp;
}

} // namespace

int TrieNode::slotOf(char32_t cp)
{
    // Both alphabets keep capitals 32 below their small letters; Ё lies outside that range. Latin
    // takes slots 0 to 25, Cyrillic 32 to 63 and ё 64: Я (0x042F) becomes 0x044F, slot 63.
    if ((cp >= U'A' && cp <= U'Z') || (cp >= 0x0410 && cp <= 0x042F))
        cp += 32;
    else if (cp == 0x0401)
        cp = 0x0451;
    if (cp >= U'a' && cp <= U'z')
        return static_cast<int>(cp - U'a');
    if (cp >= 0x0430 && cp <= 0x044F)
        return static_cast<int>(cp - 0x0430) + 32;
    if (cp == 0x0451)
        return 64;
    return -1;
}

void TrieNode::insert(std::string_view word)
{
    if (word.empty())
        return;
    TrieNode* node = this;
    std::size_t i = 0;
    while (i < word.size()) {
        const int slot = slotOf(nextCodePoint(word, i));
        // Characters without a slot are left out, so "a-b" is stored as "ab"; find() fails on them
        // instead.
        if (slot < 0)
            continue;
        auto& child = node->m_children[static_cast<std::size_t>(slot)];
        if (!child)
            child = std::make_unique<TrieNode>();
        node = child.get();
    }
    node->m_terminal = true;
}

const TrieNode* TrieNode::find(std::string_view word) const
{
    if (word.empty())
        return nullptr;
    const TrieNode* node = this;
    std::size_t i = 0;
    while (i < word.size()) {
        const int slot = slotOf(nextCodePoint(word, i));
        if (slot < 0)
            return nullptr;
        node = node->m_children[static_cast<std::size_t>(slot)].get();
        if (!node)
            return nullptr;
    }
    // The node stays owned by its parent, so the pointer must not outlive the tree.
    return node;
}

bool TrieNode::hasWord(std::string_view word) const
{
    const TrieNode* node = find(word);
    return node && node->m_terminal;
}

bool TrieNode::hasPrefix(std::string_view word) const
{
    return find(word) != nullptr;
}

} // namespace tolvin
