#include "speech/engine/EngineLayout.h"

#include <QDir>
#include <QStandardPaths>

#include <cstdlib>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <shlobj.h>
#include <vector>
#include <windows.h>
#include <winioctl.h>
#endif

namespace fs = std::filesystem;

namespace tolvin::speech {

namespace {

bool existsNoThrow(const fs::path& path)
{
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    return !ec && fs::exists(status);
}

bool isDirectory(const fs::path& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool removeAll(const fs::path& path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
    return !ec && !existsNoThrow(path);
}

#ifdef _WIN32
std::optional<std::wstring> environmentWide(const wchar_t* name)
{
    wchar_t buffer[1040];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 1040);
    if (n == 0 || n >= 1040)
        return std::nullopt;
    return std::wstring(buffer, n);
}

// A mount-point reparse buffer (the documented REPARSE_DATA_BUFFER layout).
struct MountPointReparseBuffer
{
    DWORD ReparseTag;
    WORD ReparseDataLength;
    WORD Reserved;
    WORD SubstituteNameOffset;
    WORD SubstituteNameLength;
    WORD PrintNameOffset;
    WORD PrintNameLength;
    WCHAR PathBuffer[1];
};

// Removes a junction (the link only) or an empty folder.
bool removeLink(const fs::path& path)
{
    return RemoveDirectoryW(path.c_str()) != 0;
}
#endif

} // namespace

fs::path pathFromUtf8(const std::string& text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

QString toQStringPath(const fs::path& path)
{
#ifdef _WIN32
    return QString::fromStdWString(path.wstring());
#else
    return QString::fromStdString(path.string());
#endif
}

fs::path defaultSpeechEngineRoot()
{
#ifdef _WIN32
    PWSTR known = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK && known) {
        fs::path base(known);
        CoTaskMemFree(known);
        return base / L"Tolvin" / L"SpeechEngine";
    }
    if (known)
        CoTaskMemFree(known);
    if (const auto local = environmentWide(L"LOCALAPPDATA"))
        return fs::path(*local) / L"Tolvin" / L"SpeechEngine";
    return fs::path(L"C:/Users/Default/AppData/Local/Tolvin/SpeechEngine");
#else
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!data.isEmpty())
        return fs::path(data.toStdString()) / "Tolvin" / "SpeechEngine";
    return fs::path(QDir::homePath().toStdString()) / ".local" / "share" / "Tolvin" /
           "SpeechEngine";
#endif
}

fs::path canonicalEnginePath(const fs::path& path)
{
    if (path.empty())
        return path;
    fs::path existing = path;
    while (!existing.empty() && !existsNoThrow(existing)) {
        const fs::path parent = existing.parent_path();
        if (parent == existing)
            return path;
        existing = parent;
    }
    if (existing.empty())
        return path;
    std::error_code ec1;
    std::error_code ec2;
    const fs::path whole = fs::weakly_canonical(path, ec1);
    const fs::path base = fs::weakly_canonical(existing, ec2);
    fs::path remainder;
    if (!ec1 && !ec2)
        remainder = whole.lexically_relative(base);
    fs::path head = existing;
#ifdef _WIN32
    const DWORD needed = GetShortPathNameW(existing.c_str(), nullptr, 0);
    if (needed > 0) {
        std::wstring buffer(needed, L'\0');
        const DWORD written = GetShortPathNameW(existing.c_str(), buffer.data(), needed);
        if (written > 0 && written < needed) {
            buffer.resize(written);
            head = fs::path(buffer);
        }
    }
#endif
    if (remainder.empty() || remainder == ".")
        return head;
    return head / remainder;
}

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

fs::path currentEnginePath(const fs::path& root)
{
    return root / "current";
}

fs::path currentModelsPath(const fs::path& root)
{
    return root / "current" / "models";
}

#ifdef _WIN32
bool createDirectoryJunction(const fs::path& link, const fs::path& target)
{
    std::vector<wchar_t> full(260);
    DWORD length =
        GetFullPathNameW(target.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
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
    const std::wstring substitute = L"\\??\\" + absolute;
    const std::size_t substituteBytes = substitute.size() * sizeof(wchar_t);
    const std::size_t printBytes = absolute.size() * sizeof(wchar_t);
    if (substituteBytes + printBytes + 4 >= 0xFFF7)
        return false;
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

    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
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
    const fs::path resolved = fs::canonical(path, ec);
    if (ec)
        return std::nullopt;
    return resolved.lexically_normal();
}
#endif

SpeechEngineLayout::SpeechEngineLayout(fs::path root) : m_root(std::move(root)) {}

fs::path SpeechEngineLayout::currentPath() const
{
    return currentEnginePath(m_root);
}

fs::path SpeechEngineLayout::downloadsPath() const
{
    return m_root / "downloads";
}

fs::path SpeechEngineLayout::versionsPath() const
{
    return m_root / "versions";
}

fs::path SpeechEngineLayout::versionPath(const std::string& version) const
{
    return versionsPath() / pathFromUtf8(version);
}

fs::path SpeechEngineLayout::stagingPath(const std::string& version) const
{
    return versionsPath() / pathFromUtf8("." + version + ".staging");
}

fs::path SpeechEngineLayout::backupPath(const std::string& version) const
{
    return versionsPath() / pathFromUtf8("." + version + ".backup");
}

bool SpeechEngineLayout::ensureDirectories() const
{
    for (const fs::path& folder : {m_root, downloadsPath(), versionsPath()}) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec || !isDirectory(folder))
            return false;
    }
    return true;
}

