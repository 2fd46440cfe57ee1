#pragma once

namespace tolvin::app {

// Handler of the abort signal: writes one "[FATAL-DIAG] SIGABRT raised; ..." line naming the
// crashing thread and the hook's last recorded thread, stage and key, then lets the process
// abort as it would have without the handler.
void onAbortSignal(int signal);

// Installs onAbortSignal for SIGABRT.
void installAbortHandler();

} // namespace tolvin::app
