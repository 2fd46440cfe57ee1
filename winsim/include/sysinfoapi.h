#pragma once
// winsim: the system folder ("C:\Windows\system32" unless winsim::setSystemDirectory says
// otherwise).
#include "windef.h"

UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);
