/*
 * Runs jobs on Qt's global thread pool through startGuardedJob; both strings are ignored.
 */
#include "core/DefaultTaskRunner.h"

#include "core/TaskRunners.h"

#include <QThreadPool>

namespace tolvin {

void DefaultTaskRunner::post(const std::string&, const std::string&, std::function<void()> job)
{
    startGuardedJob(*QThreadPool::globalInstance(), std::move(job));
}

} // namespace tolvin
