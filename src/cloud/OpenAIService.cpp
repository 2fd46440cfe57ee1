#include "cloud/OpenAIService.h"

#include "core/ConnectivityMonitor.h"
#include "core/SoundPlayer.h"
#include "core/Utf8.h"
#include "cloud/AuthenticatedHttpClient.h"
#include "cloud/ServiceEndpoints.h"

#include <nlohmann/json.hpp>

namespace tolvin {
namespace {

constexpr std::string_view kPlaceholder = "{{copied_text}}";
constexpr int kCueSent = 2;
constexpr int kCueFailed = 3;

struct ProcessingContext
{
    std::string baseUrl;
    std::string prompt;
    std::string model;
    ChatCallbacks callbacks;
};

} // namespace

class OpenAIService::Impl : public std::enable_shared_from_this<OpenAIService::Impl>
{
public:
    Impl(const AuthenticatedHttpClient* http, const ConnectivityMonitor* connectivity,
         SoundPlayer* sound, std::string baseUrl)
        : http(http), connectivity(connectivity), sound(sound), baseUrl(std::move(baseUrl))
    {}

    void sendPromptViaProxy(ProcessingContext context)
    {
        if (context.callbacks.onStarted)
            context.callbacks.onStarted();
        play(kCueSent);
        const std::string url = endpoints::serviceUrl(context.baseUrl, endpoints::kChatCompletions);
        const std::string body = buildChatRequest(context.prompt, context.model);
        const HttpHeaders headers{{"Content-Type", std::string(endpoints::kJsonContentType)}};
        http->postAsync(
            url, body, headers,
            [self = shared_from_this(), context = std::move(context)](HttpResult outcome) mutable {
                self->handleResponse(outcome, context);
            },
            "openai");
    }

    void handleResponse(const HttpResult& outcome, ProcessingContext& context)
    {
        if (const auto* error = std::get_if<NetworkError>(&outcome)) {
            fail(context, OpenAIError{2, error->message});
            return;
        }
        handleProxyResponse(std::get<HttpResponse>(outcome), context);
    }

    void handleProxyResponse(const HttpResponse& response, ProcessingContext& context)
    {
        if (response.statusCode == 200) {
            if (auto answer = parseChatResponse(response.body)) {
                if (context.callbacks.onFinished)
                    context.callbacks.onFinished();
                if (context.callbacks.onResult)
                    context.callbacks.onResult(std::move(*answer));
                return;
            }
            fail(context, OpenAIError{3, "Invalid response from OpenAI API"});
            return;
        }
        fail(context, OpenAIError{4, errorText(response.body, response.statusCode)});
    }

    void fail(ProcessingContext& context, OpenAIError error)
    {
        if (context.callbacks.onFinished)
            context.callbacks.onFinished();
        play(kCueFailed);
        if (context.callbacks.onResult)
            context.callbacks.onResult(std::move(error));
    }

    void play(int cue)
    {
        if (sound)
            sound->play(cue);
    }

    const AuthenticatedHttpClient* http;
    const ConnectivityMonitor* connectivity;
    SoundPlayer* sound;
    std::string baseUrl;
};

OpenAIService::OpenAIService(const AuthenticatedHttpClient* http,
                             const ConnectivityMonitor* connectivity, SoundPlayer* sound,
                             std::string baseUrl)
    : m_impl(std::make_shared<Impl>(http, connectivity, sound, std::move(baseUrl)))
{}

OpenAIService::~OpenAIService() = default;

void OpenAIService::sendPrompt(std::wstring_view text, const std::string& model,
                               const std::string& promptTemplate, ChatCallbacks callbacks)
{
    if (m_impl->connectivity && !m_impl->connectivity->isOnline()) {
        if (callbacks.onResult)
            callbacks.onResult(OpenAIError{8, "No internet connection"});
        return;
    }
    ProcessingContext context{m_impl->baseUrl, fillTemplate(promptTemplate, utf16ToUtf8(text)),
                              model, std::move(callbacks)};
    m_impl->sendPromptViaProxy(std::move(context));
}

std::string OpenAIService::fillTemplate(const std::string& promptTemplate, const std::string& text)
{
    std::string out = promptTemplate;
    std::size_t at = out.find(kPlaceholder);
    while (at != std::string::npos) {
        out.replace(at, kPlaceholder.size(), text);
        at = out.find(kPlaceholder, at + text.size());
    }
    return out;
}

std::string OpenAIService::buildChatRequest(const std::string& prompt, const std::string& model)
{
    nlohmann::ordered_json message;
    message["role"] = "user";
    message["content"] = prompt;
    nlohmann::ordered_json body;
    body["model"] = model;
    body["messages"] = nlohmann::ordered_json::array({message});
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> OpenAIService::parseChatResponse(std::string_view body)
{
    const auto doc = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    const auto choices = doc.find("choices");
    if (choices == doc.end() || !choices->is_array() || choices->empty())
        return std::nullopt;
    const auto& first = (*choices)[0];
    if (!first.is_object())
        return std::nullopt;
    const auto message = first.find("message");
    if (message == first.end() || !message->is_object())
        return std::nullopt;
    const auto content = message->find("content");
    if (content == message->end() || !content->is_string())
        return std::nullopt;
    std::string text = content->get<std::string>();
    if (text.empty())
        return std::nullopt;
    return text;
}

std::string OpenAIService::errorText(std::string_view body, int status)
{
    const auto doc = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!doc.is_discarded() && doc.is_object()) {
        const auto error = doc.find("error");
        if (error != doc.end()) {
            if (error->is_object()) {
                const auto message = error->find("message");
                if (message != error->end() && message->is_string())
                    return message->get<std::string>();
            } else if (error->is_string()) {
                return error->get<std::string>();
            }
        }
    }
    return "HTTP " + std::to_string(status);
}

} // namespace tolvin
