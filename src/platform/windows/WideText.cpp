/*
 * Converts text between UTF-16 and UTF-8 with the Windows conversion functions. Both directions
 * call the system twice, first for the size and then to fill a string of that size.
 */
#include "platform/windows/WideText.h"

#include <windows.h>

#include <climits>

namespace platform::windows {

std::string wideToUtf8(std::wstring_view text)
{
    // The system functions take the length as an int, so a longer text is refused before the cast.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX))
        return {};
    const int length = static_cast<int>(text.size());
    // An explicit length means no terminator is needed or counted: "é" is 1 unit and gives 2
    // bytes.
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), bytes, nullptr, nullptr) <=
        0)
        return {};
    return out;
}

std::wstring utf8ToWide(std::string_view text)
{
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX))
        return {};
    const int length = static_cast<int>(text.size());
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (units <= 0)
        return {};
    std::wstring out(static_cast<std::size_t>(units), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), units) <= 0)
        return {};
    return out;
}

} // namespace platform::windows
