#pragma once
// winsim: the umbrella header, as on Windows. Session notifications (wtsapi32.h) and the window
// manager (dwmapi.h) have headers of their own.
#include "winbase.h"
#include "wincon.h"
#include "windef.h"
#include "winerror.h"
#include "wingdi.h"
#include "winnls.h"
#include "processthreadsapi.h"
#include "libloaderapi.h"
#include "synchapi.h"
#include "sysinfoapi.h"
#include "shellapi.h"
#include "winver.h"
#include "winreg.h"
#include "winuser.h"
#include "winuser_focus.h"
#include "winuser_icons.h"
