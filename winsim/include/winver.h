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

// The fixed part of a version resource, as it lies inside the file (a resource is part of the
// file's bytes, so a signature over the file covers it). VerQueryValueW's "\\" answers it.
// winsim finds it in the file's bytes by its signature when setFileVersionInfo gave the file
// nothing.
#define VS_FFI_SIGNATURE 0xFEEF04BDL
typedef struct tagVS_FIXEDFILEINFO
{
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;
