#pragma once
// winsim: the shell calls for starting a program through its verb and for file icons.
#include "windef.h"

#define SHGFI_ICON 0x000000100
#define SHGFI_LARGEICON 0x000000000

typedef struct _SHFILEINFOW
{
    HICON hIcon;
    int iIcon;
    DWORD dwAttributes;
    WCHAR szDisplayName[MAX_PATH];
    WCHAR szTypeName[80];
} SHFILEINFOW;

// The start is recorded (winsim::startedProcesses); the result is the one set with
// winsim::setShellExecuteResult, 42 (success) unless set.
HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile,
                               LPCWSTR lpParameters, LPCWSTR lpDirectory, INT nShowCmd);
UINT WINAPI ExtractIconExW(LPCWSTR lpszFile, int nIconIndex, HICON* phiconLarge,
                           HICON* phiconSmall, UINT nIcons);
DWORD_PTR WINAPI SHGetFileInfoW(LPCWSTR pszPath, DWORD dwFileAttributes, SHFILEINFOW* psfi,
                                UINT cbFileInfo, UINT uFlags);
