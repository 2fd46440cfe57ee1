#pragma once

#include <cstdint>
#include <vector>

namespace tolvin {

// Seals bytes to the current Windows user, so that a stored secret is unreadable to other users
// and on other computers. Failures give an empty result; nothing throws.
class ISecureStorage
{
public:
    virtual ~ISecureStorage() = default;
    // The sealed form of `plain`; empty for empty input or on failure.
    virtual std::vector<std::uint8_t> protect(const std::vector<std::uint8_t>& plain) = 0;
    // The bytes `protect` was given, for a value sealed by the same user; empty for empty input,
    // damaged data, data sealed by another user or on another computer.
    virtual std::vector<std::uint8_t> unprotect(const std::vector<std::uint8_t>& sealed) = 0;
};

} // namespace tolvin
