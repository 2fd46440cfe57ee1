#pragma once

#include "cloud/HttpTypes.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tolvin {

class AuthenticatedHttpClient;
class ConnectivityMonitor;

struct TranslationResult
{
    std::wstring translatedText;        // UTF-16 units, never empty
    std::string detectedSourceLanguage; // "EN" when the answer names none
    std::string targetLanguage;         // "RU" or "EN", as requested
};

struct DeepLError
{
    // 1 status 200 without a usable translation, 2 no answer (also "Request cancelled"), 3 any
    // other status, 4 empty text, 5 neither Cyrillic nor Latin letters, 9 offline.
    int code = 0;
    std::string message;
    int httpStatus = 0; // for code 3
};

using TranslationOutcome = std::variant<TranslationResult, DeepLError>;

// Translates one text between Russian and English through the service's translation proxy,
// under the request kind "deepl" (a new request cancels the running one). The source language
// is the majority script of the text (a tie counts as English); Russian goes to English and
// everything else to Russian. Exactly one outcome per call: the checks before sending report on
// the calling thread, the answer on a network pool thread.
class DeepLClient
{
public:
    // `baseUrl` is the service base address.
    DeepLClient(const AuthenticatedHttpClient* http, const ConnectivityMonitor* connectivity,
                std::string baseUrl);

    void translateText(std::wstring_view text, std::function<void(TranslationOutcome)> callback);

    static std::optional<std::string> detectSourceLanguage(std::wstring_view text);
    static std::string targetLanguageFor(std::string_view source);
    // Spaces, tabs, line feeds and carriage returns off both ends.
    static std::wstring_view trim(std::wstring_view text);
    // {"text":[...],"source_lang":...,"target_lang":...}, compact.
    static std::string buildRequest(const std::string& text, const std::string& source,
                                    const std::string& target);
    // The first translation's text (non-empty) and detected language ("EN" when absent).
    static std::optional<std::pair<std::string, std::string>> parseResponse(std::string_view body);
    // The outcome of the request for the requested target language.
    static TranslationOutcome handleResponse(const HttpResult& outcome, const std::string& target);
    // "API error (<status>): <message>" for code 3 with a status, else the message.
    static std::string formatApiError(const DeepLError& error);

private:
    const AuthenticatedHttpClient* m_http;
    const ConnectivityMonitor* m_connectivity;
    std::string m_baseUrl;
};

} // namespace tolvin
