/*
 * Passes byte vectors through DPAPI and back. Both directions return an empty vector for empty
 * input and for a failure alike, so a caller cannot tell the two apart from the result.
 */
#include "platform/windows/WinSecureStorage.h"

#include <windows.h>

#include <wincrypt.h>

namespace tolvin {
namespace {

// Copies the output and then frees it with LocalFree, as DPAPI output requires; the blob's pointer
// must not be used afterwards.
std::vector<std::uint8_t> takeBlob(DATA_BLOB& blob)
{
    std::vector<std::uint8_t> out;
    if (blob.pbData) {
        out.assign(blob.pbData, blob.pbData + blob.cbData);
        LocalFree(blob.pbData);
    }
    return out;
}

// Borrows the vector's bytes, so the vector must outlive the blob. The cast is needed because
// DATA_BLOB has no const pointer; DPAPI only reads its input.
DATA_BLOB inputBlob(const std::vector<std::uint8_t>& bytes)
{
    DATA_BLOB blob{};
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = const_cast<BYTE*>(bytes.data());
    return blob;
}

} // namespace

std::vector<std::uint8_t> WinSecureStorage::protect(const std::vector<std::uint8_t>& plain)
{
    if (plain.empty())
        return {};
    DATA_BLOB in = inputBlob(plain);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Tolvin JWT", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out))
        return {};
    return takeBlob(out);
}

std::vector<std::uint8_t> WinSecureStorage::unprotect(const std::vector<std::uint8_t>& sealed)
{
    if (sealed.empty())
        return {};
    DATA_BLOB in = inputBlob(sealed);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
        return {};
    return takeBlob(out);
}

} // namespace tolvin
