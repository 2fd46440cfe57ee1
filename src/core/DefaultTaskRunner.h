#pragma once

#include "core/ITaskRunner.h"

namespace tolvin {

// Runs jobs on the application's global thread pool.
class DefaultTaskRunner final : public ITaskRunner
{
public:
    void post(const std::string& context, const std::string& taskName,
              std::function<void()> job) override;
};

} // namespace tolvin
