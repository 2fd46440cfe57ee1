/*
 * Runs UI Automation queries on one thread of its own, which creates and releases the client in
 * its COM apartment. A query queues a job and blocks until it has run, so callers see a plain
 * synchronous call. Without a usable client the job receives null, and the answers stay nullopt or
 * false. A query must not be made from inside a job, because the thread would then wait for
 * itself.
 */
#include "platform/windows/WinTextExtractor.h"

#include "platform/windows/ComApartment.h"
#include "platform/windows/UiaClient.h"

#include <exception>
#include <future>
#include <memory>

namespace tolvin {

WinTextExtractor::~WinTextExtractor()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Jobs already queued still run, because the thread leaves its loop only once the queue is
        // empty.
        m_stop = true;
    }
    m_condition.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

std::optional<FocusedFieldText> WinTextExtractor::focusedFieldText()
{
    std::optional<FocusedFieldText> result;
    runOnAutomationThread([&](const platform::windows::UiaClient* client) {
        if (client)
            result = client->focusedFieldText();
    });
    return result;
}

std::optional<bool> WinTextExtractor::hasSelection()
{
    std::optional<bool> result;
    runOnAutomationThread([&](const platform::windows::UiaClient* client) {
        if (client)
            result = client->hasSelection();
    });
    return result;
}

std::optional<CaretRect> WinTextExtractor::caretRect()
{
    return std::nullopt;
}

bool WinTextExtractor::isEditableFocused()
{
    bool result = false;
    runOnAutomationThread([&](const platform::windows::UiaClient* client) {
        result = client && client->isEditableFocused();
    });
    return result;
}

bool WinTextExtractor::selectionIsPlatformPrimary()
{
    return false;
}

void WinTextExtractor::runOnAutomationThread(const Job& job)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The first query starts the thread; testing under the mutex keeps two callers from
        // starting two.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { automationThreadMain(); });
        // References are enough: the caller stays in finished.get() until the job has run, which
        // keeps both objects alive.
        m_jobs.push_back([&job, &done](const platform::windows::UiaClient* client) {
            try {
                job(client);
                done.set_value();
            } catch (...) {
                // Carries the exception to the caller, where finished.get() throws it again;
                // leaving the thread function it would end the process.
                done.set_exception(std::current_exception());
            }
        });
    }
    m_condition.notify_all();
    finished.get();
}

void WinTextExtractor::automationThreadMain()
{
    // Declared before the client, so that the apartment outlasts it however the function is left.
    platform::windows::ComApartment apartment(COINIT_MULTITHREADED);
    std::unique_ptr<platform::windows::UiaClient> client;
    if (apartment.valid()) {
        client = std::make_unique<platform::windows::UiaClient>();
        if (!client->available())
            client.reset();
    }
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_condition.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_jobs.empty())
                break; // stopping, nobody waits
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Run without the lock, so that other callers can queue jobs meanwhile.
        job(client.get());
    }
    client.reset(); // released in the apartment that created it, before it is left
}

} // namespace tolvin
