#pragma once

#include <string>

namespace tolvin {

// Names this computer with a stable text that the maker's service recognises the device by.
class IDeviceIdentifier
{
public:
    virtual ~IDeviceIdentifier() = default;
    // UTF-8, never empty, the same for the whole run.
    virtual std::string deviceId() = 0;
};

} // namespace tolvin
