#pragma once

#include "platform/IDeviceIdentifier.h"

#include <string>

namespace tolvin {

// Names the computer: the registry's "MachineGuid" under HKLM\SOFTWARE\Microsoft\Cryptography,
// else the hardware product UUID from WMI (Win32_ComputerSystemProduct); where neither can be
// read, a random version-4 UUID from the system's cryptographic generator,
// kept under HKCU\Software\Tolvin ("DeviceId") so the device keeps its identity across runs.
// The value is worked out once per process, whichever object asks first.
class WinDeviceIdentifier final : public IDeviceIdentifier
{
public:
    std::string deviceId() override;

    // The sources above, read afresh (no per-process cache).
    static std::string computeDeviceId();
    // A random version-4 UUID in lower-case hexadecimal, 8-4-4-4-12.
    static std::string randomUuid();
    // True for text of that shape (lower-case hexadecimal, version 4, variant 8, 9, a or b).
    static bool isUuidV4(const std::string& text);
};

} // namespace tolvin
