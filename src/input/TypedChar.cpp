#include "input/TypedChar.h"

#include "core/Utf8.h"

namespace tolvin {

std::string typedCharsToUtf8(std::span<const TypedChar> chars)
{
    std::string text;
    text.reserve(chars.size() * 2);
    for (const TypedChar& c : chars)
        appendUtf8CodePoint(text, c.codePoint);
    return text;
}

std::vector<TypedChar> lastTypedChars(std::span<const TypedChar> chars, std::size_t count)
{
    const std::size_t from = count >= chars.size() ? 0 : chars.size() - count;
    return std::vector<TypedChar>(chars.begin() + static_cast<std::ptrdiff_t>(from), chars.end());
}

} // namespace tolvin
