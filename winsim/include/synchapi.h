#pragma once
// winsim: waiting for a process started with CreateProcessW. A simulated process ends at once
// with its scripted exit code; one scripted never to end makes the wait time out at once, as
// if the whole time had passed.
#include "windef.h"

#define WAIT_OBJECT_0 0x00000000L
#define WAIT_TIMEOUT 258L
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
