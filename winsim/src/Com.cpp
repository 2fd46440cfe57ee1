// winsim COM: apartments per thread, object creation, the base of the simulated objects,
// automation strings and variants.
#include "Com.h"

#include <mmdeviceapi.h>
#include <wbemidl.h>

#include <cstring>
#include <new>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace winsim::detail {

namespace {

// Atomic because the ComObject constructor and destructor and the BSTR functions change these
// counts without taking the state lock.
std::atomic<std::size_t> g_liveObjects{0};
std::atomic<std::size_t> g_liveBstrs{0};

// A BSTR's block: the length in bytes, then the units, then a terminating zero.
struct BstrHeader
{
    // Counts bytes, not units, and leaves out the terminating zero; SysStringLen divides it back
    // into units.
    std::uint32_t bytes;
};

// Steps back one whole WCHAR slot, not sizeof(BstrHeader), because newBstr puts the header at the
// start of that slot. `text` must be a non-null pointer that came from newBstr.
BstrHeader* headerOf(BSTR text)
{
    return reinterpret_cast<BstrHeader*>(reinterpret_cast<char*>(text) - sizeof(WCHAR));
}

// A header larger than its slot would run into the first unit of the text.
static_assert(sizeof(BstrHeader) <= sizeof(WCHAR));

} // namespace

DWORD callerApartmentLocked()
{
    const ThreadState& thread = currentThread();
    if (thread.comInits > 0)
        return thread.comMta ? multithreadedApartment : thread.id;
    // A thread that never initialized COM still gets the multithreaded apartment here, but only
    // while mtaThreads is above zero. Its answer can therefore change when another thread calls
    // CoUninitialize.
    return state().mtaThreads > 0 ? multithreadedApartment : noApartment;
}

ComObject::ComObject(DWORD apartment) : m_apartment(apartment)
{
    ++g_liveObjects;
}

ComObject::~ComObject()
{
    --g_liveObjects;
}

ULONG ComObject::addRef()
{
    return ++m_refs;
}

ULONG ComObject::release()
{
    // The count is kept in a local because m_refs is gone once the object deletes itself.
    const ULONG left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

// Takes the state mutex, which is not recursive, so a caller must not already hold it. All threads
// in the multithreaded apartment compare equal, while a single-threaded apartment matches only its
// own thread's id.
HRESULT ComObject::checkCaller() const
{
    std::lock_guard<std::mutex> lock(state().m);
    const DWORD caller = callerApartmentLocked();
    if (caller == noApartment)
        return CO_E_NOTINITIALIZED;
    return caller == m_apartment ? S_OK : RPC_E_WRONG_THREAD;
}

HRESULT ComObject::checkCall(const void* out) const
{
    if (HRESULT hr = checkCaller(); FAILED(hr))
        return hr;
    return out ? S_OK : E_POINTER;
}

// Returns a pointer to the first unit, one slot into the block. For "ab" the block has four slots:
// header, 'a', 'b' and zero, with bytes set to 2 * sizeof(WCHAR). Returns null when allocation
// fails, and the live count then stays unchanged.
BSTR newBstr(std::u16string_view text)
{
    // The header takes one WCHAR slot in front of the units, so the units stay aligned.
    auto* block = new (std::nothrow) WCHAR[text.size() + 2];
    if (!block)
        return nullptr;
    reinterpret_cast<BstrHeader*>(block)->bytes =
        static_cast<std::uint32_t>(text.size() * sizeof(WCHAR));
    for (std::size_t i = 0; i < text.size(); ++i)
        block[i + 1] = static_cast<WCHAR>(text[i]);
    block[text.size() + 1] = 0;
    ++g_liveBstrs;
    return block + 1;
}

} // namespace winsim::detail

using namespace winsim::detail;

// ---- apartments and objects -------------------------------------------------------------------

HRESULT WINAPI CoInitializeEx(LPVOID, DWORD dwCoInit)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("CoInitializeEx");
    if (failing("CoInitializeEx"))
        return E_OUTOFMEMORY;
    ThreadState& thread = currentThread();
    // Multithreaded is the absence of the apartment flag, so a dwCoInit of 0 selects it.
    const bool multithreaded = (dwCoInit & COINIT_APARTMENTTHREADED) == 0;
    if (thread.comInits > 0) {
        // A refused change of mode leaves comInits alone, so it must not be paired with a
        // CoUninitialize. The S_FALSE path below does count and needs one.
        if (thread.comMta != multithreaded)
            return RPC_E_CHANGED_MODE;
        ++thread.comInits;
        return S_FALSE;
    }
    thread.comInits = 1;
    thread.comMta = multithreaded;
    // Counts threads, not calls: nested initializations return earlier and don't reach this.
    if (multithreaded)
        ++s.mtaThreads;
    return S_OK;
}

