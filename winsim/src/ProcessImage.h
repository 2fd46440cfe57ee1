#pragma once
// winsim: what Windows checks in a program file before it starts it.
#include "windef.h"

#include <string_view>

namespace winsim::detail {

// CreateProcessW's refusal of the image at `path`, or 0 when it may start. Only files that
// exist on disk are looked at (the simulated programs, such as "schtasks.exe", have no file):
// a file that does not begin with the executable signature "MZ" gives ERROR_BAD_EXE_FORMAT
// (193); one whose embedded manifest asks for administrator rights gives
// ERROR_ELEVATION_REQUIRED (740), which only ShellExecuteW's "runas" can start.
DWORD imageStartError(std::u16string_view path);

} // namespace winsim::detail
