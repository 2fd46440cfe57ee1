#pragma once

#include <string>
#include <string_view>

namespace platform::windows {

// One command-line argument written so that the Windows runtime's parser reads it back whole:
// always in double quotes; backslashes before a quote (and before the closing quote) doubled,
// the quote itself escaped with one more backslash.
std::wstring quoteArgument(std::wstring_view argument);

} // namespace platform::windows
