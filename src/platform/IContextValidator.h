#pragma once

#include <string>

namespace tolvin {

// Answers from window classes, edit-control messages and the accessibility interface whether
// the focused control is a place to type into. Any thread may call it.
class IContextValidator
{
public:
    virtual ~IContextValidator() = default;
    // The focus monitor's verdict; false without one.
    virtual bool isSecureFieldFocused() = 0;
    // UTF-8 class name of the foreground window; empty without one.
    virtual std::string foregroundWindowClass() = 0;
    // The focused control is a text field (or cannot tell it is not).
    virtual bool checkValidTextContext() const = 0;
    // The focused edit control has a selection.
    virtual bool hasTextSelection() = 0;
};

} // namespace tolvin
