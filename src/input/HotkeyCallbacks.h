#pragma once

#include <functional>

namespace tolvin {

// The outcomes of the hotkey actions that report through a callback record; each is defined
// with its action.
struct CaseSwitchResult;
struct TranslationManagerResult;
struct PromptProcessingResult;

// What a hotkey action that types or pastes tells its starter: when it begins, when it no
// longer types or pastes, and, last, its result. makeHotkeyCallbacks builds the ones that end
// the action in the replacement lifecycle.
struct CaseSwitchCallbacks
{
    std::function<void()> onStarted;
    std::function<void()> onFinished;
    std::function<void(const CaseSwitchResult&)> onResult;
};

// The actions that wait for the maker's service also say when they leave the focused field
// alone while the service answers (the selection is copied and the request sent) and when they
// are about to touch it again (the answer is put in); each may be empty.
struct TranslationCallbacks
{
    std::function<void()> onStarted;
    std::function<void()> onFinished;
    std::function<void(const TranslationManagerResult&)> onResult;
    std::function<void()> onSelectionCaptured;
    std::function<void()> onBeforeDelivery;
};

struct PromptProcessingCallbacks
{
    std::function<void()> onStarted;
    std::function<void()> onFinished;
    std::function<void(const PromptProcessingResult&)> onResult;
    std::function<void()> onSelectionCaptured;
    std::function<void()> onBeforeDelivery;
};

} // namespace tolvin
