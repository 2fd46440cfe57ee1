#pragma once

#include "core/ITaskRunner.h"

#include <functional>

class QThreadPool;

namespace tolvin {

// The process-wide runners. They live as long as the process; no ownership passes.
ITaskRunner* defaultTaskRunner();
ITaskRunner* networkTaskRunner();

// Gives the network pool, then the global pool, up to `timeoutMs` each to drain. True when
// the global pool drained.
bool waitForTaskRunners(int timeoutMs);

// Starts `job` on `pool` (priority 0) inside a catch-all; an empty job does nothing.
void startGuardedJob(QThreadPool& pool, std::function<void()> job);

} // namespace tolvin
