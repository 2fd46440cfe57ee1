/*
 * Tracks the running requests in two maps that change together under one mutex: m_current leads
 * from a kind to its id, and m_tasks from that id to the token. Registering, completing and
 * cancelling edit both maps, release the lock and then report the change.
 */
#include "cloud/RequestManager.h"

namespace tolvin {

std::string RequestManager::registerRequest(const std::string& kind,
                                            std::shared_ptr<ICancellableTask> token)
{
    std::string id;
    {
        std::lock_guard lock(m_mutex);
        if (const auto current = m_current.find(kind); current != m_current.end()) {
            if (const auto task = m_tasks.find(current->second); task != m_tasks.end()) {
                // A null token is still stored and counts as active; there is just nothing to
                // cancel. cancel() runs with the mutex held, so it must not call back into this
                // manager on the same thread.
                if (task->second)
                    task->second->cancel();
                m_tasks.erase(task);
            }
        }
        // With "deepl" registered first and "openai" second, the ids are "deepl_1" and "openai_2";
        // a new "deepl" request then cancels "deepl_1" and becomes "deepl_3".
        id = kind + "_" + std::to_string(++m_counter);
        m_tasks[id] = std::move(token);
        m_current[kind] = id;
    }
    notifyChanged();
    return id;
}

void RequestManager::completeRequest(const std::string& kind)
{
    {
        std::lock_guard lock(m_mutex);
        const auto current = m_current.find(kind);
        if (current == m_current.end())
            return;
        m_tasks.erase(current->second);
        m_current.erase(current);
    }
    notifyChanged();
}

void RequestManager::cancelAll()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_tasks.empty())
            return;
        for (auto& [id, task] : m_tasks) {
            if (task)
                task->cancel();
        }
        m_tasks.clear();
        m_current.clear();
    }
    notifyChanged();
}

bool RequestManager::hasActiveRequests() const
{
    std::lock_guard lock(m_mutex);
    return !m_tasks.empty();
}

void RequestManager::setChangedCallback(std::function<void()> callback)
{
    std::lock_guard lock(m_mutex);
    m_changed = std::move(callback);
}

void RequestManager::notifyChanged()
{
    std::function<void()> callback;
    {
        std::lock_guard lock(m_mutex);
        // Copied under the lock and called after it, so the callback may itself use the manager. A
        // callback replaced meanwhile can therefore still get one last call.
        callback = m_changed;
    }
    if (callback)
        callback();
}

} // namespace tolvin
