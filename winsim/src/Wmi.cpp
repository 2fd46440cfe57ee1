// winsim WMI: the locator, the namespace ROOT\CIMV2 and its one query, "SELECT UUID FROM
// Win32_ComputerSystemProduct", whose result object carries the UUID set by the test. Every
// object lives in the apartment the locator was created in.
#include "Com.h"

#include "winsim/desktop.h"

#include <wbemidl.h>

#include <optional>

// These values have to match the published ones exactly, because answerFor compares whole IIDs and
// a single wrong digit would turn a QueryInterface into E_NOINTERFACE. A const at namespace scope
// stays internal to its file unless an earlier declaration made it extern.
const CLSID CLSID_WbemLocator = {
    0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const IID IID_IWbemLocator = {
    0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const IID IID_IWbemServices = {
    0x9556DC99, 0x828C, 0x11CF, {0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7}};
const IID IID_IEnumWbemClassObject = {
    0x027947E1, 0xD731, 0x11CE, {0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
const IID IID_IWbemClassObject = {
    0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

namespace winsim::detail {
namespace {

// The one stored UUID, built on first use and handed out by reference so that the setter, the
// reset and ExecQuery share it. An empty optional means the query yields no row, whereas an empty
// string would still yield one.
std::optional<std::u16string>& productUuid()
{
    static std::optional<std::u16string> uuid;
    return uuid;
}

// Held for the process, not per apartment, and read and written under state().m.
bool securityInitialised = false;

// Shared body of the QueryInterface methods. Callers name Interface explicitly so that `this` is
// converted to that base before it becomes a void pointer; storing the address of the whole class
// could point at the wrong base.
template <typename Interface>
HRESULT answerFor(Interface* self, REFIID riid, void** out, const IID& iid)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // IUnknown and the object's own interface get the same pointer, which keeps COM identity
    // comparisons valid. For other IIDs the caller finds null in *out.
    if (!(riid == IID_IUnknown) && !(riid == iid))
        return E_NOINTERFACE;
    // The new pointer carries its own reference, which the caller has to release.
    self->AddRef();
    *out = self;
    return S_OK;
}

// The single result row. It owns its UUID string, so a later setComputerProductUuid does not alter
// a row already handed out.
class ProductObject final : public IWbemClassObject, public ComObject
{
public:
    ProductObject(DWORD apartment, std::u16string uuid)
        : ComObject(apartment), m_uuid(std::move(uuid))
    {}
    WINSIM_COM_REFCOUNT
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        return answerFor<IWbemClassObject>(this, riid, out, IID_IWbemClassObject);
    }
    HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, long, VARIANT* value, CIMTYPE* type,
                                  long* flavor) override
    {
        if (HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        // Lowercasing makes "UUID" and "Uuid" equal. An unknown name returns before any output is
        // written.
        if (!name || lower(fromWideZ(name)) != u"uuid")
            return WBEM_E_NOT_FOUND;
        // Each output is optional. VariantInit overwrites without freeing, so the caller must pass
        // a variant that holds nothing; the new BSTR is then the caller's to clear.
        if (value) {
            VariantInit(value);
            value->vt = VT_BSTR;
            value->bstrVal = newBstr(m_uuid);
        }
        if (type)
            *type = 8; // CIM_STRING
        if (flavor)
            *flavor = 0;
        return WBEM_S_NO_ERROR;
    }

private:
    std::u16string m_uuid;
};

// Forward-only enumerator over at most one row. m_uuid is both the data and the marker that the
// row is still to be delivered.
class ProductEnumerator final : public IEnumWbemClassObject, public ComObject
{
public:
    ProductEnumerator(DWORD apartment, std::optional<std::u16string> uuid)
        : ComObject(apartment), m_uuid(std::move(uuid))
    {}
    WINSIM_COM_REFCOUNT
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        return answerFor<IEnumWbemClassObject>(this, riid, out, IID_IEnumWbemClassObject);
    }
    HRESULT STDMETHODCALLTYPE Next(long, ULONG count, IWbemClassObject** objects,
                                   ULONG* returned) override
    {
        if (HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        if (!objects || !returned)
            return E_POINTER;
        *returned = 0;
        // Asking for zero rows succeeds without using up the pending one.
        if (count == 0)
            return WBEM_S_NO_ERROR;
        if (!m_uuid)
            return WBEM_S_FALSE;
        objects[0] = new ProductObject(apartment(), *m_uuid);
        // ProductObject has its own copy by now, so clearing the optional only marks the end: the
        // following Next returns WBEM_S_FALSE with zero rows.
        m_uuid.reset();
        *returned = 1;
        // WBEM_S_FALSE means fewer rows than requested. With count 5 the caller gets one object,
        // *returned is 1 and the result is still WBEM_S_FALSE.
        return count == 1 ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
    }

private:
    std::optional<std::u16string> m_uuid;
};

class Services final : public IWbemServices, public ComObject
{
public:
    explicit Services(DWORD apartment) : ComObject(apartment) {}
    WINSIM_COM_REFCOUNT
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        return answerFor<IWbemServices>(this, riid, out, IID_IWbemServices);
    }
    // Copies the UUID under the lock and gives the copy to the enumerator, which therefore needs
    // no lock later. Without a UUID the query still succeeds, and the first Next reports the end.
    HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR language, const BSTR query, long, IWbemContext*,
                                        IEnumWbemClassObject** result) override
    {
        if (HRESULT hr = checkCall(result); FAILED(hr))
            return hr;
        *result = nullptr;
        std::optional<std::u16string> uuid;
        {
            std::lock_guard<std::mutex> lock(state().m);
            countCall("IWbemServices::ExecQuery");
            // A forced failure is decided before the arguments are looked at, and the call is
            // counted in either case.
            if (failing("IWbemServices::ExecQuery"))
                return WBEM_E_INVALID_QUERY;
            uuid = productUuid();
        }
        // The whole text is compared, ignoring case only. An extra space or a WHERE clause gives
        // WBEM_E_INVALID_QUERY.
        if (!language || !query || lower(fromWideZ(language)) != u"wql" ||
            lower(fromWideZ(query)) != u"select uuid from win32_computersystemproduct")
            return WBEM_E_INVALID_QUERY;
        *result = new ProductEnumerator(apartment(), std::move(uuid));
        return WBEM_S_NO_ERROR;
    }
};

// Start of the chain: ConnectServer gives Services, ExecQuery gives the enumerator and Next gives
// the row. Each step passes on apartment(), so all four objects belong to the same one.
class Locator final : public IWbemLocator, public ComObject
{
public:
    explicit Locator(DWORD apartment) : ComObject(apartment) {}
    WINSIM_COM_REFCOUNT
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        return answerFor<IWbemLocator>(this, riid, out, IID_IWbemLocator);
    }
    // Only the namespace matters; the unnamed parameters are ignored.
    HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR resource, const BSTR, const BSTR, const BSTR,
                                            long, const BSTR, IWbemContext*,
                                            IWbemServices** services) override
    {
        if (HRESULT hr = checkCall(services); FAILED(hr))
            return hr;
        *services = nullptr;
        {
            std::lock_guard<std::mutex> lock(state().m);
            countCall("IWbemLocator::ConnectServer");
            if (failing("IWbemLocator::ConnectServer"))
                return WBEM_E_INVALID_NAMESPACE;
        }
        // Case is ignored but the form is not: a path with a leading server part does not match.
        if (!resource || lower(fromWideZ(resource)) != u"root\\cimv2")
            return WBEM_E_INVALID_NAMESPACE;
        *services = new Services(apartment());
        return WBEM_S_NO_ERROR;
    }
};

} // namespace

