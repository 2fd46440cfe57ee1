/*
 * Queues each job through startGuardedJob() on a private pool, so at most three run at once; both
 * labels are ignored.
 */
#include "core/NetworkTaskRunner.h"

#include "core/TaskRunners.h"

namespace tolvin {

NetworkTaskRunner::NetworkTaskRunner()
{
    m_pool.setObjectName(QStringLiteral("TolvinNetworkPool"));
    m_pool.setMaxThreadCount(3);
}

NetworkTaskRunner::~NetworkTaskRunner()
{
    // Cleared first, so the wait covers running jobs only.
    m_pool.clear();
    m_pool.waitForDone();
}

void NetworkTaskRunner::post(const std::string&, const std::string&, std::function<void()> job)
{
    startGuardedJob(m_pool, std::move(job));
}

} // namespace tolvin
