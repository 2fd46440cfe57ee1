#pragma once

#include "core/ITaskRunner.h"

#include <QThreadPool>

namespace tolvin {

// Runs the HTTP clients' jobs on a pool of its own ("TolvinNetworkPool", three threads).
class NetworkTaskRunner final : public ITaskRunner
{
public:
    NetworkTaskRunner();
    // Drops queued jobs that have not started and waits for the running ones.
    ~NetworkTaskRunner() override;
    NetworkTaskRunner(const NetworkTaskRunner&) = delete;
    NetworkTaskRunner& operator=(const NetworkTaskRunner&) = delete;

    void post(const std::string& context, const std::string& taskName,
              std::function<void()> job) override;

    QThreadPool& pool() { return m_pool; }

private:
    QThreadPool m_pool;
};

} // namespace tolvin
