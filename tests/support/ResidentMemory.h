#pragma once

// The resident set of this process, for the soak figures.
#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace tolvin::test {

// Bytes of this process in memory now (the second field of /proc/self/statm, in pages); 0 where
// the file cannot be read.
inline std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    if (!(statm >> size >> resident))
        return 0;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace tolvin::test
