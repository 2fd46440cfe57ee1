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
    // The file is mapped rather than read into memory: the check passes over it once, through
    // the page cache, so a large installer costs no heap.
    const qint64 size = file.size();
    if (size == 0) {
        return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                           nullptr, 0, m_key.data()) == 0;
    }
    const uchar* contents = file.map(0, size);
    if (!contents)
        return false;
    const bool verified =
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                    contents, static_cast<unsigned long long>(size),
                                    m_key.data()) == 0;
    file.unmap(const_cast<uchar*>(contents));
    return verified;
}

} // namespace tolvin
