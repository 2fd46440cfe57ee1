/*
 * Splits a word into stem and ending by walking its letters from the last one back through a trie.
 * insert files each ending last letter first, so splitEnding can start at the root with the word's
 * final letter and go down while children match, remembering the deepest node where an ending is
 * complete. russianEndingTrie builds the trie of adjective endings and hands it over by move,
 * nodes included.
 */
#include "speech/text/EndingTrie.h"

#include "core/Utf8.h"
#include "speech/text/CodePoints.h"

#include <algorithm>

namespace tolvin::speech {

const EndingTrieNode* EndingTrieNode::child(char32_t cp) const
{
    for (const auto& [key, node] : children) {
        if (key == cp)
            return node.get();
    }
    return nullptr;
}

EndingTrie::EndingTrie() : m_root(std::make_unique<EndingTrieNode>()) {}

void EndingTrie::insert(std::string_view ending, std::uint8_t endingClass)
{
    std::vector<char32_t> cps;
    std::size_t i = 0;
    while (i < ending.size())
        cps.push_back(nextCodePoint(ending, i));
    EndingTrieNode* node = m_root.get();
    for (auto it = cps.rbegin(); it != cps.rend(); ++it) {
        auto found = std::find_if(node->children.begin(), node->children.end(),
                                  [cp = *it](const auto& entry) { return entry.first == cp; });
        if (found == node->children.end()) {
            node->children.emplace_back(*it, std::make_unique<EndingTrieNode>());
            found = std::prev(node->children.end());
        }
        node = found->second.get();
    }
    // Only the node of the ending's first letter is marked: "ого" leaves "о" and "го" on its path
    // unmarked, so they never count as endings. Inserting an ending again overwrites its class.
    node->terminal = true;
    node->endingClass = endingClass;
}

std::optional<EndingMatch> EndingTrie::splitEnding(std::string_view word) const
{
    // Decode forwards (as everywhere else) but keep only the last code points and their byte
    // offsets in a ring: endings are a few letters long, so no allocation is needed.
    constexpr std::size_t kWindow = 32;
    std::size_t offsets[kWindow];
    char32_t cps[kWindow];
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < word.size()) {
        offsets[count % kWindow] = i;
        cps[count % kWindow] = nextCodePoint(word, i);
        ++count;
    }
    if (count < 3)
        return std::nullopt;

    const EndingTrieNode* node = m_root.get();
    std::size_t bestDepth = 0;
    std::uint8_t bestClass = 0;
    const std::size_t maxDepth = std::min(count, kWindow);
    for (std::size_t d = 1; d <= maxDepth; ++d) {
        node = node->child(cps[(count - d) % kWindow]);
        if (!node)
            break;
        // count - d is what would remain as the stem. For "новыми" (6 letters) the walk completes
        // "ыми" at d = 3, leaving 3 letters, and stops at d = 4 because "в" has no child there.
        if (node->terminal && count - d >= 2) {
            bestDepth = d;
            bestClass = node->endingClass;
        }
    }
    if (bestDepth == 0)
        return std::nullopt;
    // For "новыми" this is offsets[3], byte 6, which cuts between "нов" and "ыми".
    const std::size_t cut = offsets[(count - bestDepth) % kWindow];
    return EndingMatch{word.substr(0, cut), word.substr(cut), bestClass};
}

EndingTrie russianEndingTrie()
{
    static constexpr std::pair<std::string_view, std::uint8_t> kEndings[] = {
        {"ый", 0},  {"ий", 0},  {"ая", 0},  {"яя", 0},  {"ое", 0}, {"ее", 0}, {"ые", 0}, {"ие", 0},
        {"ого", 1}, {"его", 1}, {"ому", 2}, {"ему", 2}, {"ую", 3}, {"юю", 3}, {"ым", 4}, {"им", 4},
        {"ыми", 4}, {"ими", 4}, {"ой", 4},  {"ей", 4},  {"ом", 5}, {"ем", 5}, {"ых", 5}, {"их", 5},
    };
    EndingTrie trie;
    for (const auto& [ending, cls] : kEndings)
        trie.insert(ending, cls);
    return trie;
}

} // namespace tolvin::speech
