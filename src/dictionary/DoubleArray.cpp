/*
 * Looks up byte strings in a packed trie by xor-ing indexes. One walk serves both lookups: the
 * exact search turns a broken path into a missing value, and the prefix test accepts any walk that
 * did not break.
 */
#include "dictionary/DoubleArray.h"

namespace tolvin {

using namespace doublearray;

void DoubleArray::setArray(const void* units, std::size_t unitCount)
{
    m_bytes = static_cast<const unsigned char*>(units);
    m_unitCount = m_bytes ? unitCount : 0;
}

std::uint32_t DoubleArray::unitAt(std::size_t index) const
{
    if (index >= m_unitCount)
        return 0;
    const unsigned char* p = m_bytes + index * 4;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

int DoubleArray::exactMatchSearch(std::string_view key) const
{
    std::size_t nodePos = 0;
    std::size_t keyPos = 0;
    const int result = traverse(key, nodePos, keyPos);
    return result == kNoPath ? kNoValue : result;
}

int DoubleArray::traverse(std::string_view key, std::size_t& nodePos, std::size_t& keyPos) const
{
    if (nodePos >= m_unitCount)
        return kNoPath;
    std::size_t id = nodePos;
    std::uint32_t unit = unitAt(id);
    for (; keyPos < key.size(); ++keyPos) {
        const auto c = static_cast<unsigned char>(key[keyPos]);
        // The child's index is node ^ offset ^ byte: from node 0 with offset 96, byte 97 leads to
        // unit 1. The label test below then tells whether that unit really is a child under this
        // byte.
        id ^= offset(unit) ^ c;
        if (id >= m_unitCount)
            return kNoPath;
        unit = unitAt(id);
        if (label(unit) != c)
            return kNoPath;
        // Moved only after a match, so a failed walk leaves the caller at the last node that
        // matched.
        nodePos = id;
    }
    if (!hasLeaf(unit))
        return kNoValue;
    // The value sits where a child with label 0 would be.
    const std::size_t leaf = id ^ offset(unit);
    if (leaf >= m_unitCount)
        return kNoValue;
    return static_cast<int>(value(unitAt(leaf)));
}

bool DoubleArray::hasPrefix(std::string_view key) const
{
    if (key.empty())
        return false;
    std::size_t nodePos = 0;
    std::size_t keyPos = 0;
    return traverse(key, nodePos, keyPos) != kNoPath;
}

} // namespace tolvin
