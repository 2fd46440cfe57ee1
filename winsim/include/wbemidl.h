#pragma once
// winsim: the WMI client interfaces, as far as the Windows layer uses them (the locator, a
// namespace's query, the result enumerator and a result object's properties). Only the namespace
// "ROOT\CIMV2" and the class Win32_ComputerSystemProduct exist; its UUID comes from
// winsim::setComputerProductUuid.
#include "objbase.h"
#include "oleauto.h"
#include "unknwn.h"

typedef long CIMTYPE;
struct IWbemContext;

#define WBEM_FLAG_RETURN_IMMEDIATELY 0x10
#define WBEM_FLAG_FORWARD_ONLY 0x20
#define WBEM_INFINITE 0xFFFFFFFF
#define WBEM_S_NO_ERROR 0
#define WBEM_S_FALSE 1
#define WBEM_E_NOT_FOUND ((HRESULT)0x80041002L)
#define WBEM_E_INVALID_NAMESPACE ((HRESULT)0x8004100EL)
#define WBEM_E_INVALID_QUERY ((HRESULT)0x80041017L)

extern const CLSID CLSID_WbemLocator;
extern const IID IID_IWbemLocator;
extern const IID IID_IWbemServices;
extern const IID IID_IEnumWbemClassObject;
extern const IID IID_IWbemClassObject;

struct IWbemClassObject : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Get(LPCWSTR wszName, long lFlags, VARIANT* pVal,
                                          CIMTYPE* pType, long* plFlavor) = 0;
};

struct IEnumWbemClassObject : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Next(long lTimeout, ULONG uCount,
                                           IWbemClassObject** apObjects, ULONG* puReturned) = 0;
};

struct IWbemServices : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR strQueryLanguage, const BSTR strQuery,
                                                long lFlags, IWbemContext* pCtx,
                                                IEnumWbemClassObject** ppEnum) = 0;
};

struct IWbemLocator : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR strNetworkResource,
                                                    const BSTR strUser, const BSTR strPassword,
                                                    const BSTR strLocale, long lSecurityFlags,
                                                    const BSTR strAuthority, IWbemContext* pCtx,
                                                    IWbemServices** ppNamespace) = 0;
};
