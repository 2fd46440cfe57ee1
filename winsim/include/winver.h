#pragma once
// winsim: file version resources. winsim::setFileVersionInfo gives a file its resource; the
// block's layout is winsim's own and is read only through VerQueryValueW.
#include "windef.h"

typedef UINT* PUINT;

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// Sub-blocks: "\\VarFileInfo\\Translation" (pairs of WORD language, WORD code page) and
// "\\StringFileInfo\\llllcccc\\<name>" (a NUL-terminated string; puLen counts its characters
// with the NUL).
BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);
