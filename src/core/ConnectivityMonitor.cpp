/*
 * Ends the worker thread, if one runs, before destruction.
 */
#include "core/ConnectivityMonitor.h"

namespace tolvin {

ConnectivityMonitor::~ConnectivityMonitor()
{
    stop();
}

void ConnectivityMonitor::stop()
{
    m_stop.store(true);
    // A thread cannot join itself.
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id())
        m_worker.join();
}

} // namespace tolvin
