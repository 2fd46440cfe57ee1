#pragma once

#include "platform/IProcessEnumerator.h"

namespace tolvin {

// The user's running programs from a process snapshot: no system processes, no services
// (session 0), nothing under "C:\Windows\", named by their version resource's description.
class WinProcessEnumerator final : public IProcessEnumerator
{
public:
    std::vector<ProcessInfo> enumerateProcesses() override;
};

} // namespace tolvin
