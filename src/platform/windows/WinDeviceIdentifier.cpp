/*
 * Produces one text that identifies the machine by trying sources in a fixed order until one gives
 * an answer. The helpers turn their failures into empty text, and that is what moves
 * computeDeviceId on to the next source. Values from the machine's registry key and from WMI are
 * taken as they come, whereas the id kept for the user must have the exact shape that randomUuid
 * writes. deviceId puts a once-per-process cache in front of this chain.
 */
#include "platform/windows/WinDeviceIdentifier.h"

#include "platform/windows/ComApartment.h"
#include "platform/windows/ComPtr.h"
#include "platform/windows/WideText.h"

#include <windows.h>

#include <bcrypt.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <array>
#include <mutex>
#include <random>

namespace tolvin {
namespace {

constexpr const wchar_t* kMachineKey = L"SOFTWARE\\Microsoft\\Cryptography";
constexpr const wchar_t* kStoredKey = L"Software\\Tolvin";
constexpr const wchar_t* kStoredValue = L"DeviceId";

// A REG_SZ value up to its first NUL; empty when the key or value cannot be read.
std::string readRegistryText(HKEY root, const wchar_t* path, const wchar_t* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    // 256 bytes on Windows.
    std::array<WCHAR, 128> buffer{};
    DWORD size = static_cast<DWORD>(sizeof(buffer));
    DWORD type = 0;
    // The size goes in and comes out in bytes. A value larger than the buffer fails with
    // ERROR_MORE_DATA and so reads as empty, never as a shortened id.
    const LSTATUS status =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    std::wstring text;
    // Registry strings need not end in a NUL, so the byte count bounds the loop too. A stored id
    // of 36 characters with its NUL is 74 bytes, or 37 units, and the loop stops at the last of
    // them.
    for (DWORD i = 0; i < size / sizeof(WCHAR) && buffer[i] != 0; ++i)
        text.push_back(buffer[i]);
    return platform::windows::wideToUtf8(text);
}

// Creates the key when it is missing. Failure is not reported, because the caller can use its id
// for this run either way.
void storeRegistryText(HKEY root, const wchar_t* path, const wchar_t* name, const std::string& text)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    // The text is ASCII (hexadecimal digits and hyphens): one UTF-16 unit per character.
    const std::wstring wide(text.begin(), text.end());
    // REG_SZ data includes the terminating NUL, hence the added unit.
    const auto bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR));
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()), bytes);
    RegCloseKey(key);
}

// An automation string freed when it goes out of scope.
class Bstr
{
public:
    // A BSTR carries its length in front of the text, so a plain wide literal cannot stand in for
    // one in the WMI calls.
    explicit Bstr(const wchar_t* text) : m_text(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(m_text); }
    // A copy would free the same string twice.
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return m_text; }

private:
    BSTR m_text;
};

// The UUID of Win32_ComputerSystemProduct through WMI; empty on any failure. The calling
// thread's COM state is changed only for the duration of the call.
std::string queryProductUuid()
{
    using platform::windows::ComPtr;
    // Must outlive the COM pointers below, which are released in reverse order of declaration
    // before the apartment is left.
    platform::windows::ComApartment apartment(COINIT_MULTITHREADED);
    if (!apartment.valid())
        return {};
    // The result does not matter: the process may have set its security already.
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                         RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    ComPtr<IWbemLocator> locator;
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                locator.putVoid())))
        return {};
    ComPtr<IWbemServices> services;
    const Bstr ns(L"ROOT\\CIMV2");
    if (FAILED(locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                      services.put())))
        return {};
    // Sets the identity and impersonation level that calls through this proxy carry, so it has to
    // come before the query.
    if (FAILED(CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                 RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                 EOAC_NONE)))
        return {};
    ComPtr<IEnumWbemClassObject> results;
    const Bstr language(L"WQL");
    const Bstr query(L"SELECT UUID FROM Win32_ComputerSystemProduct");
    if (FAILED(services->ExecQuery(language.get(), query.get(),
                                   WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                   results.put())))
        return {};
    ComPtr<IWbemClassObject> product;
    ULONG returned = 0;
    // ExecQuery returned without waiting for rows, so the wait is here, at most 5000 ms for one
    // row. A time-out is a success code in COM terms, which is why the count is tested as well.
    if (FAILED(results->Next(5000, 1, product.put(), &returned)) || returned == 0 || !product)
        return {};
    VARIANT value;
    VariantInit(&value);
    std::string uuid;
    // A property without a value arrives as VT_NULL although the call succeeds, so the type is
    // checked before the string is read.
    if (SUCCEEDED(product->Get(L"UUID", 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR &&
        value.bstrVal)
        uuid = platform::windows::wideToUtf8(value.bstrVal);
    VariantClear(&value);
    return uuid;
}

std::array<unsigned char, 16> randomBytes()
{
    std::array<unsigned char, 16> bytes{};
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        // The system generator failed: the random device, one fresh draw per byte.
        std::random_device device;
        for (auto& b : bytes)
            b = static_cast<unsigned char>(device());
    }
    return bytes;
}

} // namespace

std::string WinDeviceIdentifier::deviceId()
{
    static std::once_flag once;
    static std::string id;
    // Threads that arrive during the first computation wait for it. Afterwards id is only read, so
    // copying it needs no lock. If the computation throws, the next caller tries again.
    std::call_once(once, [] { id = computeDeviceId(); });
    return id;
}

std::string WinDeviceIdentifier::computeDeviceId()
{
    std::string id = readRegistryText(HKEY_LOCAL_MACHINE, kMachineKey, L"MachineGuid");
    if (!id.empty())
        return id;
    id = queryProductUuid();
    if (!id.empty())
        return id;
    id = readRegistryText(HKEY_CURRENT_USER, kStoredKey, kStoredValue);
    // A missing, damaged or upper-case entry fails this test and is overwritten with a new id
    // below.
    if (isUuidV4(id))
        return id;
    id = randomUuid();
    storeRegistryText(HKEY_CURRENT_USER, kStoredKey, kStoredValue, id);
    return id;
}

std::string WinDeviceIdentifier::randomUuid()
{
    auto bytes = randomBytes();
    // The high half of byte 6 becomes the version digit and the low half stays random: 0xAB turns
    // into 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 become binary 10, so its first digit is 8, 9, a or b: 0x12 turns
    // into 0x92.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens go in front of bytes 4, 6, 8 and 10, which puts them at text positions 8, 13, 18
        // and 23; 32 digits and 4 hyphens make 36 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0F]);
    }
    return out;
}

bool WinDeviceIdentifier::isUuidV4(const std::string& text)
{
    // The exact length comes first because the fixed positions read below rely on it.
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    // Position 14 is the first digit of byte 6 (12 digits and 2 hyphens before it), and position
    // 19 the first digit of byte 8 (16 digits and 3 hyphens).
    return text[14] == '4' &&
           (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

} // namespace tolvin
