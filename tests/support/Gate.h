#pragma once

#include "core/ClipboardWorker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tolvin::test {

// Holds a thread of the code under test at a chosen point until the test lets it on: the code
// calls pass(), which waits while the gate is shut; the test shuts it, waits until someone
// arrived and opens it. A thread still shut in after 30 s goes on and sets `timedOut` (a test
// that forgot to open the gate, or code that waits where it must not).
class Gate
{
public:
    void pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_open)
            return;
        ++m_arrived;
        m_changed.notify_all();
        if (!m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_open; }))
            timedOut = true;
    }
    void shut()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
        m_arrived = 0;
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Until a thread waits at the shut gate; false after 30 s.
    bool waitForArrival()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_arrived > 0; });
    }

    std::atomic<bool> timedOut{false};

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    int m_arrived = 0;
};

// Keeps the clipboard worker at the shut gate until the test opens it, so that work handed to
// the worker meanwhile waits; false when the worker did not get there within 30 s.
inline bool occupyClipboardWorker(Gate& gate)
{
    gate.shut();
    app::runOnClipboardWorker([&gate] { gate.pass(); });
    return gate.waitForArrival();
}

} // namespace tolvin::test