void WINAPI CoUninitialize(void)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("CoUninitialize");
    ThreadState& thread = currentThread();
    if (thread.comInits == 0)
        return;
    // Only the outermost call leaves the apartment. After two successful CoInitializeEx calls, the
    // first CoUninitialize takes comInits from 2 to 1 and mtaThreads stays as it was.
    if (--thread.comInits == 0 && thread.comMta) {
        --s.mtaThreads;
        thread.comMta = false;
    }
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    DWORD apartment = noApartment;
    {
        // The lock covers only the bookkeeping and the apartment lookup. It is released before any
        // object code runs, since ComObject::checkCaller locks the same mutex.
        std::lock_guard<std::mutex> lock(state().m);
        countCall("CoCreateInstance");
        if (failing("CoCreateInstance"))
            return REGDB_E_CLASSNOTREG;
        apartment = callerApartmentLocked();
    }
    if (apartment == noApartment)
        return CO_E_NOTINITIALIZED;
    if (pUnkOuter)
        return CLASS_E_NOAGGREGATION;
    // Other context bits are ignored as long as the in-process one is among them.
    if (!(dwClsContext & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    IUnknown* object = nullptr;
    if (rclsid == CLSID_CUIAutomation || rclsid == CLSID_CUIAutomation8)
        object = newAutomation(apartment);
    else if (rclsid == CLSID_MMDeviceEnumerator)
        object = newDeviceEnumerator(apartment);
    else if (rclsid == CLSID_WbemLocator)
        object = newWbemLocator(apartment);
    else
        return REGDB_E_CLASSNOTREG;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    // Drops the creation reference. If QueryInterface succeeded, the caller's reference keeps the
    // object alive; if it failed, this is the last one and the object goes away.
    object->Release();
    return hr;
}

// ---- strings and variants ---------------------------------------------------------------------

BSTR WINAPI SysAllocString(const OLECHAR* psz)
{
    // Null gives null, but an empty string gives a real BSTR of length 0 that must be freed.
    if (!psz)
        return nullptr;
    std::u16string text;
    for (; *psz; ++psz)
        text.push_back(static_cast<char16_t>(*psz));
    return newBstr(text);
}

// Copies exactly `ui` units, zeros included, without looking for a terminator. A null strIn yields
// `ui` zero units.
BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    std::u16string text(ui, u'\0');
    if (strIn)
        for (UINT i = 0; i < ui; ++i)
            text[i] = static_cast<char16_t>(strIn[i]);
    return newBstr(text);
}

void WINAPI SysFreeString(BSTR bstrString)
{
    if (!bstrString)
        return;
    --g_liveBstrs;
    // The allocation begins at the header slot, one WCHAR before the pointer callers hold.
    delete[](bstrString - 1);
}

UINT WINAPI SysStringLen(BSTR pbstr)
{
    // Reads the stored length, so embedded zeros count and a null BSTR has length 0.
    return pbstr ? headerOf(pbstr)->bytes / sizeof(WCHAR) : 0;
}

void WINAPI VariantInit(VARIANTARG* pvarg)
{
    if (!pvarg)
        return;
    std::memset(static_cast<void*>(pvarg), 0, sizeof(VARIANT));
    pvarg->vt = VT_EMPTY;
}

// Releases what the variant owns for strings and interface pointers; other types are simply
// zeroed. Ending in VT_EMPTY means a second clear releases nothing.
HRESULT WINAPI VariantClear(VARIANTARG* pvarg)
{
    if (!pvarg)
        return E_INVALIDARG;
    switch (pvarg->vt) {
    case VT_BSTR: SysFreeString(pvarg->bstrVal); break;
    case VT_UNKNOWN:
        if (pvarg->punkVal)
            pvarg->punkVal->Release();
        break;
    case VT_DISPATCH:
        if (pvarg->pdispVal)
            pvarg->pdispVal->Release();
        break;
    default: break;
    }
    VariantInit(pvarg);
    return S_OK;
}

// ---- control surface --------------------------------------------------------------------------

namespace winsim {

std::size_t liveComObjects()
{
    return g_liveObjects.load();
}

std::size_t liveBstrs()
{
    return g_liveBstrs.load();
}

} // namespace winsim
