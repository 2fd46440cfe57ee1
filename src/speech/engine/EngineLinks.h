#pragma once

// The engine folder's "current" link, without Qt (the Windows half also runs in the wine
// tests): an NTFS junction on Windows, a symbolic link elsewhere.

#include <filesystem>
#include <optional>
#include <string>

namespace tolvin::speech {

// Makes `link` a directory link to `target`: an NTFS junction on Windows, a symbolic link
// elsewhere. False when `link` exists already or the link cannot be made.
bool createDirectoryJunction(const std::filesystem::path& link,
                             const std::filesystem::path& target);
// A Windows path without its "\\?\" (or NT "\??\") prefix: "\\?\C:\x" gives "C:\x" and
// "\\?\UNC\srv\share" gives "\\srv\share"; other paths come back unchanged.
std::wstring withoutWin32Prefix(std::wstring path);
// The folder a path finally resolves to (links followed), when it is an existing directory.
std::optional<std::filesystem::path> finalPathOf(const std::filesystem::path& path);

} // namespace tolvin::speech
