#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

// Builds double-array trie images that DoubleArray (and darts-clone) can read: a plain trie
// whose nodes are packed into 256-unit blocks, padded with units that never match.
class DoubleArrayBuilder
{
public:
    // Keys must be non-empty, free of NUL bytes and sorted ascending by unsigned byte value;
    // a repeated key keeps its first value. `values`, when given, holds one value per key in
    // 0..2^31-1; without values each key stores its index in `keys`. On failure returns
    // nothing and describes the problem in `error`.
    static std::optional<std::vector<std::uint32_t>>
    build(const std::vector<std::string_view>& keys, const std::vector<std::int32_t>* values,
          std::string& error);

    // The image as bytes: each unit little-endian, no header.
    static std::string toBytes(const std::vector<std::uint32_t>& units);

    // Writes the image through a temporary sibling file and a rename; false on any failure
    // (an existing file is then left as it was).
    static bool writeFile(const std::vector<std::uint32_t>& units,
                          const std::filesystem::path& path, std::string& error);
};

} // namespace tolvin
