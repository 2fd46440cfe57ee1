#pragma once

#include <string>
#include <string_view>

// The paths of the maker's service. Every address is the service base address (scheme and
// host, no trailing slash) followed directly by one of these paths.
namespace tolvin::endpoints {

inline constexpr std::string_view kDeviceToken = "/api/auth/device/token";
inline constexpr std::string_view kTokenRefresh = "/api/auth/device/refresh";
inline constexpr std::string_view kChatCompletions = "/openai/v1/chat/completions";
inline constexpr std::string_view kTranslate = "/deepl/v2/translate";
inline constexpr std::string_view kDictionarySync = "/api/dictionary/sync";

inline constexpr std::string_view kUserAgent = "Tolvin/1.0";
inline constexpr std::string_view kJsonContentType = "application/json";

inline std::string serviceUrl(std::string_view baseUrl, std::string_view path)
{
    std::string url(baseUrl);
    url.append(path);
    return url;
}

} // namespace tolvin::endpoints
