/*
 * Reads a single top-level member out of a JSON text and returns it only when it has the requested
 * type. Each reader parses the body afresh through one shared lookup, so broken JSON, a body that
 * is not an object, a missing member and a wrong type all end in the same empty result, without a
 * parse exception.
 */
#include "cloud/JsonBody.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace tolvin {
namespace {

using json = nlohmann::json;

// The `false` argument makes the parser return a discarded value instead of throwing. The member
// is moved out, since the parsed document dies with this call.
std::optional<json> memberOf(std::string_view body, std::string_view member)
{
    json doc = json::parse(body.begin(), body.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || doc.empty())
        return std::nullopt;
    const auto it = doc.find(std::string(member));
    if (it == doc.end())
        return std::nullopt;
    return std::move(*it);
}

} // namespace

// Converts nothing: 1 and "true" both give an empty result.
std::optional<bool> readJsonBool(std::string_view body, std::string_view member)
{
    const auto value = memberOf(body, member);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

// Numbers outside the range of int are clamped to its nearest end rather than rejected.
std::optional<int> readJsonInt(std::string_view body, std::string_view member)
{
    const auto value = memberOf(body, member);
    if (!value || !value->is_number())
        return std::nullopt;
    if (value->is_number_integer()) {
        // The parser stores non-negative integers as unsigned, so they are compared in that type:
        // 3000000000 gives 2147483647.
        if (value->is_number_unsigned()) {
            const auto n = value->get<std::uint64_t>();
            return n > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                       ? std::numeric_limits<int>::max()
                       : static_cast<int>(n);
        }
        const auto n = value->get<std::int64_t>();
        if (n > std::numeric_limits<int>::max())
            return std::numeric_limits<int>::max();
        if (n < std::numeric_limits<int>::min())
            return std::numeric_limits<int>::min();
        return static_cast<int>(n);
    }
    // Drops the fraction towards zero: 3.9 gives 3 and -3.9 gives -3.
    const double d = std::trunc(value->get<double>());
    if (std::isnan(d))
        return std::nullopt;
    // The range tests must precede the cast, because converting an out-of-range double to int is
    // undefined; 1e20 gives 2147483647.
    if (d >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (d <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(d);
}

std::optional<std::string> readJsonString(std::string_view body, std::string_view member)
{
    const auto value = memberOf(body, member);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::string> readJsonObject(std::string_view body, std::string_view member)
{
    const auto value = memberOf(body, member);
    if (!value || !value->is_object())
        return std::nullopt;
    // Serialised anew from the parsed value, so spacing and member order may differ from the
    // received text.
    return value->dump();
}

} // namespace tolvin
