#pragma once

#include <QString>

#include <array>

namespace tolvin {

// Checks the Ed25519 signature of a downloaded installer against the update verification key.
class UpdateSignatureVerifier
{
public:
    // `publicKeyBase64`: standard Base64 of a 32-byte Ed25519 public key.
    explicit UpdateSignatureVerifier(const QString& publicKeyBase64);

    bool isValid() const { return m_valid; }
    // True only when the Base64 signature (64 bytes) verifies over the whole file.
    bool verifyFile(const QString& filePath, const QString& signatureBase64) const;

private:
    std::array<unsigned char, 32> m_key{};
    bool m_valid = false;
};

} // namespace tolvin
