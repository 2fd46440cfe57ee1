#include "update/UpdateSignatureVerifier.h"

#include <QByteArray>
#include <QFile>

#include <sodium.h>

#include <algorithm>

namespace tolvin {

UpdateSignatureVerifier::UpdateSignatureVerifier(const QString& publicKeyBase64)
{
    if (sodium_init() < 0)
        return;
    // Characters outside the Base64 alphabet are skipped.
    const QByteArray key = QByteArray::fromBase64(publicKeyBase64.toLatin1());
    if (key.size() != static_cast<qsizetype>(m_key.size()))
        return;
    std::copy(key.begin(), key.end(), m_key.begin());
    m_valid = true;
}

namespace {

// Ed25519 verification (cofactorless, as crypto_sign_verify_detached does it) with the message
// read in blocks: the hash H(R || A || M) is the only pass over the file, so an installer of any
// size costs one block of memory. Checks [S]B == R + [H]A with S below the group order and A, R
// valid points of the main subgroup.
bool verifyStreamed(QFile& file, const unsigned char signature[crypto_sign_BYTES],
                    const unsigned char publicKey[crypto_sign_PUBLICKEYBYTES])
{
    const unsigned char* r = signature;
    const unsigned char* s = signature + 32;
    // S must be a canonical scalar: reducing it changes nothing.
    unsigned char wide[crypto_core_ed25519_NONREDUCEDSCALARBYTES] = {};
    std::copy(s, s + 32, wide);
    unsigned char reduced[crypto_core_ed25519_SCALARBYTES];
    crypto_core_ed25519_scalar_reduce(reduced, wide);
    if (sodium_memcmp(reduced, s, 32) != 0)
        return false;
    if (!crypto_core_ed25519_is_valid_point(publicKey) || !crypto_core_ed25519_is_valid_point(r))
        return false;

    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, r, 32);
    crypto_hash_sha512_update(&state, publicKey, 32);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0)
            return false;
        if (got == 0)
            break;
        crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(block.constData()),
                                  static_cast<unsigned long long>(got));
    }
    unsigned char digest[crypto_hash_sha512_BYTES];
    crypto_hash_sha512_final(&state, digest);
    unsigned char h[crypto_core_ed25519_SCALARBYTES];
    crypto_core_ed25519_scalar_reduce(h, digest);

    unsigned char sB[crypto_core_ed25519_BYTES];
    unsigned char hA[crypto_core_ed25519_BYTES];
    unsigned char rhA[crypto_core_ed25519_BYTES];
    if (crypto_scalarmult_ed25519_base_noclamp(sB, s) != 0 ||
        crypto_scalarmult_ed25519_noclamp(hA, h, publicKey) != 0 ||
        crypto_core_ed25519_add(rhA, r, hA) != 0)
        return false;
    return sodium_memcmp(sB, rhA, crypto_core_ed25519_BYTES) == 0;
}

} // namespace

bool UpdateSignatureVerifier::verifyFile(const QString& filePath,
                                         const QString& signatureBase64) const
{
    if (!m_valid)
        return false;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray signature = QByteArray::fromBase64(signatureBase64.toUtf8());
    if (signature.size() != crypto_sign_BYTES)
        return false;
    return verifyStreamed(file, reinterpret_cast<const unsigned char*>(signature.constData()),
                          m_key.data());
}

} // namespace tolvin
