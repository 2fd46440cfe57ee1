// winsim registry: in-memory keys per hive; names compare without case, as on Windows.
#include "State.h"

#include <cstring>

namespace winsim::detail {

namespace {

// Turns a handle into its hive, returned, and its path below that hive, written to prefix. Keys
// opened earlier resolve through openKeys, and a hive handle stands for itself with an empty
// prefix. On 0 the prefix is left as it was. Like the other helpers in this namespace it takes no
// lock, so the caller must hold state().m.
std::uintptr_t rootOf(HKEY key, std::u16string& prefix)
{
    State& s = state();
    const auto value = handleValue(key);
    auto it = s.openKeys.find(value);
    if (it != s.openKeys.end()) {
        prefix = it->second.path;
        return it->second.root;
    }
    if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT) {
        prefix.clear();
        return value;
    }
    return 0;
}

// Builds the lowercase form under which registry entries are stored, so every lookup has to go
// through here or spell its path that way. Backslashes are stripped from both ends of sub, but
// doubled ones inside it stay. With prefix "software", the sub "\Acme\" gives "software\acme"; an
// empty sub gives the prefix itself, which makes opening a key with no subkey reopen that key.
std::u16string joinPath(const std::u16string& prefix, std::u16string_view sub)
{
    std::u16string path = lower(sub);
    while (!path.empty() && path.front() == u'\\')
        path.erase(path.begin());
    while (!path.empty() && path.back() == u'\\')
        path.pop_back();
    if (prefix.empty())
        return path;
    if (path.empty())
        return prefix;
    return prefix + u"\\" + path;
}

// The hive of `sub` below `key` and, in `path`, its full path there; 0 when `key` is neither an
// open key nor a hive.
std::uintptr_t subKeyOf(HKEY key, LPCWSTR sub, std::u16string& path)
{
    std::u16string prefix;
    const std::uintptr_t root = rootOf(key, prefix);
    if (root)
        path = joinPath(prefix, fromWideZ(sub));
    return root;
}

// Each open gets a number of its own, even for a path that is already open. The entry keeps the
// path rather than a pointer to the data, so a handle can outlive its key.
HKEY openHandle(std::uintptr_t root, const std::u16string& path)
{
    State& s = state();
    const std::uintptr_t value = s.nextKey;
    s.nextKey += 4;
    s.openKeys[value] = OpenKey{root, path};
    return reinterpret_cast<HKEY>(value);
}

// Null means either an unknown handle or a path with no entry, for instance a key deleted while
// still open; callers report both as ERROR_INVALID_HANDLE. The pointer refers into the registry,
// so use it only under the lock and before the entry is erased.
RegKeyData* keyData(HKEY key)
{
    std::u16string path;
    const std::uintptr_t root = rootOf(key, path);
    if (!root)
        return nullptr;
    auto it = state().registry.find({root, path});
    return it == state().registry.end() ? nullptr : &it->second;
}

// Subscripting inserts only what is absent, so values of existing keys survive. For "a\b\c" it
// touches "a\b\c", then "a" and "a\b", and last the empty path that stands for the hive itself.
void createPath(std::uintptr_t root, const std::u16string& path)
{
    // Every ancestor exists too.
    auto& registry = state().registry;
    registry[{root, path}];
    for (std::size_t pos = path.find(u'\\'); pos != std::u16string::npos;
         pos = path.find(u'\\', pos + 1))
        registry[{root, path.substr(0, pos)}];
    registry[{root, std::u16string()}];
}

} // namespace

// Requires state().m to be held. Handles go together with the keys, so those opened earlier stop
// resolving; nextKey is not rewound, which keeps old numbers from matching new keys.
void clearRegistryLocked()
{
    state().registry.clear();
    state().openKeys.clear();
}

// Requires state().m to be held. The result lies between 1 and 1000 ms: a missing, zero,
// unreadable or larger setting ends up as 1000. The names are in lowercase because the maps are
// keyed that way.
std::chrono::milliseconds lowLevelHooksTimeoutLocked()
{
    constexpr DWORD longest = 1000; // Windows 10 1709 and later allow no more
    DWORD value = 0;
    auto key = state().registry.find({handleValue(HKEY_CURRENT_USER), u"control panel\\desktop"});
    if (key != state().registry.end()) {
        auto it = key->second.values.find(u"lowlevelhookstimeout");
        if (it != key->second.values.end()) {
            const RegValue& stored = it->second;
            if (stored.type == REG_DWORD && stored.bytes.size() >= sizeof(DWORD)) {
                std::memcpy(&value, stored.bytes.data(), sizeof(DWORD));
            } else if (stored.type == REG_SZ) {
                // The bound i + 1 makes sure both bytes of a unit exist, so an odd last byte is
                // ignored.
                for (std::size_t i = 0; i + 1 < stored.bytes.size(); i += sizeof(WCHAR)) {
                    WCHAR unit = 0;
                    std::memcpy(&unit, stored.bytes.data() + i, sizeof(WCHAR));
                    // Parsing stops at the first non-digit, so "250x" gives 250. Checking value
                    // before multiplying also prevents overflow: it can reach at most 1000 * 10 +
                    // 9, and "5000" becomes 5000, then is capped below.
                    if (unit < L'0' || unit > L'9' || value > longest)
                        break;
                    value = value * 10 + static_cast<DWORD>(unit - L'0');
                }
            }
        }
    }
    if (value == 0 || value > longest)
        value = longest;
    return std::chrono::milliseconds(value);
}

} // namespace winsim::detail

