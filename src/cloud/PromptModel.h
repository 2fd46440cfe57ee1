#pragma once

#include <string>

namespace tolvin {

// One prompt of the user's prompt library; every field is UTF-8 and empty by default.
struct PromptModel
{
    std::string id;           // text form of a UUID; a prompt without one is never stored
    std::string title;        // the name shown in the library page
    std::string content;      // the template; "{{copied_text}}" marks where the text goes
    std::string hotkey;       // runs the prompt on the selection ("Ctrl+Shift+S"), or empty
    std::string speechHotkey; // records a dictation and runs the prompt on it, or empty
    std::string model;        // the language model the prompt is sent to

    friend bool operator==(const PromptModel&, const PromptModel&) = default;
};

} // namespace tolvin
