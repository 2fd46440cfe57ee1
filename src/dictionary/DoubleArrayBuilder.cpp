/*
 * Turns a sorted key list into a double-array trie and saves it. The input is checked first,
 * because the packing relies on sorted keys without NUL bytes. Packing then goes depth first from
 * the root in unit 0: each node's key range is split by its next byte, a base is found at which
 * all the child slots are free, and the children are written at base ^ label. A list of free
 * slots, limited to the newest blocks, keeps that search short. The finished units are serialised
 * byte by byte and put in place by a rename.
 */
#include "dictionary/DoubleArrayBuilder.h"

#include "dictionary/DoubleArray.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace tolvin {

using namespace doublearray;

namespace {

constexpr std::size_t kBlockSize = 256;
// Older blocks are closed once this many are open, which bounds the search for a free base.
constexpr std::size_t kOpenBlocks = 16;
constexpr std::size_t kMaxUnits = std::size_t{1} << 29;
constexpr std::uint8_t kUsed = 1;
constexpr std::uint8_t kBase = 2;

bool encodable(std::size_t relative)
{
    if (relative < (std::size_t{1} << 21))
        return true;
    return relative < kMaxUnits && (relative & 0xFF) == 0;
}

// A relative offset below 2^21 is stored from bit 10 up, which leaves the leaf flag in bit 31
// clear. A larger one must be a multiple of 256, and its eight zero bits are dropped: 0x200000
// becomes 0x800200, which the reader turns back into 0x2000 << 8.
std::uint32_t encodeOffset(std::size_t relative)
{
    if (relative < (std::size_t{1} << 21))
        return static_cast<std::uint32_t>(relative) << 10;
    return (static_cast<std::uint32_t>(relative) << 2) | kOffsetExtensionFlag;
}

class Packer
{
public:
    Packer(const std::vector<std::string_view>& keys, const std::vector<std::int32_t>* values)
        : m_keys(keys), m_values(values)
    {}

    bool run(std::string& error);
    std::vector<std::uint32_t> takeUnits() { return std::move(m_units); }

private:
    // A trie node waiting to be packed: keys begin to end (exclusive) share their first depth
    // bytes, and pos is the unit the node already occupies.
    struct Node
    {
        std::size_t pos;
        std::size_t begin;
        std::size_t end;
        std::size_t depth;
    };

    void addBlock();
    void closeOldestBlock();
    void unlinkFree(std::size_t slot);
    void markUsed(std::size_t slot);
    bool fits(std::size_t pos, std::size_t base, const std::vector<unsigned>& labels) const;
    std::size_t findBase(std::size_t pos, const std::vector<unsigned>& labels);