// The cast selects the same base that QueryInterface answers with, so both routes give one
// IUnknown address.
IUnknown* newWbemLocator(DWORD apartment)
{
    return static_cast<IWbemLocator*>(new Locator(apartment));
}

// Takes no lock itself: the caller must hold state().m, and locking that std::mutex again here
// would be undefined behaviour.
void resetWmiLocked()
{
    productUuid().reset();
}

} // namespace winsim::detail

namespace winsim {

// Affects queries run afterwards; existing enumerators keep their copy. Passing nullopt makes the
// query return no row.
void setComputerProductUuid(std::optional<std::u16string> uuid)
{
    std::lock_guard<std::mutex> lock(detail::state().m);
    detail::productUuid() = std::move(uuid);
}

} // namespace winsim

using namespace winsim::detail;

// Counted before the checks, so refused calls are counted too. A thread without an apartment is
// turned away without using up the one success: the next valid call still gets S_OK, and the one
// after it RPC_E_TOO_LATE.
HRESULT WINAPI CoInitializeSecurity(PSECURITY_DESCRIPTOR, LONG, SOLE_AUTHENTICATION_SERVICE*, void*,
                                    DWORD, DWORD, void*, DWORD, void*)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("CoInitializeSecurity");
    if (callerApartmentLocked() == noApartment)
        return CO_E_NOTINITIALIZED;
    if (securityInitialised)
        return RPC_E_TOO_LATE;
    securityInitialised = true;
    return S_OK;
}

// Only a null proxy is refused; the authentication settings are not stored.
HRESULT WINAPI CoSetProxyBlanket(IUnknown* proxy, DWORD, DWORD, WCHAR*, DWORD, DWORD,
                                 RPC_AUTH_IDENTITY_HANDLE, DWORD)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("CoSetProxyBlanket");
    return proxy ? S_OK : E_POINTER;
}
