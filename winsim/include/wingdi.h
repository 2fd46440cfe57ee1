#pragma once
// winsim: the GDI metafile calls the clipboard code uses to keep vector pictures.
#include "windef.h"

DECLARE_HANDLE(HENHMETAFILE);
DECLARE_HANDLE(HMETAFILE);

typedef struct tagMETAFILEPICT
{
    LONG mm;
    LONG xExt;
    LONG yExt;
    HMETAFILE hMF;
} METAFILEPICT, *LPMETAFILEPICT;

// Copies up to nSize bytes of the enhanced metafile into lpData (null: only the size); returns
// the metafile's size, or 0 for an invalid handle or a buffer too small.
UINT WINAPI GetEnhMetaFileBits(HENHMETAFILE hEMF, UINT nSize, LPBYTE lpData);
HENHMETAFILE WINAPI SetEnhMetaFileBits(UINT nSize, const BYTE* pb);
BOOL WINAPI DeleteEnhMetaFile(HENHMETAFILE hmf);
// The same for a Windows-format metafile.
UINT WINAPI GetMetaFileBitsEx(HMETAFILE hMF, UINT cbBuffer, LPVOID lpData);
HMETAFILE WINAPI SetMetaFileBitsEx(UINT cbBuffer, const BYTE* lpData);
BOOL WINAPI DeleteMetaFile(HMETAFILE hmf);

// Bitmaps, as far as reading an icon's pixels needs them (winsim::setFileIcon).
DECLARE_HANDLE(HBITMAP);
DECLARE_HANDLE(HDC);
typedef void* HGDIOBJ;

#define BI_RGB 0L
#define DIB_RGB_COLORS 0

typedef struct tagBITMAP
{
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP;

typedef struct tagBITMAPINFOHEADER
{
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER;

typedef struct tagRGBQUAD
{
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFO
{
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO, *LPBITMAPINFO;

int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv);
// Only 32-bit BI_RGB rows are given out; a negative biHeight asks for top-down rows.
int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits,
                     LPBITMAPINFO lpbmi, UINT usage);
BOOL WINAPI DeleteObject(HGDIOBJ ho);
