#pragma once
// winsim: this program's module and the functions looked up by name. GetModuleFileNameW
// answers this process's image path (winsim::setModuleFileName changes it); GetProcAddress
// knows the kernel32 functions the platform layer looks up at run time.
#include "windef.h"

typedef INT_PTR(WINAPI* FARPROC)(void);

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
