#pragma once
// winsim: window attributes of the desktop window manager (winsim::windowAttribute).
#include "windef.h"

HRESULT WINAPI DwmSetWindowAttribute(HWND hwnd, DWORD dwAttribute, LPCVOID pvAttribute,
                                     DWORD cbAttribute);
