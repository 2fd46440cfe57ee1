#pragma once
// winsim: COM start-up, apartments and object creation. Each thread joins an apartment with
// CoInitializeEx: a single-threaded apartment of its own (COINIT_APARTMENTTHREADED) or the
// process's multithreaded apartment (COINIT_MULTITHREADED). A thread that did not join one is in
// the implicit multithreaded apartment while some thread of the process has joined it, and in
// none otherwise. Objects created here may only be called from the apartment that created them
// (RPC_E_WRONG_THREAD otherwise); a thread in no apartment gets CO_E_NOTINITIALIZED.
#include "unknwn.h"
#include "windef.h"

typedef enum tagCOINIT {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8
} COINIT;

typedef enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10
} CLSCTX;
#define CLSCTX_ALL                                                                                 \
    (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void WINAPI CoUninitialize(void);
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID* ppv);

// Task memory: blocks that COM hands out to callers (endpoint identifiers, mix formats).
LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb);
void WINAPI CoTaskMemFree(LPVOID pv);

#define STGM_READ 0x00000000L
