#pragma once

#include <windows.h>

#include <objbase.h>

namespace platform::windows {

// Makes the calling thread a member of a COM apartment for the object's lifetime: joins the
// requested one, or keeps the one the thread is already in (RPC_E_CHANGED_MODE), and balances
// its own successful CoInitializeEx with CoUninitialize on destruction. Create and destroy it on
// the same thread.
class ComApartment
{
public:
    explicit ComApartment(DWORD mode);
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    // The thread is in an apartment: COM objects may be created and called on it.
    bool valid() const { return m_valid; }
    HRESULT result() const { return m_result; }

private:
    HRESULT m_result;
    bool m_valid;
    bool m_uninitialize;
};

} // namespace platform::windows
