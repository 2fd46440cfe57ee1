#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tolvin {

class AuthenticatedHttpClient;
class ConnectivityMonitor;
class SoundPlayer;

struct OpenAIError
{
    // 2 no answer (also "Request cancelled"), 3 status 200 without a usable answer, 4 any other
    // status, 8 offline (nothing sent).
    int code = 0;
    std::string message;
};

using ChatResult = std::variant<std::string, OpenAIError>;

// The callbacks of one request; any may be empty. onStarted runs inside sendPrompt, the others
// on a network pool thread (the offline error on the calling thread).
struct ChatCallbacks
{
    std::function<void()> onStarted;
    std::function<void()> onFinished;
    std::function<void(ChatResult)> onResult;
};

// One prompt of the prompt library and one text as a single chat-completion request to the
// service's language-model proxy, under the request kind "openai" (a new request cancels the
// running one). Every outcome reaches onResult exactly once.
class OpenAIService
{
public:
    // `sound` may be null. `baseUrl` is the service base address.
    OpenAIService(const AuthenticatedHttpClient* http, const ConnectivityMonitor* connectivity,
                  SoundPlayer* sound, std::string baseUrl);
    ~OpenAIService();
    OpenAIService(const OpenAIService&) = delete;
    OpenAIService& operator=(const OpenAIService&) = delete;

    // `text` holds UTF-16 units; `model` and `promptTemplate` are UTF-8.
    void sendPrompt(std::wstring_view text, const std::string& model,
                    const std::string& promptTemplate, ChatCallbacks callbacks);

    // Every "{{copied_text}}" of the template replaced by the text; placeholders inside the
    // inserted text stay as they are.
    static std::string fillTemplate(const std::string& promptTemplate, const std::string& text);
    // {"model":...,"messages":[{"role":"user","content":...}]}, compact.
    static std::string buildChatRequest(const std::string& prompt, const std::string& model);
    // "choices"[0]."message"."content" when it is a non-empty string.
    static std::optional<std::string> parseChatResponse(std::string_view body);
    // The service's error text for a status other than 200.
    static std::string errorText(std::string_view body, int status);

    class Impl;

private:
    // Shared with the requests in flight, so a reply that arrives late still finds it.
    std::shared_ptr<Impl> m_impl;
};

} // namespace tolvin
