/*
 * Joins a COM apartment and leaves it only after a successful CoInitializeEx, S_FALSE included, so
 * COM's per-thread count stays balanced.
 */
#include "platform/windows/ComApartment.h"

namespace platform::windows {

ComApartment::ComApartment(DWORD mode)
    : m_result(CoInitializeEx(nullptr, mode)),
      m_valid(SUCCEEDED(m_result) || m_result == RPC_E_CHANGED_MODE),
      m_uninitialize(SUCCEEDED(m_result))
{}

ComApartment::~ComApartment()
{
    if (m_uninitialize)
        CoUninitialize();
}

} // namespace platform::windows
