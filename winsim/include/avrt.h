#pragma once
// winsim: multimedia class scheduler registration of a thread. winsim runs every thread alike;
// registration only hands out and takes back a handle.
#include "windef.h"

HANDLE WINAPI AvSetMmThreadCharacteristicsW(LPCWSTR TaskName, LPDWORD TaskIndex);
BOOL WINAPI AvRevertMmThreadCharacteristics(HANDLE AvrtHandle);
