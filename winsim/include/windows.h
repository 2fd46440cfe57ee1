#pragma once
// winsim: the umbrella header, as on Windows. Session notifications (wtsapi32.h) and the window
// manager (dwmapi.h) have headers of their own.
#include "windef.h"
#include "winerror.h"
#include "winbase.h"
#include "winnls.h"
#include "wincon.h"
#include "winreg.h"
#include "winuser.h"
