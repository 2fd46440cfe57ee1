#pragma once

#include <QString>

#include <filesystem>

namespace tolvin {

// Conversions between file-system paths and Qt strings (UTF-16 on both sides on Windows,
// UTF-8 file names elsewhere).
inline QString pathToQString(const std::filesystem::path& path)
{
    return QString::fromStdU16String(path.u16string());
}

inline std::filesystem::path pathFromQString(const QString& text)
{
    return std::filesystem::path(text.toStdU16String());
}

} // namespace tolvin
