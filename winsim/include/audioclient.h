/*
 * Recording runs through two interfaces: IAudioClient sets up and drives a stream, and
 * IAudioCaptureClient, fetched from it with GetService, hands out the recorded packets. A caller
 * initializes the client before fetching the service and starting the stream. It then loops over
 * GetNextPacketSize, GetBuffer and ReleaseBuffer until it stops.
 */
#pragma once
// winsim: the audio client of the Windows audio session API (WASAPI), written from its
// documented types, constants, result codes and interfaces. Only the members the Windows layer
// uses, in their documented order.
#include "mmreg.h"
#include "objbase.h"
#include "unknwn.h"

// Counts units of 100 nanoseconds, so a buffer of 20 ms is 200000.
typedef LONGLONG REFERENCE_TIME;

typedef enum _AUDCLNT_SHAREMODE {
    AUDCLNT_SHAREMODE_SHARED = 0,
    AUDCLNT_SHAREMODE_EXCLUSIVE = 1
} AUDCLNT_SHAREMODE;

typedef enum _AUDCLNT_BUFFERFLAGS {
    AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY = 0x1,
    AUDCLNT_BUFFERFLAGS_SILENT = 0x2,
    AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR = 0x4
} AUDCLNT_BUFFERFLAGS;

extern const IID IID_IAudioClient;
extern const IID IID_IAudioCaptureClient;

#define AUDCLNT_E_NOT_INITIALIZED ((HRESULT)0x88890001L)
#define AUDCLNT_E_ALREADY_INITIALIZED ((HRESULT)0x88890002L)
#define AUDCLNT_E_WRONG_ENDPOINT_TYPE ((HRESULT)0x88890003L)
#define AUDCLNT_E_DEVICE_INVALIDATED ((HRESULT)0x88890004L)
#define AUDCLNT_E_NOT_STOPPED ((HRESULT)0x88890005L)
#define AUDCLNT_E_OUT_OF_ORDER ((HRESULT)0x88890007L)
#define AUDCLNT_E_UNSUPPORTED_FORMAT ((HRESULT)0x88890008L)
#define AUDCLNT_E_INVALID_SIZE ((HRESULT)0x88890009L)
#define AUDCLNT_E_DEVICE_IN_USE ((HRESULT)0x8889000AL)
// The top bit is clear, unlike in the codes above, so SUCCEEDED accepts it; a caller has to
// compare for it to notice an empty buffer.
#define AUDCLNT_S_BUFFER_EMPTY ((HRESULT)0x08890001L)

struct IAudioClient : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE ShareMode, DWORD StreamFlags,
                                                 REFERENCE_TIME hnsBufferDuration,
                                                 REFERENCE_TIME hnsPeriodicity,
                                                 const WAVEFORMATEX* pFormat,
                                                 LPCGUID AudioSessionGuid) = 0;
    // The format comes in task memory, which the caller releases with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** ppDeviceFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** ppv) = 0;
};

struct IAudioCaptureClient : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** ppData, UINT32* pNumFramesToRead,
                                                DWORD* pdwFlags, UINT64* pu64DevicePosition,
                                                UINT64* pu64QPCPosition) = 0;
    // Pairs with a successful GetBuffer and ends the use of its pointer; pass the packet's full
    // frame count, or 0 to get the same packet again.
    virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 NumFramesRead) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* pNumFramesInNextPacket) = 0;
};
