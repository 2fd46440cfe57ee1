#pragma once

namespace tolvin {

// Starts the program, hidden, when the user logs on.
class IAutoStartManager
{
public:
    virtual ~IAutoStartManager() = default;
    virtual bool isEnabled() = 0;
    // True on success; false leaves the previous registration as it was.
    virtual bool setEnabled(bool enabled) = 0;
};

} // namespace tolvin
