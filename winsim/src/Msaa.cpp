// winsim MSAA: the accessible objects of windows of simulated programs, with role and state.
#include "Com.h"

#include <oleacc.h>

#include <chrono>

const IID IID_IAccessible = {
    0x618736E0, 0x3C3D, 0x11CF, {0x81, 0x0C, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

namespace winsim::detail {

namespace {

// An MSAA call reaches the program through a sent WM_GETOBJECT and cross-process COM calls: into
// a hung program it waits until the program answers or the call is given up, which takes long.
constexpr std::chrono::milliseconds hungProgramCallTimeout{20000};
// What a call given up on a hung program returns (RPC_E_TIMEOUT).
constexpr HRESULT callTimedOut = static_cast<HRESULT>(0x8001011FL);

// Waits (lock held) while the window's program is hung; the error to return, or S_OK.
HRESULT waitForProgram(std::unique_lock<std::mutex>& lock, HWND hwnd)
{
    if (waitWhileHung(lock, hwnd, std::chrono::steady_clock::now() + hungProgramCallTimeout))
        return S_OK;
    return windowOf(hwnd) ? callTimedOut : E_FAIL;
}

class Accessible final : public IAccessible, public ComObject
{
public:
    Accessible(DWORD apartment, HWND hwnd, bool windowObject)
        : ComObject(apartment), m_hwnd(hwnd), m_windowObject(windowObject)
    {}
    WINSIM_COM_REFCOUNT
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IAccessible) {
            AddRef();
            *out = static_cast<IAccessible*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT varChild, VARIANT* pvarRole) override
    {
        return query(varChild, pvarRole, [this](const Window&, const Accessibility& a) {
            return m_windowObject ? LONG{ROLE_SYSTEM_WINDOW} : *a.msaaRole;
        });
    }

    HRESULT STDMETHODCALLTYPE get_accState(VARIANT varChild, VARIANT* pvarState) override
    {
        return query(varChild, pvarState, [](const Window& window, const Accessibility& a) {
            LONG value = a.msaaState;
            if (focusedWindowLocked() == window.handle)
                value |= STATE_SYSTEM_FOCUSED;
            return value;
        });
    }

private:
    template <typename Fn> HRESULT query(const VARIANT& child, VARIANT* out, Fn&& fn)
    {
        if (HRESULT hr = checkCall(out); FAILED(hr))
            return hr;
        VariantInit(out);
        if (child.vt != VT_I4 || child.lVal != CHILDID_SELF)
            return E_INVALIDARG;
        std::unique_lock<std::mutex> lock(state().m);
        if (!windowOf(m_hwnd))
            return E_FAIL;
        if (HRESULT hr = waitForProgram(lock, m_hwnd); FAILED(hr))
            return hr;
        const Window* window = windowOf(m_hwnd);
        if (!window)
            return E_FAIL;
        const Accessibility a = effectiveAccessibility(*window);
        if (!a.msaaRole && !m_windowObject)
            return E_FAIL;
        out->vt = VT_I4;
        out->lVal = fn(*window, a);
        return S_OK;
    }

    HWND m_hwnd;
    bool m_windowObject;
};

// The accessible object of a window (lock taken here), or the error to return.
HRESULT accessibleOf(const char* function, HWND hwnd, DWORD objectId, IAccessible** out)
{
    *out = nullptr;
    DWORD apartment = noApartment;
    bool windowObject = false;
    {
        std::unique_lock<std::mutex> lock(state().m);
        countCall(function);
        if (failing(function))
            return E_FAIL;
        apartment = callerApartmentLocked();
        if (apartment == noApartment)
            return CO_E_NOTINITIALIZED;
        if (!windowOf(hwnd))
            return E_INVALIDARG;
        if (HRESULT hr = waitForProgram(lock, hwnd); FAILED(hr))
            return hr;
        const Window* window = windowOf(hwnd);
        if (!window)
            return E_INVALIDARG;
        windowObject = static_cast<LONG>(objectId) == OBJID_WINDOW;
        if (!windowObject && static_cast<LONG>(objectId) != OBJID_CLIENT)
            return E_INVALIDARG;
        if (!windowObject && !effectiveAccessibility(*window).msaaRole)
            return E_FAIL; // a control without MSAA support
    }
    *out = new Accessible(apartment, hwnd, windowObject);
    return S_OK;
}

} // namespace

} // namespace winsim::detail

using namespace winsim::detail;

STDAPI AccessibleObjectFromWindow(HWND hwnd, DWORD dwId, REFIID riid, void** ppvObject)
{
    if (!ppvObject)
        return E_INVALIDARG;
    *ppvObject = nullptr;
    IAccessible* object = nullptr;
    if (HRESULT hr = accessibleOf("AccessibleObjectFromWindow", hwnd, dwId, &object); FAILED(hr))
        return hr;
    const HRESULT hr = object->QueryInterface(riid, ppvObject);
    object->Release();
    return hr;
}

STDAPI AccessibleObjectFromEvent(HWND hwnd, DWORD dwId, DWORD dwChildId, IAccessible** ppacc,
                                 VARIANT* pvarChild)
{
    if (!ppacc || !pvarChild)
        return E_INVALIDARG;
    VariantInit(pvarChild);
    if (HRESULT hr = accessibleOf("AccessibleObjectFromEvent", hwnd, dwId, ppacc); FAILED(hr))
        return hr;
    pvarChild->vt = VT_I4;
    pvarChild->lVal = static_cast<LONG>(dwChildId);
    return S_OK;
}
