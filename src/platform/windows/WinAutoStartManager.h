#pragma once

#include "platform/IAutoStartManager.h"

namespace tolvin {

// Auto-start through a scheduled task "Tolvin" that runs this executable with "--hidden" at
// logon with the highest run level, driven through the system's "schtasks.exe". An older Run
// value "Tolvin" counts as enabled and is removed whenever the task is made or auto-start is
// switched off. Blocks the caller while the tool runs (at most 15 s a run).
class WinAutoStartManager final : public IAutoStartManager
{
public:
    bool isEnabled() override;
    bool setEnabled(bool enabled) override;
};

} // namespace tolvin
