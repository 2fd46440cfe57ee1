#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvin {

// Read-only view of a double-array trie image: an array of 32-bit little-endian units with no
// header, as written by DoubleArrayBuilder (and by the darts-clone library whose file format
// ours is). The view does not own the units; they usually live in a file mapping.
//
// Every index a walk follows is checked against the unit count, so a damaged or foreign image
// can give wrong answers but never makes a walk read outside the array.
class DoubleArray
{
public:
    // Walk results of exactMatchSearch and traverse.
    static constexpr int kNoValue = -1; // the node reached is not the end of a key
    static constexpr int kNoPath = -2;  // a byte of the key leads nowhere (traverse only)

    DoubleArray() = default;

    // Points the view at `unitCount` units starting at `units` (any alignment).
    void setArray(const void* units, std::size_t unitCount);
    std::size_t size() const { return m_unitCount; }

    // Value stored with `key`, or kNoValue when the key is not in the trie.
    int exactMatchSearch(std::string_view key) const;

    // Walks `key` from byte `keyPos` on, starting at node `nodePos` (0 is the root), and leaves
    // both at the last node and byte reached. Returns kNoPath when a byte has no edge, kNoValue
    // when all bytes matched but no key ends there, else the value of the key that ends there.
    int traverse(std::string_view key, std::size_t& nodePos, std::size_t& keyPos) const;

    // True when `key` is a key or the beginning of one (a non-empty walk that does not fail).
    bool hasPrefix(std::string_view key) const;

    // The unit at `index` decoded from little-endian bytes; 0 for an index out of range.
    std::uint32_t unitAt(std::size_t index) const;

private:
    const unsigned char* m_bytes = nullptr;
    std::size_t m_unitCount = 0;
};

// Field layout of one unit, shared by the reader and the builder.
namespace doublearray {
constexpr std::uint32_t kLeafFlag = 1u << 31;
constexpr std::uint32_t kHasLeafFlag = 1u << 8;
constexpr std::uint32_t kOffsetExtensionFlag = 1u << 9;
// A unit that no walk can match: its label keeps the leaf flag, which no byte equals.
constexpr std::uint32_t kFillerUnit = kLeafFlag;

constexpr std::uint32_t label(std::uint32_t unit)
{
    return unit & (kLeafFlag | 0xFFu);
}
constexpr bool hasLeaf(std::uint32_t unit)
{
    return (unit & kHasLeafFlag) != 0;
}
constexpr std::uint32_t value(std::uint32_t unit)
{
    return unit & ~kLeafFlag;
}
constexpr std::uint32_t offset(std::uint32_t unit)
{
    return (unit >> 10) << ((unit & kOffsetExtensionFlag) >> 6);
}
} // namespace doublearray

} // namespace tolvin
