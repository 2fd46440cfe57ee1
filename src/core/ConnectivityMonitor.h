#pragma once

#include <atomic>
#include <thread>

namespace tolvin {

// Whether the maker's service is believed reachable. The AI and translation clients read it
// before each request. Nothing probes connectivity yet, so it stays online; `stop` ends a probe
// worker should one run.
class ConnectivityMonitor
{
public:
    ConnectivityMonitor() = default;
    ~ConnectivityMonitor();
    ConnectivityMonitor(const ConnectivityMonitor&) = delete;
    ConnectivityMonitor& operator=(const ConnectivityMonitor&) = delete;

    bool isOnline() const { return m_online.load(std::memory_order_relaxed); }
    // Sets the stop flag and joins the worker when one runs (never call it from the worker).
    void stop();

private:
    std::atomic<bool> m_online{true};
    std::atomic<bool> m_stop{false};
    std::thread m_worker;
};

} // namespace tolvin
