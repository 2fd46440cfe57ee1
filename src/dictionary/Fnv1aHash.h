#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvin {

// 64-bit FNV-1a over a string's bytes, for hash maps keyed by words. Transparent, so that
// maps declared with std::equal_to<> can be searched with a string_view without a copy.
struct Fnv1aHash
{
    using is_transparent = void;

    std::size_t operator()(std::string_view bytes) const noexcept
    {
        std::uint64_t hash = 14695981039346656037ull;
        for (const char c : bytes) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
        return static_cast<std::size_t>(hash);
    }
    std::size_t operator()(const std::string& bytes) const noexcept
    {
        return (*this)(std::string_view(bytes));
    }
    std::size_t operator()(const char* bytes) const noexcept
    {
        return (*this)(std::string_view(bytes));
    }
};

} // namespace tolvin
