#include "ProcessImage.h"

#include <winsim/desktop.h>

#include <fstream>
#include <iterator>
#include <string>

namespace winsim::detail {

namespace {
constexpr DWORD kErrorBadExeFormat = 193;
constexpr DWORD kErrorElevationRequired = 740;
} // namespace

DWORD imageStartError(std::u16string_view path)
{
    std::ifstream file(winsim::toUtf8(path), std::ios::binary);
    if (!file)
        return 0;
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    if (bytes.size() < 2 || bytes[0] != 'M' || bytes[1] != 'Z')
        return kErrorBadExeFormat;
    if (bytes.find("level=\"requireAdministrator\"") != std::string::npos ||
        bytes.find("level='requireAdministrator'") != std::string::npos)
        return kErrorElevationRequired;
    return 0;
}

} // namespace winsim::detail
