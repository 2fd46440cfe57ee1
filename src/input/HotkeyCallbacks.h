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

struct TranslationCallbacks
{
    std::function<void()> onStarted;
    std::function<void()> onFinished;
    std::function<void(const TranslationManagerResult&)> onResult;
};

struct PromptProcessingCallbacks
{
    std::function<void()> onStarted;
    std::function<void()> onFinished;
    std::function<void(const PromptProcessingResult&)> onResult;
};

} // namespace tolvin
