#pragma once
// winsim: the random number generator of the CNG API (libsodium's randombytes behind it).
#include "windef.h"

#ifndef WINSIM_NTSTATUS_DEFINED
#define WINSIM_NTSTATUS_DEFINED
typedef LONG NTSTATUS;
#endif
typedef PVOID BCRYPT_ALG_HANDLE;

#define BCRYPT_SUCCESS(Status) (((NTSTATUS)(Status)) >= 0)
#define BCRYPT_USE_SYSTEM_PREFERRED_RNG 0x00000002

NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, PUCHAR pbBuffer, ULONG cbBuffer,
                                ULONG dwFlags);
