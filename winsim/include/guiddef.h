/*
 * Gives interface and class identifiers one shared layout and compares them by value.
 */
#pragma once
// winsim: GUIDs, the 128-bit identifiers of COM classes and interfaces.
#include "windef.h"

#include <cstring>

typedef struct _GUID
{
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID;

typedef GUID IID;
typedef GUID CLSID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef const GUID& REFGUID;
typedef const GUID* LPCGUID;

inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    // The fields take 4 + 2 + 2 + 8 = 16 bytes with no padding between them, so the comparison
    // sees identifier bytes alone.
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator==(REFGUID a, REFGUID b)
{
    return IsEqualGUID(a, b);
}
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
