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