    const std::vector<std::string_view>& m_keys;
    const std::vector<std::int32_t>* m_values;
    std::vector<std::uint32_t> m_units;
    // One entry per unit. kUsed marks a unit that holds a node or a value, kBase an index taken as
    // some node's base; the two are independent, so a base may itself be a free slot.
    std::vector<std::uint8_t> m_flags;
    // Free slots of the open blocks, a doubly linked list in ascending order.
    std::vector<std::int64_t> m_next;
    std::vector<std::int64_t> m_prev;
    std::int64_t m_freeHead = -1;
    std::int64_t m_freeTail = -1;
    std::size_t m_firstOpenBlock = 0;
};

void Packer::addBlock()
{
    const std::size_t start = m_units.size();
    m_units.resize(start + kBlockSize, kFillerUnit);
    m_flags.resize(start + kBlockSize, 0);
    m_next.resize(start + kBlockSize, -1);
    m_prev.resize(start + kBlockSize, -1);
    for (std::size_t i = start; i < start + kBlockSize; ++i) {
        const auto slot = static_cast<std::int64_t>(i);
        m_prev[i] = m_freeTail;
        if (m_freeTail >= 0)
            m_next[static_cast<std::size_t>(m_freeTail)] = slot;
        else
            m_freeHead = slot;
        m_freeTail = slot;
    }
    if (m_units.size() / kBlockSize - m_firstOpenBlock > kOpenBlocks)
        closeOldestBlock();
}

void Packer::closeOldestBlock()
{
    const std::size_t end = (m_firstOpenBlock + 1) * kBlockSize;
    // The list is ascending, so the oldest open block's free slots are all at its head. Slots
    // dropped here stay filler units for good.
    while (m_freeHead >= 0 && static_cast<std::size_t>(m_freeHead) < end)
        unlinkFree(static_cast<std::size_t>(m_freeHead));
    ++m_firstOpenBlock;
}

void Packer::unlinkFree(std::size_t slot)
{
    const std::int64_t prev = m_prev[slot];
    const std::int64_t next = m_next[slot];
    if (prev >= 0)
        m_next[static_cast<std::size_t>(prev)] = next;
    else
        m_freeHead = next;
    if (next >= 0)
        m_prev[static_cast<std::size_t>(next)] = prev;
    else
        m_freeTail = prev;
    m_prev[slot] = m_next[slot] = -1;
}

void Packer::markUsed(std::size_t slot)
{
    m_flags[slot] |= kUsed;
    // Slots of closed blocks have already left the list. Unlinking one again would read both its
    // links as -1 and so reset the head and tail, losing the whole list.
    if (slot / kBlockSize >= m_firstOpenBlock)
        unlinkFree(slot);
}

bool Packer::fits(std::size_t pos, std::size_t base, const std::vector<unsigned>& labels) const
{
    // Bases must be unique: slot ^ label gives the base, so a matching label proves the parent
    // only while no two nodes share one. Base 0 is refused because a NUL byte would then lead to
    // the root, whose label is 0.
    if (base == 0 || (m_flags[base] & kBase) || !encodable(pos ^ base))
        return false;
    if (pos == 0 && base >= 2 * kBlockSize)
        return false; // the root's children start within the first 512 units
    for (unsigned c : labels) {
        if (m_flags[base ^ c] & kUsed)
            return false;
    }
    return true;
}

std::size_t Packer::findBase(std::size_t pos, const std::vector<unsigned>& labels)
{
    // Tries each free slot as the place of the first label. With slot 1 and first label 97 the
    // base is 96. Labels are below 256, so all children of a base fall into the base's own block.
    for (std::int64_t slot = m_freeHead; slot >= 0; slot = m_next[static_cast<std::size_t>(slot)]) {
        const std::size_t base = static_cast<std::size_t>(slot) ^ labels.front();
        if (fits(pos, base, labels))
            return base;
    }
    // A fresh block always fits: keeping the low byte of the node's own index makes the
    // relative offset a multiple of 256, which the offset extension can hold.
    const std::size_t start = m_units.size();
    addBlock();
    return start | (pos & 0xFF);
}

bool Packer::run(std::string& error)
{
    addBlock();
    m_flags[0] |= kUsed;
    unlinkFree(0);
    m_units[0] = 0;

    std::vector<Node> stack;
    stack.push_back({0, 0, m_keys.size(), 0});
    std::vector<unsigned> labels;
    std::vector<Node> children;
    while (!stack.empty()) {
        const Node node = stack.back();
        stack.pop_back();

        labels.clear();
        children.clear();
        std::size_t i = node.begin;
        std::optional<std::uint32_t> leafValue;
        // In sorted order a key that ends at this depth comes before the longer keys sharing its
        // bytes, so looking at the front of the range is enough.
        if (i < node.end && m_keys[i].size() == node.depth) {
            leafValue = static_cast<std::uint32_t>(m_values ? (*m_values)[i] : std::int32_t(i));
            labels.push_back(0);
            // Repeated keys keep the first value.
            while (i < node.end && m_keys[i].size() == node.depth)
                ++i;
        }
        while (i < node.end) {
            const auto c = static_cast<unsigned char>(m_keys[i][node.depth]);
            std::size_t j = i + 1;
            while (j < node.end && static_cast<unsigned char>(m_keys[j][node.depth]) == c)
                ++j;
            labels.push_back(c);
            children.push_back({0, i, j, node.depth + 1});
            i = j;
        }

        if (labels.empty()) {
            // Only the root of an empty key set has no children.
            m_units[node.pos] = encodeOffset(1);
            continue;
        }
        const std::size_t base = findBase(node.pos, labels);
        if (node.pos == 0 && base >= 2 * kBlockSize) {
            error = "no room for the root's children in the first two blocks";
            return false;
        }
        // A base in a fresh block has not been through encodable(), so this limit is what keeps
        // the offset below 2^29 before it is encoded.
        if (m_units.size() > kMaxUnits) {
            error = "the trie needs more than 2^29 units";
            return false;
        }
        m_flags[base] |= kBase;
        // Keeps the node's own label and adds the way to its children. For the single key "a" the
        // root gets offset 96 and the child lands in unit 1 with label 97; its value goes to base
        // 2, so unit 1 becomes 97 | 3 << 10 | 256 = 3425.
        m_units[node.pos] = (m_units[node.pos] & 0xFFu) | encodeOffset(node.pos ^ base) |
                            (leafValue ? kHasLeafFlag : 0);
        for (unsigned c : labels)
            markUsed(base ^ c);
        if (leafValue)
            m_units[base] = kLeafFlag | *leafValue;
        std::size_t k = leafValue ? 1 : 0;
        for (Node& child : children) {
            const unsigned c = labels[k++];
            child.pos = base ^ c;
            m_units[child.pos] = c;
        }
        // Pushed in reverse so that the child with the smallest label is packed next.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(*it);
    }
    return true;
}

} // namespace

