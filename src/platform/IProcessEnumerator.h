#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvin {

// One running program of the user, for the program picker.
struct ProcessInfo
{
    std::string name;        // executable file name, as the process list has it
    std::string fullPath;    // full path of the executable; never empty
    std::string displayName; // the file description, or the name without ".exe"
    std::uint32_t processId = 0;
};

// Lists the user's running programs with readable names; callable from any thread.
class IProcessEnumerator
{
public:
    virtual ~IProcessEnumerator() = default;
    // Sorted by display name, one entry per executable name; empty when no list can be taken.
    virtual std::vector<ProcessInfo> enumerateProcesses() = 0;
};

} // namespace tolvin
