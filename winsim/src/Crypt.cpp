// winsim: data protection and the CNG random generator. Sealed blobs are libsodium secretboxes
// under a key derived from a per-process machine secret, the current user's name and the
// optional entropy, so only the same user (with the same entropy) opens them again.
#include "State.h"

#include "winsim/desktop.h"

#include <bcrypt.h>
#include <dpapi.h>

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace winsim::detail {
namespace {

constexpr unsigned char kMagic[4] = {'W', 'S', 'D', 'P'};
// 4 bytes of magic and a 24-byte nonce, 28 in all. The secretbox follows: a 16-byte authentication
// tag, then the encrypted payload.
constexpr std::size_t kHeader = sizeof(kMagic) + crypto_secretbox_NONCEBYTES;

// Shared state guarded by the state lock. The name goes into the key, so after a change earlier
// blobs fail to open until the old name is set again.
std::u16string& userName()
{
    static std::u16string name = u"user";
    return name;
}

// The static initializer runs once even with several threads calling, and sets up libsodium before
// the first random bytes are drawn. The secret is new in each process, so blobs do not open in a
// later run.
const unsigned char* machineSecret()
{
    static unsigned char secret[crypto_generichash_KEYBYTES];
    static const bool ready = [] {
        if (sodium_init() < 0)
            std::abort();
        randombytes_buf(secret, sizeof secret);
        return true;
    }();
    (void)ready;
    return secret;
}

// The key of the current user for the given entropy (lock held).
void userKey(const DATA_BLOB* entropy, unsigned char (&key)[crypto_secretbox_KEYBYTES])
{
    const std::string user = toUtf8(userName());
    crypto_generichash_state st;
    crypto_generichash_init(&st, machineSecret(), crypto_generichash_KEYBYTES, sizeof key);
    crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(user.data()),
                              user.size() + 1); // with its NUL, so user and entropy stay apart
    // Null and empty entropy are treated alike and give the same key.
    if (entropy && entropy->pbData && entropy->cbData)
        crypto_generichash_update(&st, entropy->pbData, entropy->cbData);
    crypto_generichash_final(&st, key, sizeof key);
}

// Allocated with malloc because the caller frees it through LocalFree, which calls free. Size 0
// still allocates one byte, so a null result means that memory ran out.
BYTE* copyOut(const unsigned char* data, std::size_t size)
{
    auto* out = static_cast<BYTE*>(std::malloc(size ? size : 1));
    if (out && size)
        std::memcpy(out, data, size);
    return out;
}

} // namespace

// Resets the name only. The machine secret stays, so blobs sealed for the default user before the
// reset still open.
void resetCryptLocked()
{
    userName() = u"user";
}

} // namespace winsim::detail

namespace winsim {

using namespace detail;

void setCurrentUser(std::u16string_view name)
{
    std::lock_guard<std::mutex> lock(state().m);
    userName() = std::u16string(name);
}

std::u16string currentUser()
{
    std::lock_guard<std::mutex> lock(state().m);
    return userName();
}

} // namespace winsim

using namespace winsim;
using namespace winsim::detail;

