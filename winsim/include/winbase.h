#pragma once
// winsim: kernel functions (errors, time, environment, modules, global memory, console).
#include "windef.h"
#include "winerror.h"

DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);

// Milliseconds since start-up on winsim's clock (winsim::setClockMode, winsim::advanceClock).
ULONGLONG WINAPI GetTickCount64(void);
DWORD WINAPI GetTickCount(void);
// With winsim's manual clock, Sleep advances the clock instead of waiting.
void WINAPI Sleep(DWORD dwMilliseconds);

DWORD WINAPI GetCurrentThreadId(void);
DWORD WINAPI GetCurrentProcessId(void);

DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
LPVOID WINAPI GlobalLock(HGLOBAL hMem);
BOOL WINAPI GlobalUnlock(HGLOBAL hMem);
HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);
SIZE_T WINAPI GlobalSize(HGLOBAL hMem);
// Frees memory the system handed out (the output blobs of CryptProtectData and friends).
HLOCAL WINAPI LocalFree(HLOCAL hMem);

#define INFINITE 0xFFFFFFFF
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
BOOL WINAPI CloseHandle(HANDLE hObject);

// Files. winsim renames on the host file system; winsim::holdFileForScan makes a file busy for a
// few attempts, as a virus scanner holds a freshly written file (ERROR_SHARING_VIOLATION).
#define MOVEFILE_REPLACE_EXISTING 0x00000001
BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
