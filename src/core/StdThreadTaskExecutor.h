#pragma once

#include "core/ITaskExecutor.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvin::speech {

// Gives every posted task a thread of its own. After shutdown every post is dropped; the
// executor is never restarted. Threads that have finished are joined on the next post, the
// rest by shutdown. An exception escaping a task is caught on its thread and reported on the
// standard error stream.
class StdThreadTaskExecutor final : public ITaskExecutor
{
public:
    StdThreadTaskExecutor() = default;
    ~StdThreadTaskExecutor() override;
    StdThreadTaskExecutor(const StdThreadTaskExecutor&) = delete;
    StdThreadTaskExecutor& operator=(const StdThreadTaskExecutor&) = delete;

    void post(std::function<void()> task) override;
    // Marks the executor shut down and joins its threads (the first call only). Must not be
    // called from one of the executor's own threads; such a thread is left to end alone.
    void shutdown() override;
    bool isShutdown() const override;

    // Threads started and not yet joined.
    std::size_t heldThreadCount() const;

private:
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void joinFinishedLocked();

    std::atomic<bool> m_shutdown{false};
    mutable std::mutex m_mutex;
    std::vector<Worker> m_threads;
};

} // namespace tolvin::speech
