#pragma once

#include <string>
#include <string_view>

namespace platform::windows {

// UTF-16 text at the Windows boundary to UTF-8 (WideCharToMultiByte, CP_UTF8); empty for an
// empty text or when the conversion fails.
std::string wideToUtf8(std::wstring_view text);

// UTF-8 text to UTF-16 for the Windows boundary (MultiByteToWideChar, CP_UTF8); empty for an
// empty text or when the conversion fails.
std::wstring utf8ToWide(std::string_view text);

} // namespace platform::windows