std::optional<std::vector<std::uint32_t>>
DoubleArrayBuilder::build(const std::vector<std::string_view>& keys,
                          const std::vector<std::int32_t>* values, std::string& error)
{
    if (values && values->size() != keys.size()) {
        error = "the number of values differs from the number of keys";
        return std::nullopt;
    }
    if (!values && keys.size() > static_cast<std::size_t>(INT32_MAX)) {
        error = "too many keys";
        return std::nullopt;
    }
    // An empty key would put a value on the root, and a NUL byte would clash with label 0, which
    // marks the end of a key. Equal neighbours pass the order test; the packer merges them.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].empty()) {
            error = "key " + std::to_string(i) + " is empty";
            return std::nullopt;
        }
        if (keys[i].find('\0') != std::string_view::npos) {
            error = "key " + std::to_string(i) + " holds a NUL byte";
            return std::nullopt;
        }
        // std::string_view compares as unsigned char (char_traits<char>::lt).
        if (i > 0 && keys[i] < keys[i - 1]) {
            error = "keys are not sorted at key " + std::to_string(i);
            return std::nullopt;
        }
        // Bit 31 of a value unit is the leaf flag, so a value has only 31 bits.
        if (values && (*values)[i] < 0) {
            error = "value " + std::to_string(i) + " is negative";
            return std::nullopt;
        }
    }
    Packer packer(keys, values);
    if (!packer.run(error))
        return std::nullopt;
    return packer.takeUnits();
}

// Shifting instead of copying memory gives the same bytes on any machine: 98304 (0x18000) becomes
// 00 80 01 00, the order unitAt reads.
std::string DoubleArrayBuilder::toBytes(const std::vector<std::uint32_t>& units)
{
    std::string bytes;
    bytes.resize(units.size() * 4);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t u = units[i];
        bytes[4 * i] = static_cast<char>(u & 0xFF);
        bytes[4 * i + 1] = static_cast<char>((u >> 8) & 0xFF);
        bytes[4 * i + 2] = static_cast<char>((u >> 16) & 0xFF);
        bytes[4 * i + 3] = static_cast<char>((u >> 24) & 0xFF);
    }
    return bytes;
}

bool DoubleArrayBuilder::writeFile(const std::vector<std::uint32_t>& units,
                                   const std::filesystem::path& path, std::string& error)
{
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot open " + tmp.string() + " for writing";
            return false;
        }
        const std::string bytes = toBytes(units);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing before the test flushes the buffer, so a failure that shows up only then is
        // still noticed, and the file is no longer open when it is renamed.
        out.close();
        if (!out) {
            error = "cannot write " + tmp.string();
            std::error_code ignored;
            std::filesystem::remove(tmp, ignored);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        error = "cannot rename " + tmp.string() + ": " + ec.message();
        // The message is built first because this call overwrites ec.
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

} // namespace tolvin
