#pragma once

#include "cloud/HttpTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tolvin {

// The asynchronous requests that are running, one per kind ("deepl", "openai"), each with its
// cancellation token. A new request of a kind cancels the running one. The change callback is
// called after every change, on the thread that made it, never with the mutex held.
class RequestManager
{
public:
    // Cancels the kind's current request, if any, and registers `token` as its successor.
    // Returns the id: the kind, "_" and a counter shared by all kinds (the first is 1).
    std::string registerRequest(const std::string& kind, std::shared_ptr<ICancellableTask> token);
    // Forgets the kind's current request; nothing happens when the kind has none.
    void completeRequest(const std::string& kind);
    // Cancels and forgets every registered request.
    void cancelAll();
    bool hasActiveRequests() const;
    // Replaces the change callback (an empty one clears it).
    void setChangedCallback(std::function<void()> callback);

private:
    void notifyChanged();

    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<ICancellableTask>> m_tasks;
    std::unordered_map<std::string, std::string> m_current;
    std::uint64_t m_counter = 0;
    std::function<void()> m_changed;
};

} // namespace tolvin
