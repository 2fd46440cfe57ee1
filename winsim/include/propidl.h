#pragma once
// winsim: property variants, as property stores hand out values. Only the members the Windows
// layer uses.
#include "oleauto.h"
#include "windef.h"

#include <cstring>

typedef struct tagPROPVARIANT
{
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        ULONG ulVal;
        LPWSTR pwszVal;
        BSTR bstrVal;
        IUnknown* punkVal;
        LONGLONG hVal;
    };
} PROPVARIANT, *LPPROPVARIANT;
typedef const PROPVARIANT& REFPROPVARIANT;

inline void PropVariantInit(PROPVARIANT* pvar)
{
    std::memset(static_cast<void*>(pvar), 0, sizeof(PROPVARIANT));
}
// Frees what the variant holds (a VT_LPWSTR string with CoTaskMemFree) and empties it.
HRESULT WINAPI PropVariantClear(PROPVARIANT* pvar);
