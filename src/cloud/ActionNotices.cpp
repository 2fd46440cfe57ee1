/*
 * Turns the outcome of a translation or a prompt into the Russian notice shown to the user, or
 * into none. Each of the two builders that take a result drops the outcomes that need no notice,
 * logs the raw English message to stderr, then picks the text: first from the failures both
 * actions share, then from its own list, then a general fallback. Failures are recognised by their
 * wording, so the strings compared here must match those made where the failure arises, for
 * example in DeepLClient; a reworded message falls through to the general text.
 */
#include "cloud/ActionNotices.h"

#include "cloud/PromptProcessor.h"
#include "cloud/TranslationManager.h"

#include <cstdio>
#include <string_view>

namespace tolvin {
namespace {

constexpr const char* kTranslationTitle = "Перевод";
constexpr const char* kPromptTitle = "Запрос к ИИ";

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr cuts the count to what the text holds, so a text shorter than the prefix compares
    // unequal instead of being read past its end.
    return text.substr(0, prefix.size()) == prefix;
}

// The Russian text of a failure the two actions share; none when it is not one of them.
std::optional<std::string> commonFailure(const std::string& message)
{
    if (message == "Failed to copy selected text")
        return "Не удалось скопировать выделенный текст. Выделите текст и повторите.";
    if (message == "No internet connection")
        return "Нет подключения к интернету.";
    if (message == "Request cancelled")
        return "Запрос отменён.";
    // From here on only the start is compared, so the detail that follows it does not matter.
    if (startsWith(message, "Network error: "))
        return "Сервис не ответил. Проверьте подключение к интернету и повторите позже.";
    if (startsWith(message, "Response too large"))
        return "Ответ сервиса слишком большой.";
    if (startsWith(message, "Request failed"))
        return "Не удалось отправить запрос.";
    // None sends the caller on to the messages of its own action.
    return std::nullopt;
}

void logFailure(const char* action, const std::string& message)
{
    std::fprintf(stderr, "[TextActions] action=%s result=failed message=\"%s\"\n", action,
                 message.c_str());
}

} // namespace

std::optional<ActionNotice> translationNotice(const TranslationManagerResult& result)
{
    if (result.status == TranslationManagerResult::Pasted)
        return std::nullopt;
    if (result.status == TranslationManagerResult::LeftOnClipboard)
        return ActionNotice{kTranslationTitle,
                            "Перевод скопирован в буфер обмена: вставьте его сочетанием Ctrl+V."};
    const std::string& message = result.errorMessage;
    // Tested before the log call, so a repeated key press leaves neither a notice nor a log line.
    if (message == "Translation already in progress")
        return std::nullopt;
    logFailure("translation", message);
    std::string text;
    // The last prefix branch cuts the status out of the message: in "API error (429): Too many
    // requests" the prefix is 11 characters long and ')' stands at 14, so substr(11, 3) gives
    // "429".
    if (const auto common = commonFailure(message))
        text = *common;
    else if (startsWith(message, "Text too long ("))
        text = "Текст слишком длинный: " +
               std::to_string(result.sourceText.size()) + " знаков, можно не больше " +
               std::to_string(TranslationManager::kMaxLength) + ".";
    else if (message == "Empty text provided for translation")
        text = "Выделенный текст пуст.";
    else if (message == "Unsupported language detected")
        text = "Переводится только русский и английский текст.";
    else if (message == "Failed to set clipboard")
        text = "Не удалось поместить перевод в буфер обмена.";
    else if (message == "Invalid response from DeepL API")
        text = "Сервис перевода вернул непонятный ответ.";
    else if (startsWith(message, "API error ("))
        text = "Сервис перевода ответил ошибкой (код " +
               message.substr(11, message.find(')') - 11) + ").";
    else
        text = "Не удалось перевести текст.";
    return ActionNotice{kTranslationTitle, std::move(text)};
}

std::optional<ActionNotice> promptNotice(const PromptProcessingResult& result)
{
    if (result.status == 0)
        return std::nullopt;
    const std::string& message = result.errorMessage;
    if (message == "Processing already in progress")
        return std::nullopt;
    logFailure("prompt", message);
    std::string text;
    if (const auto common = commonFailure(message))
        text = *common;
    else if (message == "No valid speech input")
        text = "Нет распознанного текста для запроса.";
    else if (message == "Invalid response from OpenAI API")
        text = "Сервис ИИ вернул непонятный ответ.";
    else
        text = "Сервис ИИ ответил ошибкой. Повторите позже.";
    return ActionNotice{kPromptTitle, std::move(text)};
}

ActionNotice promptAnswerOnClipboardNotice()
{
    return ActionNotice{kPromptTitle,
                        "Ответ скопирован в буфер обмена: вставьте его сочетанием Ctrl+V."};
}

} // namespace tolvin
