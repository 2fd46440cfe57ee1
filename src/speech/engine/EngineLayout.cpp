/*
 * Keeps installed engine versions under one root and switches between them with folder renames and
 * a single link. An install fills the folder that prepareStaging hands out, promote renames it to
 * its version name, and activateVersion then turns the "current" link to it, so promote has to
 * succeed before a new version can be activated. When a late step fails, promote and
 * activateVersion try to bring back what stood before. The free functions choose the root and
 * build paths below it; the link itself is made and resolved by the EngineLinks functions.
 */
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

// Looks at the entry itself without following a link, so a link whose target is gone still counts
// as existing. An entry that cannot be examined counts as absent.
bool existsNoThrow(const fs::path& path)
{
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    return !ec && fs::exists(status);
}

// Follows links, unlike existsNoThrow, and gives false on any error.
bool isDirectory(const fs::path& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// A path that is already missing is no error for remove_all, so true means only that nothing is
// left there.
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
    // On success the call returns the length without the terminator; when the buffer is too small
    // it returns the size needed instead. So 1039 characters is the longest value accepted, and 0
    // covers an unset or empty variable.
    if (n == 0 || n >= 1040)
        return std::nullopt;
    return std::wstring(buffer, n);
}

// Removes a junction (the link only) or an empty folder.
bool removeLink(const fs::path& path)
{
    return RemoveDirectoryW(path.c_str()) != 0;
}
#endif

} // namespace

// Goes through u8string because Windows reads a path built from a plain std::string in the ANSI
// code page, which would garble non-ASCII names.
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
    // The shell's buffer has to be freed after a failed call too.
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

// Walks up to the nearest existing ancestor, since only an existing path has a short form, then
// joins the rest back on. With only C:\Program Files present, C:\Program Files\A\b splits into
// that folder and A\b, and may come back as C:\PROGRA~1\A\b.
fs::path canonicalEnginePath(const fs::path& path)
{
    if (path.empty())
        return path;
    fs::path existing = path;
    while (!existing.empty() && !existsNoThrow(existing)) {
        const fs::path parent = existing.parent_path();
        // A root is its own parent, so without this exit a missing drive would keep the loop
        // running for ever.
        if (parent == existing)
            return path;
        existing = parent;
    }
    // A relative path with no existing part runs out of parents and comes back unchanged.
    if (existing.empty())
        return path;
    std::error_code ec1;
    std::error_code ec2;
    // Both paths are resolved in the same way before they are compared, so a link inside the
    // existing part does not distort the remainder.
    const fs::path whole = fs::weakly_canonical(path, ec1);
    const fs::path base = fs::weakly_canonical(existing, ec2);
    fs::path remainder;
    if (!ec1 && !ec2)
        remainder = whole.lexically_relative(base);
    fs::path head = existing;
#ifdef _WIN32
    // The first call gives the size with the terminator, the second the length without it, hence
    // written < needed on success. Without a short name the long one stays in use.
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
    // The difference of two equal paths is ".", which means the whole path exists and nothing has
    // to be joined.
    if (remainder.empty() || remainder == ".")
        return head;
    return head / remainder;
}

fs::path currentEnginePath(const fs::path& root)
{
    return root / "current";
}

fs::path currentModelsPath(const fs::path& root)
{
    return root / "current" / "models";
}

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

// A sibling of the final folder, so promote can rename it in place instead of copying files.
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

// Clears what an interrupted install left behind, so old files cannot mix with the new ones.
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

// Moves the installed folder to the backup name, then staging to the version name, and deletes the
// backup last. If the second rename fails, the first is reversed.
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
    // A missing target may be reported through ec as well; that is a normal first install. Any
    // other error stops here, before either rename.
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
    // The new version is already in place, so a failed delete does not count; the next promote of
    // this version clears the leftover first.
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
    // The attributes are those of the junction itself, so one with a missing target is noticed
    // too. RemoveDirectoryW refuses a folder with contents, so a real folder here fails the call
    // and keeps its files.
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
    // A link left by an interrupted run would make the next step fail. An error here can be
    // ignored, because creating the link then reports it.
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
    // Has to be read before the link moves: it is the way back if the name cannot be recorded.
    const std::optional<fs::path> previous = finalPathOf(currentPath());
    if (!pointCurrentAt(folder))
        return false;

    // Written beside the real file and renamed over it, so a failed write leaves the old
    // "current.version" untouched.
    const fs::path tmp = m_root / "current.version.tmp";
    bool written = false;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(version.data(), static_cast<std::streamsize>(version.size()));
            // Closing flushes the data, so a full disk shows in fail(); it also releases the file
            // before the rename.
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

// Takes the name from the folder the link resolves to, not from "current.version", so a missing or
// broken link gives no version.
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
    // 1039 characters and the terminator just fill the buffer. An empty or longer value falls
    // through to the configured folder.
    if (n >= 1 && n <= 1039)
        return canonicalEnginePath(fs::path(std::wstring(buffer, n)));
#else
    if (const char* value = std::getenv("TOLVIN_SPEECH_ENGINE_DIR")) {
        // Here the limit counts bytes, so non-ASCII text reaches it sooner.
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
