#pragma once

#include <functional>
#include <string>

namespace tolvin {

// Runs a job off the GUI thread. The context label names the calling side ("main_gui") and the
// task name the job ("speechModelLazyLoad"); runners do not act on either. A job runs inside a
// catch-all: an exception it throws ends that job only.
class ITaskRunner
{
public:
    virtual ~ITaskRunner() = default;
    virtual void post(const std::string& context, const std::string& taskName,
                      std::function<void()> job) = 0;
};

} // namespace tolvin
