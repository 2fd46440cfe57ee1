/*
 * Translates a text by checking it locally, posting it as JSON and turning the answer into either
 * a translation or a coded error. translateText drives the other helpers: trim and
 * detectSourceLanguage decide whether and in which direction to translate, buildRequest makes the
 * body, and handleResponse with parseResponse reads the answer on the network side. The helpers
 * are static and keep no state, so the pending request does not depend on this object's members.
 * formatApiError is not part of that path; it turns an error into the message text that the
 * notices later match.
 */
#include "cloud/DeepLClient.h"

#include "core/ConnectivityMonitor.h"
#include "core/Utf8.h"
#include "cloud/AuthenticatedHttpClient.h"
#include "cloud/ServiceEndpoints.h"

#include <nlohmann/json.hpp>

namespace tolvin {
namespace {

bool isTrimmed(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r';
}

} // namespace

DeepLClient::DeepLClient(const AuthenticatedHttpClient* http,
                         const ConnectivityMonitor* connectivity, std::string baseUrl)
    : m_http(http), m_connectivity(connectivity), m_baseUrl(std::move(baseUrl))
{}

std::wstring_view DeepLClient::trim(std::wstring_view text)
{
    while (!text.empty() && isTrimmed(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isTrimmed(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<std::string> DeepLClient::detectSourceLanguage(std::wstring_view text)
{
    int cyrillic = 0;
    int latin = 0;
    for (const wchar_t c : trim(text)) {
        const auto unit = static_cast<char32_t>(c);
        // Counts the letters from А to я; Ё (0x0401) and ё (0x0451) lie outside that block and are
        // tested separately. Latin includes the accented letters up to 0x24F. Digits and
        // punctuation count for neither side.
        if ((unit >= 0x0410 && unit <= 0x044F) || unit == 0x0401 || unit == 0x0451)
            ++cyrillic;
        else if ((unit >= 0x41 && unit <= 0x5A) || (unit >= 0x61 && unit <= 0x7A) ||
                 (unit >= 0xC0 && unit <= 0x24F))
            ++latin;
    }
    if (cyrillic == 0 && latin == 0)
        return std::nullopt;
    // "Привет, Tom" has 6 Cyrillic letters against 3 Latin ones and gives "RU"; "да ok" is 2
    // against 2 and gives "EN", because Cyrillic must be strictly ahead.
    return cyrillic > latin ? "RU" : "EN";
}

std::string DeepLClient::targetLanguageFor(std::string_view source)
{
    return source == "EN" ? "RU" : "EN";
}

std::string DeepLClient::buildRequest(const std::string& text, const std::string& source,
                                      const std::string& target)
{
    nlohmann::ordered_json body;
    body["text"] = nlohmann::ordered_json::array({text});
    body["source_lang"] = source;
    body["target_lang"] = target;
    // With the replace handler, invalid UTF-8 becomes the replacement character; the default
    // handler would throw here.
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::pair<std::string, std::string>> DeepLClient::parseResponse(std::string_view body)
{
    // Exceptions are switched off for parsing, so a malformed body comes back as a discarded value
    // and ends as "none".
    const auto doc = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    const auto translations = doc.find("translations");
    if (translations == doc.end() || !translations->is_array() || translations->empty())
        return std::nullopt;
    const auto& first = (*translations)[0];
    if (!first.is_object())
        return std::nullopt;
    const auto text = first.find("text");
    // An empty translation is refused here, which is what keeps TranslationResult's text
    // non-empty.
    if (text == first.end() || !text->is_string() || text->get<std::string>().empty())
        return std::nullopt;
    std::string detected = "EN";
    const auto language = first.find("detected_source_language");
    if (language != first.end() && language->is_string())
        detected = language->get<std::string>();
    return std::make_pair(text->get<std::string>(), detected);
}

TranslationOutcome DeepLClient::handleResponse(const HttpResult& outcome, const std::string& target)
{
    if (const auto* error = std::get_if<NetworkError>(&outcome))
        return DeepLError{2, error->message, 0};
    const auto* response = &std::get<HttpResponse>(outcome);
    if (response->statusCode == 200) {
        if (auto parsed = parseResponse(response->body))
            return TranslationResult{utf8ToUtf16(parsed->first), parsed->second, target};
        return DeepLError{1, "Invalid response from DeepL API", 0};
    }
    // The bare status is the fallback text: a 503 with an HTML body gives "HTTP 503", while a JSON
    // object with a string "message" supplies its own wording.
    std::string message = "HTTP " + std::to_string(response->statusCode);
    const auto doc =
        nlohmann::json::parse(response->body.begin(), response->body.end(), nullptr, false);
    if (!doc.is_discarded() && doc.is_object()) {
        const auto member = doc.find("message");
        if (member != doc.end() && member->is_string())
            message = member->get<std::string>();
    }
    return DeepLError{3, message, response->statusCode};
}

std::string DeepLClient::formatApiError(const DeepLError& error)
{
    // Code 3 with status 429 and message "Quota" becomes "API error (429): Quota". The notice for
    // the user reads the number back out of the brackets, so the two formats must change together.
    if (error.code == 3 && error.httpStatus != 0)
        return "API error (" + std::to_string(error.httpStatus) + "): " + error.message;
    return error.message;
}

void DeepLClient::translateText(std::wstring_view text,
                                std::function<void(TranslationOutcome)> callback)
{
    // Holds the callback by reference, so it may be used only before the callback is moved into
    // the request below.
    auto report = [&callback](TranslationOutcome outcome) {
        if (callback)
            callback(std::move(outcome));
    };
    // Without a monitor the device counts as online and the request is attempted.
    if (m_connectivity && !m_connectivity->isOnline())
        return report(DeepLError{9, "No internet connection", 0});
    const std::wstring_view trimmed = trim(text);
    if (trimmed.empty())
        return report(DeepLError{4, "Empty text provided for translation", 0});
    const auto source = detectSourceLanguage(trimmed);
    if (!source)
        return report(DeepLError{5, "Unsupported language detected", 0});
    const std::string target = targetLanguageFor(*source);
    // The body is a converted copy, so the caller's text need not outlive this call although the
    // request is still pending.
    const std::string body = buildRequest(utf16ToUtf8(trimmed), *source, target);
    const HttpHeaders headers{{"Content-Type", std::string(endpoints::kJsonContentType)},
                              {"User-Agent", std::string(endpoints::kUserAgent)}};
    // The task captures the target and the callback but not this; handleResponse is static and
    // needs nothing else.
    m_http->postAsync(
        endpoints::serviceUrl(m_baseUrl, endpoints::kTranslate), body, headers,
        [target, callback = std::move(callback)](HttpResult outcome) {
            TranslationOutcome result = handleResponse(outcome, target);
            if (callback)
                callback(std::move(result));
        },
        "deepl");
}

} // namespace tolvin
