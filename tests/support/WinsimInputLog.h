#pragma once

#include <winsim/desktop.h>

#include <cstddef>

namespace tolvin::test {

// What the program injected into the simulated desktop since the input log was last cleared,
// once every queued event has been handled. For tests that link winsim.
inline std::size_t injectedKeyDowns(WORD virtualKey)
{
    winsim::waitForInputIdle();
    std::size_t count = 0;
    for (const auto& record : winsim::inputLog())
        if (record.injected && record.virtualKey == virtualKey && !(record.flags & KEYEVENTF_KEYUP))
            ++count;
    return count;
}

inline std::size_t injectedEvents()
{
    winsim::waitForInputIdle();
    std::size_t count = 0;
    for (const auto& record : winsim::inputLog())
        count += record.injected;
    return count;
}

} // namespace tolvin::test
