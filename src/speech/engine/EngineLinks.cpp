/*
 * Creates a directory link and finds the folder a path leads to, with one implementation for
 * Windows and one for other systems. The Windows half writes the junction's reparse data itself
 * and strips the "\\?\" prefix that Windows puts on resolved paths, so a path from finalPathOf can
 * be given back to createDirectoryJunction as a target. Failures come back as false or an empty
 * optional.
 */
#include "speech/engine/EngineLinks.h"

#include <system_error>

#ifdef _WIN32
#include <vector>
#include <windows.h>
#include <winioctl.h>
#endif

namespace fs = std::filesystem;

namespace tolvin::speech {

namespace {

// Follows links, so a link whose target is gone is not a directory here.
bool isDirectory(const fs::path& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

#ifdef _WIN32
// A mount-point reparse buffer (the documented REPARSE_DATA_BUFFER layout).
struct MountPointReparseBuffer
{
    // Tag, data length and reserved word form an 8-byte header that ReparseDataLength does not
    // count. The four offsets and lengths after it take another 8 bytes, and both are in bytes,
    // not characters.
    DWORD ReparseTag;
    WORD ReparseDataLength;
    WORD Reserved;
    WORD SubstituteNameOffset;
    WORD SubstituteNameLength;
    WORD PrintNameOffset;
    WORD PrintNameLength;
    WCHAR PathBuffer[1];
};

#endif

} // namespace

// The UNC form has to be tested first because it also starts with "\\?\": the shorter match would
// turn "\\?\UNC\srv\share" into "UNC\srv\share", a relative path.
std::wstring withoutWin32Prefix(std::wstring path)
{
    const std::wstring unc = L"\\\\?\\UNC\\";
    const std::wstring local = L"\\\\?\\";
    const std::wstring nt = L"\\??\\";
    if (path.starts_with(unc))
        return L"\\\\" + path.substr(unc.size());
    if (path.starts_with(local))
        return path.substr(local.size());
    if (path.starts_with(nt))
        return path.substr(nt.size());
    return path;
}

#ifdef _WIN32
bool createDirectoryJunction(const fs::path& link, const fs::path& target)
{
    std::vector<wchar_t> full(260);
    DWORD length =
        GetFullPathNameW(target.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // A result at or above the buffer size is the size needed, terminator included, so one retry
    // with that size is enough.
    if (length >= full.size()) {
        full.resize(length);
        length =
            GetFullPathNameW(target.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (length == 0 || length >= full.size())
        return false;
    // A target named in its "\\?\" form (as finalPathOf reads the previous link) must not end up
    // as "\??\\\?\C:\...", which leads nowhere.
    const std::wstring absolute =
        fs::path(withoutWin32Prefix(std::wstring(full.data(), length)))
            .lexically_normal()
            .make_preferred()
            .wstring();
    // The substitute name is what the system follows and needs the NT prefix; the print name is
    // the plain path for display.
    const std::wstring substitute = L"\\??\\" + absolute;
    const std::size_t substituteBytes = substitute.size() * sizeof(wchar_t);
    const std::size_t printBytes = absolute.size() * sizeof(wchar_t);
    // The 4 bytes are the two terminators. The limit keeps dataLength, 8 bytes more, within the
    // 16-bit length field: at most 65526 + 8 = 65534.
    if (substituteBytes + printBytes + 4 >= 0xFFF7)
        return false;
    // For the target C:\E the substitute name takes 16 bytes and the print name 8, so dataLength
    // is 16 + 8 + 4 + 8 = 36, the print name starts at offset 18, and 44 bytes are sent with the
    // header. The zeroed storage supplies both terminators.
    const std::size_t dataLength = substituteBytes + printBytes + 4 + 8;
    std::vector<unsigned char> storage(dataLength + 8 + sizeof(wchar_t), 0);
    auto* buffer = reinterpret_cast<MountPointReparseBuffer*>(storage.data());
    buffer->ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
    buffer->ReparseDataLength = static_cast<WORD>(dataLength);
    buffer->SubstituteNameOffset = 0;
    buffer->SubstituteNameLength = static_cast<WORD>(substituteBytes);
    buffer->PrintNameOffset = static_cast<WORD>(substituteBytes + sizeof(wchar_t));
    buffer->PrintNameLength = static_cast<WORD>(printBytes);
    std::copy(substitute.begin(), substitute.end(), buffer->PathBuffer);
    std::copy(absolute.begin(), absolute.end(), buffer->PathBuffer + substitute.size() + 1);

    // Fails when anything already stands at the link path, so an existing entry is not altered.
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    // Backup semantics are required to open a directory at all; the reparse flag opens the folder
    // itself rather than what it may lead to.
    HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        RemoveDirectoryW(link.c_str());
        return false;
    }
    DWORD returned = 0;
    const BOOL ok =
        DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer, static_cast<DWORD>(dataLength + 8),
                        nullptr, 0, &returned, nullptr);
    // The handle shares nothing, so it must be closed before the cleanup can remove the folder.
    // That cleanup leaves the path free, which the caller needs to put an older link back.
    CloseHandle(handle);
    if (!ok) {
        RemoveDirectoryW(link.c_str());
        return false;
    }
    return true;
}

std::optional<fs::path> finalPathOf(const fs::path& path)
{
    if (!isDirectory(path))
        return std::nullopt;
    // No access rights are needed to ask for the name. Without the reparse flag the open follows
    // the junction, so the handle belongs to the target.
    HANDLE handle =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::vector<wchar_t> buffer(260);
    DWORD length =
        GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= buffer.size()) {
        buffer.resize(length);
        length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(handle);
    if (length == 0 || length >= buffer.size())
        return std::nullopt;
    // "\\?\C:\..." as "C:\...": the form the junction and the comparisons expect.
    return fs::path(withoutWin32Prefix(std::wstring(buffer.data(), length))).lexically_normal();
}
#else
bool createDirectoryJunction(const fs::path& link, const fs::path& target)
{
    std::error_code ec;
    // A symbolic link resolves a relative target from its own folder, not the working directory,
    // so the target is made absolute first.
    const fs::path absolute = fs::absolute(target, ec).lexically_normal();
    if (ec)
        return false;
    fs::create_directory_symlink(absolute, link, ec);
    return !ec;
}

std::optional<fs::path> finalPathOf(const fs::path& path)
{
    if (!isDirectory(path))
        return std::nullopt;
    std::error_code ec;
    // Resolves each link on the way, not just the last one.
    const fs::path resolved = fs::canonical(path, ec);
    if (ec)
        return std::nullopt;
    return resolved.lexically_normal();
}
#endif

} // namespace tolvin::speech
