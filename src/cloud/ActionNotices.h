#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tolvin {

struct PromptProcessingResult;
struct TranslationManagerResult;

// What the user is told when a text action did not paste its result: a title and a text, both
// Russian, for a tray notification.
struct ActionNotice
{
    std::string title;
    std::string text;
};

// Receives the notices of the text actions; called on the clipboard worker.
using ActionNoticeTarget = std::function<void(const ActionNotice&)>;

// The notice for a translation that failed or was left on the clipboard; none for a pasted
// one and for a second hotkey press while one runs.
std::optional<ActionNotice> translationNotice(const TranslationManagerResult& result);
// The notice for a prompt that failed; none for an answer and for a second press.
std::optional<ActionNotice> promptNotice(const PromptProcessingResult& result);
// The notice for a prompt answer left on the clipboard instead of pasted.
ActionNotice promptAnswerOnClipboardNotice();

} // namespace tolvin
