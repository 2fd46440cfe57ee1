#pragma once

#include <string_view>

namespace tolvin {

// What the typed-word tracker needs of the replacement executor (the one component that types
// into the focused window, between its start and end feedback): typing a text. The replacement
// executor implements it; the tracker holds it by a weak reference.
class ITextTyper
{
public:
    virtual ~ITextTyper() = default;
    // Types UTF-8 text into the focused window; true when it was sent.
    virtual bool typeText(std::string_view text) = 0;
};

} // namespace tolvin
