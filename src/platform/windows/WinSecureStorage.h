#pragma once

#include "platform/ISecureStorage.h"

namespace tolvin {

// Seals bytes with DPAPI in user scope (CryptProtectData, description "Tolvin JWT", no entropy,
// no user interface): only the same Windows user on the same computer opens them again.
class WinSecureStorage final : public ISecureStorage
{
public:
    std::vector<std::uint8_t> protect(const std::vector<std::uint8_t>& plain) override;
    std::vector<std::uint8_t> unprotect(const std::vector<std::uint8_t>& sealed) override;
};

} // namespace tolvin
