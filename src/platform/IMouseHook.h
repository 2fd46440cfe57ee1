#pragma once

#include <functional>

namespace tolvin {

// Tells the program that a mouse button went down or up anywhere on the desktop (the caret
// probably moved). Never swallows or changes mouse input.
class IMouseHook
{
public:
    virtual ~IMouseHook() = default;
    virtual void setCallback(std::function<void()> callback) = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

} // namespace tolvin
