#pragma once

#include <QString>

#include <string>

namespace platform::windows {

// Qt text as the UTF-16 units Windows' wide functions take (never through wchar_t's own width:
// the units are copied one by one, so the same code holds on every platform).
inline std::wstring wideFromQString(const QString& text)
{
    std::wstring wide;
    wide.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar unit : text)
        wide.push_back(static_cast<wchar_t>(unit.unicode()));
    return wide;
}

} // namespace platform::windows
