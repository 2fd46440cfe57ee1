/*
 * Finds audio endpoints and opens them. An IMMDeviceEnumerator leads to an IMMDevice by default
 * role, by identifier, or through an IMMDeviceCollection filtered by direction and state. The
 * device then gives access to its properties, or through Activate to an interface such as
 * IAudioClient for streaming.
 */
#pragma once
// winsim: the multimedia device API (audio endpoints), written from its documented types,
// constants and interfaces. Only the members the Windows layer uses, in their documented order.
// The endpoints are scripted through winsim/audio.h.
#include "objbase.h"
#include "propsys.h"
#include "unknwn.h"

// eAll is meant for EnumAudioEndpoints; a default endpoint has to be asked for with eRender or
// eCapture.
typedef enum __MIDL___MIDL_itf_mmdeviceapi_0000_0000_0001 {
    eRender = 0,
    eCapture = 1,
    eAll = 2
} EDataFlow;

typedef enum __MIDL___MIDL_itf_mmdeviceapi_0000_0000_0002 {
    eConsole = 0,
    eMultimedia = 1,
    eCommunications = 2
} ERole;

extern const CLSID CLSID_MMDeviceEnumerator;
extern const IID IID_IMMDeviceEnumerator;
extern const IID IID_IMMDevice;
extern const IID IID_IMMDeviceCollection;

#define DEVICE_STATE_ACTIVE 0x00000001
#define DEVICE_STATE_DISABLED 0x00000002
#define DEVICE_STATE_NOTPRESENT 0x00000004
#define DEVICE_STATE_UNPLUGGED 0x00000008
// The four states are separate bits, 1 + 2 + 4 + 8 = 0xf, so a mask for EnumAudioEndpoints can
// join several with |.
#define DEVICE_STATEMASK_ALL 0x0000000f

struct IMMDevice : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD dwClsCtx,
                                               PROPVARIANT* pActivationParams,
                                               void** ppInterface) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD stgmAccess,
                                                        IPropertyStore** ppProperties) = 0;
    // The identifier is a task memory string that the caller releases with CoTaskMemFree;
    // GetDevice turns it back into the endpoint.
    virtual HRESULT STDMETHODCALLTYPE GetId(LPWSTR* ppstrId) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetState(DWORD* pdwState) = 0;
};

struct IMMDeviceCollection : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetCount(UINT* pcDevices) = 0;
    // nDevice counts from 0 and has to stay below the number GetCount reports.
    virtual HRESULT STDMETHODCALLTYPE Item(UINT nDevice, IMMDevice** ppDevice) = 0;
};

struct IMMDeviceEnumerator : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask,
                                                         IMMDeviceCollection** ppDevices) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role,
                                                              IMMDevice** ppEndpoint) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR pwstrId, IMMDevice** ppDevice) = 0;
};