std::optional<fs::path> SpeechEngineLayout::prepareStaging(const std::string& version) const
{
    const fs::path staging = stagingPath(version);
    if (existsNoThrow(staging) && !removeAll(staging))
        return std::nullopt;
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec || !isDirectory(staging))
        return std::nullopt;
    return staging;
}

bool SpeechEngineLayout::removeStaging(const std::string& version) const
{
    const fs::path staging = stagingPath(version);
    return !existsNoThrow(staging) || removeAll(staging);
}

bool SpeechEngineLayout::promote(const std::string& version) const
{
    const fs::path staging = stagingPath(version);
    const fs::path target = versionPath(version);
    const fs::path backup = backupPath(version);
    if (!isDirectory(staging))
        return false;
    if (existsNoThrow(backup) && !removeAll(backup))
        return false;
    std::error_code ec;
    const auto status = fs::symlink_status(target, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return false;
    bool backedUp = false;
    if (fs::exists(status)) {
        fs::rename(target, backup, ec);
        if (ec)
            return false;
        backedUp = true;
    }
    fs::rename(staging, target, ec);
    if (ec) {
        if (backedUp) {
            std::error_code ignored;
            fs::rename(backup, target, ignored);
        }
        return false;
    }
    if (backedUp)
        removeAll(backup);
    return true;
}

bool SpeechEngineLayout::pointCurrentAt(const fs::path& target) const
{
    const fs::path current = currentPath();
#ifdef _WIN32
    // A junction cannot be replaced in one step: remove it, make the new one, and put the old
    // one back when the new one cannot be made.
    const std::optional<fs::path> previous = finalPathOf(current);
    if (GetFileAttributesW(current.c_str()) != INVALID_FILE_ATTRIBUTES && !removeLink(current))
        return false;
    if (createDirectoryJunction(current, target))
        return true;
    if (previous && GetFileAttributesW(current.c_str()) == INVALID_FILE_ATTRIBUTES)
        createDirectoryJunction(current, *previous);
    return false;
#else
    // A new link beside the old one, renamed over it: "current" always names a version. A real
    // folder in its place is left alone (the rename refuses to replace a directory).
    const fs::path fresh = m_root / "current.new";
    std::error_code ec;
    fs::remove(fresh, ec);
    if (!createDirectoryJunction(fresh, target))
        return false;
    fs::rename(fresh, current, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(fresh, ignored);
        return false;
    }
    return true;
#endif
}

bool SpeechEngineLayout::activateVersion(const std::string& version) const
{
    const fs::path folder = versionPath(version);
    if (!isDirectory(folder))
        return false;
    const std::optional<fs::path> previous = finalPathOf(currentPath());
    if (!pointCurrentAt(folder))
        return false;

    const fs::path tmp = m_root / "current.version.tmp";
    bool written = false;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(version.data(), static_cast<std::streamsize>(version.size()));
            out.close();
            written = !out.fail();
        }
    }
    std::error_code ec;
    if (written) {
        fs::rename(tmp, m_root / "current.version", ec);
        if (!ec)
            return true;
    }
    // The version could not be recorded: the link that was active before comes back.
    if (previous)
        pointCurrentAt(*previous);
    else
        fs::remove(currentPath(), ec);
    fs::remove(tmp, ec);
    return false;
}

std::optional<std::string> SpeechEngineLayout::readCurrentVersion() const
{
    const std::optional<fs::path> target = finalPathOf(currentPath());
    if (!target)
        return std::nullopt;
    const std::u8string name = target->filename().u8string();
    if (name.empty())
        return std::nullopt;
    return std::string(name.begin(), name.end());
}

} // namespace tolvin::speech

namespace tolvin::app {

fs::path resolveSpeechEngineRoot(const std::optional<fs::path>& configured)
{
    using speech::canonicalEnginePath;
#ifdef _WIN32
    wchar_t buffer[1040];
    const DWORD n = GetEnvironmentVariableW(L"TOLVIN_SPEECH_ENGINE_DIR", buffer, 1040);
    if (n >= 1 && n <= 1039)
        return canonicalEnginePath(fs::path(std::wstring(buffer, n)));
#else
    if (const char* value = std::getenv("TOLVIN_SPEECH_ENGINE_DIR")) {
        const std::string text(value);
        if (!text.empty() && text.size() <= 1039)
            return canonicalEnginePath(fs::path(text));
    }
#endif
    if (configured && !configured->empty())
        return canonicalEnginePath(*configured);
    return canonicalEnginePath(speech::defaultSpeechEngineRoot());
}

} // namespace tolvin::app
