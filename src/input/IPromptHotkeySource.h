#pragma once

#include "input/HotkeyDef.h"

#include <optional>
#include <string>
#include <vector>

namespace tolvin {

// One prompt hotkey as the prompt library lists it: the stored text and its parsed form.
struct PromptHotkeyBinding
{
    std::string text;
    ParsedHotkey hotkey;
};

// What the prompt hotkey storage needs of the prompt library: the hotkeys of its prompts
// (only those that parse) and the prompt each one belongs to. Implemented by the prompt
// library, which lives above this folder.
class IPromptHotkeySource
{
public:
    virtual ~IPromptHotkeySource() = default;

    virtual std::vector<PromptHotkeyBinding> hotkeyBindings() const = 0;
    virtual std::vector<PromptHotkeyBinding> speechHotkeyBindings() const = 0;

    // The id of the prompt whose text (or speech) hotkey is written `text`.
    virtual std::optional<std::string> promptIdForHotkey(const std::string& text) const = 0;
    virtual std::optional<std::string> promptIdForSpeechHotkey(const std::string& text) const = 0;
};

} // namespace tolvin
