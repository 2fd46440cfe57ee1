#include "core/TaskRunners.h"

#include "core/DefaultTaskRunner.h"
#include "core/NetworkTaskRunner.h"

#include <QThreadPool>

#include <memory>

namespace tolvin {

namespace {

// Process-wide runners, created on first use (whatever static initialiser asks first) and
// released during static destruction after main returns.
const std::shared_ptr<ITaskRunner>& defaultRunnerHolder()
{
    static const std::shared_ptr<ITaskRunner> runner = std::make_shared<DefaultTaskRunner>();
    return runner;
}

const std::shared_ptr<ITaskRunner>& networkRunnerHolder()
{
    static const std::shared_ptr<ITaskRunner> runner = std::make_shared<NetworkTaskRunner>();
    return runner;
}

} // namespace

ITaskRunner* defaultTaskRunner()
{
    return defaultRunnerHolder().get();
}
ITaskRunner* networkTaskRunner()
{
    return networkRunnerHolder().get();
}

bool waitForTaskRunners(int timeoutMs)
{
    if (auto* network = dynamic_cast<NetworkTaskRunner*>(networkRunnerHolder().get()))
        network->pool().waitForDone(timeoutMs);
    return QThreadPool::globalInstance()->waitForDone(timeoutMs);
}

void startGuardedJob(QThreadPool& pool, std::function<void()> job)
{
    pool.start(
        [job = std::move(job)] {
            try {
                if (job)
                    job();
            } catch (...) {
                // A failing job ends quietly; the pool goes on with the next one.
            }
        },
        0);
}

} // namespace tolvin
