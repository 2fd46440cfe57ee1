#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvin {

// One running program as the process enumerator reports it. Texts are UTF-8.
struct ProcessInfo
{
    std::string name;        // executable file name, "chrome.exe"
    std::string path;        // full path of the executable; may be empty
    std::string displayName; // from the file's version information; may be empty
    std::uint32_t processId = 0;
};

// The programs the current user runs.
class IProcessEnumerator
{
public:
    virtual ~IProcessEnumerator() = default;
    // The processes of the user's log-on without system pseudo-processes and programs under
    // the Windows folder, sorted by lower-cased display name (file name when that is empty),
    // neighbours of equal lower-cased file name merged; empty when the snapshot fails. Called
    // from a worker thread.
    virtual std::vector<ProcessInfo> enumerateProcesses() = 0;
};

} // namespace tolvin
