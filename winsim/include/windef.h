/*
 * Supplies the scalar, pointer and handle types, the bit-packing macros and the HRESULT tests that
 * Windows-style code is built on. The calling-convention macros expand to nothing, so the
 * functions declared with them use the host's default convention.
 */
#pragma once
// winsim: basic Windows types, handles and calling-convention macros, written from the documented
// Windows data types. WCHAR is wchar_t and every wide string holds UTF-16 code units, as on
// Windows (on Linux each unit sits in a 32-bit wchar_t).

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
#define APIENTRY
#define VOID void
#define CONST const

#ifndef TRUE
// BOOL is a plain int, so any nonzero value counts as true; compare with FALSE rather than TRUE.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef unsigned char BYTE;
typedef unsigned char UCHAR;
typedef UCHAR* PUCHAR;
typedef unsigned short WORD;
// Fixed at 32 bits because unsigned long is 64 bits wide on 64-bit Linux; structure layouts and
// wraparound depend on this width.
typedef std::uint32_t DWORD;
typedef int BOOL;
typedef int INT;
typedef unsigned int UINT;
typedef std::int32_t LONG;
typedef std::uint32_t ULONG;
typedef short SHORT;
typedef unsigned short USHORT;
typedef char CHAR;
// Byte counts must use sizeof(WCHAR): five units take 10 bytes on Windows but 20 on Linux.
typedef wchar_t WCHAR;
typedef std::int64_t LONGLONG;
typedef std::uint64_t ULONGLONG;
typedef std::uint64_t DWORD64;
typedef std::uint32_t UINT32;
typedef std::uint64_t UINT64;
typedef std::intptr_t INT_PTR;
typedef std::intptr_t LONG_PTR;
typedef std::uintptr_t UINT_PTR;
typedef std::uintptr_t ULONG_PTR;
typedef std::uintptr_t DWORD_PTR;
typedef std::size_t SIZE_T;
typedef LONG_PTR LRESULT;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef WORD ATOM;
typedef LONG HRESULT;
typedef LONG LSTATUS;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;
typedef WORD LANGID;

typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef const CHAR* LPCCH;
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;
typedef const WCHAR* LPCWCH;
typedef BOOL* LPBOOL;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;

typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;

// Gives each handle name its own dummy struct, so passing an HWND where an HKEY is expected fails
// to compile. HANDLE stays void*, so every such handle converts to it implicitly, but coming back
// needs a cast.
#define DECLARE_HANDLE(name)                                                                       \
    struct name##__                                                                                \
    {                                                                                              \
        int unused;                                                                                \
    };                                                                                             \
    typedef struct name##__* name

DECLARE_HANDLE(HWND);
DECLARE_HANDLE(HINSTANCE);
DECLARE_HANDLE(HHOOK);
DECLARE_HANDLE(HKL);
DECLARE_HANDLE(HKEY);
DECLARE_HANDLE(HMENU);
DECLARE_HANDLE(HICON);
DECLARE_HANDLE(HBRUSH);
DECLARE_HANDLE(HMONITOR);
DECLARE_HANDLE(HWINEVENTHOOK);
// An alias, not a new handle type: overloads cannot tell HMODULE from HINSTANCE, nor HCURSOR from
// HICON.
typedef HINSTANCE HMODULE;
typedef HICON HCURSOR;
typedef HKEY* PHKEY;

typedef struct tagPOINT
{
    LONG x;
    LONG y;
} POINT, *PPOINT, *LPPOINT;

typedef struct tagRECT
{
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT, *LPRECT;

typedef struct _SECURITY_ATTRIBUTES
{
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// The sublanguage sits above the low 10 bits: primary 0x19 with sublanguage 1 gives 0x0400 | 0x19
// = 0x0419, and the next two macros take it apart again.
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define PRIMARYLANGID(lgid) ((WORD)(lgid)&0x3ff)
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
// Yields bits 16 to 31 as an unsigned value, even from a 64-bit argument; a signed quantity needs
// a cast to SHORT afterwards.
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
// Carries a 16-bit atom in the pointer value itself, so the result must not be dereferenced.
#define MAKEINTATOM(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))

#define S_OK ((HRESULT)0L)
// Nonnegative, so SUCCEEDED accepts it; code that must tell it from S_OK has to compare the
// values.
#define S_FALSE ((HRESULT)1L)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
// The cast to 32 bits makes this negative, which FAILED relies on; as a 64-bit long the bare
// literal would be positive.
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define E_HANDLE ((HRESULT)0x80070006L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_NOTIMPL ((HRESULT)0x80004001L)

#define MAX_PATH 260
