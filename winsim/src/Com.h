#pragma once
// winsim internals shared by the COM, UI Automation and MSAA simulations: apartments, the base
// of every simulated COM object, and the accessibility a window reports.
#include "State.h"

#include <oleauto.h>
#include <uiautomation.h>

#include <atomic>
#include <string>
#include <string_view>

namespace winsim::detail {

// Apartment ids: none, the multithreaded apartment, or the id of the thread that owns a
// single-threaded apartment (thread ids start far above 1).
inline constexpr DWORD noApartment = 0;
inline constexpr DWORD multithreadedApartment = 1;

// The apartment of the calling thread (lock held): its own, else the implicit multithreaded
// apartment while some thread has joined that, else none.
DWORD callerApartmentLocked();

// The reference count and home apartment of a simulated COM object. Calls from another apartment
// fail with RPC_E_WRONG_THREAD, from a thread in none with CO_E_NOTINITIALIZED.
class ComObject
{
public:
    explicit ComObject(DWORD apartment);
    virtual ~ComObject();
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    ULONG addRef();
    ULONG release();
    // S_OK when the calling thread may use the object. Takes the lock.
    HRESULT checkCaller() const;
    // How a call with an out pointer opens: checkCaller, then E_POINTER when `out` is null.
    HRESULT checkCall(const void* out) const;
    DWORD apartment() const { return m_apartment; }

private:
    std::atomic<ULONG> m_refs{1};
    DWORD m_apartment;
};

#define WINSIM_COM_REFCOUNT                                                                        \
    ULONG STDMETHODCALLTYPE AddRef() override                                                      \
    {                                                                                              \
        return addRef();                                                                           \
    }                                                                                              \
    ULONG STDMETHODCALLTYPE Release() override                                                     \
    {                                                                                              \
        return release();                                                                          \
    }

// What a window reports to UI Automation and MSAA: the set value or its kind's defaults.
Accessibility effectiveAccessibility(const Window& window);
// The text patterns show: the edit control's text, else the window's title.
std::u16string accessibleText(const Window& window);
// The selection the Text pattern reports (UTF-16 units, start ≤ end).
std::pair<std::size_t, std::size_t> accessibleSelection(const Window& window);

BSTR newBstr(std::u16string_view text);

// The UI Automation root object (Uia.cpp), living in `apartment`.
IUnknown* newAutomation(DWORD apartment);
// The multimedia device enumerator (AudioCapture.cpp), living in `apartment`.
IUnknown* newDeviceEnumerator(DWORD apartment);
// The WMI locator (Wmi.cpp), living in `apartment`.
IUnknown* newWbemLocator(DWORD apartment);

} // namespace winsim::detail
