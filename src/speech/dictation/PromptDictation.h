#pragma once

#include "input/HotkeyCallbacks.h"

#include <functional>
#include <string>

// The prompt service as a prompt dictation uses it: a prompt of the library and the processor
// that runs it on the dictated text.
namespace tolvin {

struct PromptModel
{
    std::string id;
    std::string title;
    std::string content;
    std::string hotkey;
    std::string speechHotkey;
    std::string model;
};

struct PromptProcessingResult
{
    int status = 1; // 0 success, 1 error
    std::wstring sourceText;
    std::wstring resultText;
    std::string extra;
    std::string errorMessage;
};

// Runs a prompt with a text as its input; reports exactly once through onResult (on its own
// worker after a reply, or at once on the calling thread when it refuses).
class IPromptProcessor
{
public:
    virtual ~IPromptProcessor() = default;
    virtual void processPromptWithInput(const PromptModel& prompt, const std::string& input,
                                        PromptProcessingCallbacks callbacks) = 0;
};

} // namespace tolvin
