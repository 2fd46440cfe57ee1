#pragma once

namespace tolvin {

// Start of the program at log-on.
class IAutoStartManager
{
public:
    virtual ~IAutoStartManager() = default;
    // True when the program is registered to start at log-on.
    virtual bool isEnabled() = 0;
    // Registers the program or removes every registration; false when the change did not
    // succeed (for example for lack of rights). Synchronous; may wait for a system command.
    virtual bool setEnabled(bool enabled) = 0;
};

} // namespace tolvin