BOOL WINAPI CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy,
                             PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB* pDataOut)
{
    // Held for the whole call, because userKey reads the user name that setCurrentUser can change.
    std::lock_guard<std::mutex> lock(state().m);
    countCall("CryptProtectData");
    if (!pDataIn || !pDataOut || (pDataIn->cbData && !pDataIn->pbData)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (failing("CryptProtectData")) {
        setLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // Payload: description length in UTF-16 units (4 bytes, little-endian), the units, the data.
    const std::u16string description = szDataDescr ? fromWideZ(szDataDescr) : std::u16string();
    std::vector<unsigned char> payload;
    // Written low byte first: 5 units become 05 00 00 00, and 258 units become 02 01 00 00.
    const auto units = static_cast<std::uint32_t>(description.size());
    for (int i = 0; i < 4; ++i)
        payload.push_back(static_cast<unsigned char>(units >> (8 * i)));
    for (char16_t c : description) {
        payload.push_back(static_cast<unsigned char>(c & 0xFF));
        payload.push_back(static_cast<unsigned char>(c >> 8));
    }
    payload.insert(payload.end(), pDataIn->pbData, pDataIn->pbData + pDataIn->cbData);

    unsigned char key[crypto_secretbox_KEYBYTES];
    userKey(pOptionalEntropy, key);
    // With no description and 5 bytes of data the payload is 9 bytes and the blob 28 + 16 + 9 =
    // 53.
    std::vector<unsigned char> blob(kHeader + crypto_secretbox_MACBYTES + payload.size());
    std::memcpy(blob.data(), kMagic, sizeof kMagic);
    unsigned char* nonce = blob.data() + sizeof kMagic;
    // A fresh nonce for each call, so sealing the same data twice gives different blobs. It is not
    // secret and travels in the header, where opening finds it.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(blob.data() + kHeader, payload.data(), payload.size(), nonce, key);
    // Wipes the key from the stack with a call that the compiler does not optimize away.
    sodium_memzero(key, sizeof key);

    pDataOut->pbData = copyOut(blob.data(), blob.size());
    pDataOut->cbData = static_cast<DWORD>(blob.size());
    return pDataOut->pbData ? TRUE : FALSE;
}

BOOL WINAPI CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr,
                               DATA_BLOB* pOptionalEntropy, PVOID, CRYPTPROTECT_PROMPTSTRUCT*,
                               DWORD, DATA_BLOB* pDataOut)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("CryptUnprotectData");
    if (!pDataIn || !pDataOut || (pDataIn->cbData && !pDataIn->pbData)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The size is tested first: memcmp must not read past a short blob, and the subtractions below
    // would wrap around.
    if (failing("CryptUnprotectData") || pDataIn->cbData < kHeader + crypto_secretbox_MACBYTES ||
        std::memcmp(pDataIn->pbData, kMagic, sizeof kMagic) != 0) {
        setLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    unsigned char key[crypto_secretbox_KEYBYTES];
    userKey(pOptionalEntropy, key);
    const std::size_t sealedSize = pDataIn->cbData - kHeader;
    std::vector<unsigned char> payload(sealedSize - crypto_secretbox_MACBYTES);
    // Fails when the box was altered or when the key differs, so a wrong user or wrong entropy
    // ends here as invalid data instead of yielding garbage.
    const int opened = crypto_secretbox_open_easy(payload.data(), pDataIn->pbData + kHeader,
                                                  sealedSize, pDataIn->pbData + sizeof kMagic, key);
    sodium_memzero(key, sizeof key);
    if (opened != 0 || payload.size() < 4) {
        setLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    std::uint32_t units = 0;
    for (int i = 0; i < 4; ++i)
        units |= static_cast<std::uint32_t>(payload[static_cast<std::size_t>(i)]) << (8 * i);
    // 3 units of description put the data at 4 + 6 = 10. Widened before multiplying, so a large
    // count does not wrap in 32 bits and slip past the check below.
    const std::size_t dataStart = 4 + std::size_t{units} * 2;
    if (dataStart > payload.size()) {
        setLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    if (ppszDataDescr) {
        // A separate malloc block, one unit longer for the terminator. The caller frees it with
        // LocalFree, apart from the data.
        auto* text = static_cast<WCHAR*>(std::malloc((units + 1) * sizeof(WCHAR)));
        if (text) {
            for (std::uint32_t i = 0; i < units; ++i)
                text[i] = static_cast<WCHAR>(payload[4 + 2 * i] | (payload[5 + 2 * i] << 8));
            text[units] = 0;
        }
        *ppszDataDescr = text;
    }
    pDataOut->pbData = copyOut(payload.data() + dataStart, payload.size() - dataStart);
    pDataOut->cbData = static_cast<DWORD>(payload.size() - dataStart);
    // The decrypted copy is wiped before the vector returns its memory. The caller's copy is not
    // affected.
    sodium_memzero(payload.data(), payload.size());
    return pDataOut->pbData ? TRUE : FALSE;
}

// Counterpart to the malloc calls above. Null is accepted, and the null result signals success.
HLOCAL WINAPI LocalFree(HLOCAL hMem)
{
    std::free(hMem);
    return nullptr;
}

NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE, PUCHAR pbBuffer, ULONG cbBuffer, ULONG)
{
    {
        // The lock covers just the counter and the failure switch. The random bytes are drawn
        // without it.
        std::lock_guard<std::mutex> lock(state().m);
        countCall("BCryptGenRandom");
        if (failing("BCryptGenRandom"))
            return static_cast<NTSTATUS>(0xC0000001); // STATUS_UNSUCCESSFUL
    }
    // A null buffer is refused only if bytes are asked for.
    if (!pbBuffer && cbBuffer)
        return static_cast<NTSTATUS>(0xC000000D); // STATUS_INVALID_PARAMETER
    machineSecret();                              // sodium_init
    randombytes_buf(pbBuffer, cbBuffer);
    return 0;
}
