#pragma once

// Writing a build tool's output file so that a failed run never leaves a half-written file
// behind: the content goes to "<path>.tmp", which then replaces the file.
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace tolvin::tools {

inline bool writeFileAtomically(const std::filesystem::path& path, std::string_view content)
{
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        if (!out)
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    return !ec;
}

} // namespace tolvin::tools
