#pragma once

#include <optional>
#include <string>
#include <string_view>

// Single members of a JSON response body. The body must be a non-empty JSON object holding the
// member with the right type; anything else (a parse error included) gives no value.
namespace tolvin {

std::optional<bool> readJsonBool(std::string_view body, std::string_view member);
// A number truncated to int (clamped to the int range).
std::optional<int> readJsonInt(std::string_view body, std::string_view member);
std::optional<std::string> readJsonString(std::string_view body, std::string_view member);
// The member object serialised again as compact JSON.
std::optional<std::string> readJsonObject(std::string_view body, std::string_view member);

} // namespace tolvin