using namespace winsim::detail;

// Opens existing keys only and ignores the requested access. On failure *phkResult is not written.
LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("RegOpenKeyExW");
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    std::u16string path;
    const std::uintptr_t root = subKeyOf(hKey, lpSubKey, path);
    if (!root)
        return ERROR_INVALID_HANDLE;
    if (!state().registry.count({root, path}))
        return ERROR_FILE_NOT_FOUND;
    *phkResult = openHandle(root, path);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM,
                               const LPSECURITY_ATTRIBUTES, PHKEY phkResult,
                               LPDWORD lpdwDisposition)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("RegCreateKeyExW");
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    std::u16string path;
    const std::uintptr_t root = subKeyOf(hKey, lpSubKey, path);
    if (!root)
        return ERROR_INVALID_HANDLE;
    // Must be read before createPath, after which the key would exist in every case.
    const bool existed = state().registry.count({root, path}) > 0;
    createPath(root, path);
    if (lpdwDisposition)
        *lpdwDisposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *phkResult = openHandle(root, path);
    return ERROR_SUCCESS;
}

// A null lpData asks for the size alone. If the buffer is too small, nothing is copied but the
// needed size is stored: a four-byte value with *lpcbData at 2 sets it to 4 and returns
// ERROR_MORE_DATA. The type is written in these cases too.
LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("RegQueryValueExW");
    RegKeyData* key = keyData(hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    auto it = key->values.find(lower(fromWideZ(lpValueName)));
    if (it == key->values.end())
        return ERROR_FILE_NOT_FOUND;
    const RegValue& value = it->second;
    if (lpType)
        *lpType = value.type;
    const auto size = static_cast<DWORD>(value.bytes.size());
    if (!lpData) {
        if (lpcbData)
            *lpcbData = size;
        return ERROR_SUCCESS;
    }
    if (!lpcbData)
        return ERROR_INVALID_PARAMETER;
    if (*lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (size)
        std::memcpy(lpData, value.bytes.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

// Replaces the whole value, including its type and the spelling of its name. Null data or a zero
// count stores an empty value.
LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType,
                              const BYTE* lpData, DWORD cbData)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("RegSetValueExW");
    RegKeyData* key = keyData(hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    RegValue value;
    value.name = fromWideZ(lpValueName);
    value.type = dwType;
    if (lpData && cbData)
        value.bytes.assign(lpData, lpData + cbData);
    // The move takes place in the assignment itself, after lower has read value.name.
    key->values[lower(value.name)] = std::move(value);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("RegDeleteValueW");
    RegKeyData* key = keyData(hKey);
    if (!key)
        return ERROR_INVALID_HANDLE;
    return key->values.erase(lower(fromWideZ(lpValueName))) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// Hives have no openKeys entry, so closing one succeeds and changes nothing. Closing an opened key
// twice gives ERROR_INVALID_HANDLE the second time.
LSTATUS WINAPI RegCloseKey(HKEY hKey)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("RegCloseKey");
    if (hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CLASSES_ROOT)
        return ERROR_SUCCESS;
    return state().openKeys.erase(handleValue(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

namespace winsim {

void setRegistryValue(HKEY root, std::u16string_view path, std::u16string_view name, DWORD type,
                      const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(state().m);
    const std::u16string key = joinPath({}, path);
    createPath(handleValue(root), key);
    RegValue value;
    value.name = std::u16string(name);
    value.type = type;
    value.bytes = bytes;
    state().registry[{handleValue(root), key}].values[lower(name)] = std::move(value);
}

// Takes no lock here, since setRegistryValue does and std::mutex is not recursive.
void setRegistryString(HKEY root, std::u16string_view path, std::u16string_view name,
                       std::u16string_view value)
{
    setRegistryValue(root, path, name, REG_SZ, unicodeTextBytes(value));
}

void setRegistryDword(HKEY root, std::u16string_view path, std::u16string_view name, DWORD value)
{
    std::vector<std::uint8_t> bytes(sizeof(DWORD));
    std::memcpy(bytes.data(), &value, sizeof(DWORD));
    setRegistryValue(root, path, name, REG_DWORD, bytes);
}

// An absent key and an absent value both give nullopt. Using find keeps a read from creating
// entries.
std::optional<RegistryValue> registryValue(HKEY root, std::u16string_view path,
                                           std::u16string_view name)
{
    std::lock_guard<std::mutex> lock(state().m);
    auto it = state().registry.find({handleValue(root), joinPath({}, path)});
    if (it == state().registry.end())
        return std::nullopt;
    auto value = it->second.values.find(lower(name));
    if (value == it->second.values.end())
        return std::nullopt;
    return RegistryValue{value->second.type, value->second.bytes};
}

// Removes the key with its subkeys. Handles to them stay in openKeys and resolve again if the same
// path is recreated.
void deleteRegistryKey(HKEY root, std::u16string_view path)
{
    std::lock_guard<std::mutex> lock(state().m);
    const std::u16string key = joinPath({}, path);
    // The trailing backslash limits the match to real descendants: deleting "software\acme" leaves
    // "software\acme2" in place.
    const std::u16string prefix = key + u"\\";
    std::erase_if(state().registry, [&](const auto& entry) {
        return entry.first.first == handleValue(root) &&
               (entry.first.second == key || entry.first.second.starts_with(prefix));
    });
}

} // namespace winsim
