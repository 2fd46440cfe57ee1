#pragma once

#include <cstddef>

namespace tolvin::test {

// Counts the calls to the global operator new made on the calling thread while an instance
// lives (this test program replaces the global allocation functions).
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    std::size_t count() const;
};

} // namespace tolvin::test
