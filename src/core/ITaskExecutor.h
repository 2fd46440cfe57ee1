#pragma once

#include <functional>

namespace tolvin::speech {

// Runs speech work on threads of its own; can be shut down (and joined) as a whole.
class ITaskExecutor
{
public:
    virtual ~ITaskExecutor() = default;
    virtual void post(std::function<void()> task) = 0;
    virtual void shutdown() = 0;
    virtual bool isShutdown() const = 0;
};

} // namespace tolvin::speech
