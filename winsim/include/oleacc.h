#pragma once
// winsim: Microsoft Active Accessibility (MSAA) for the windows of simulated programs: the
// accessible object of a window and its role and state. The object ids (OBJID_*) and
// CHILDID_SELF are in winuser.h, as on Windows.
#include "oleauto.h"
#include "windows.h"

#define ROLE_SYSTEM_WINDOW 0x9
#define ROLE_SYSTEM_CLIENT 0xA
#define ROLE_SYSTEM_DOCUMENT 0xF
#define ROLE_SYSTEM_PUSHBUTTON 0x2B
#define ROLE_SYSTEM_TEXT 0x2A

#define STATE_SYSTEM_UNAVAILABLE 0x00000001
#define STATE_SYSTEM_FOCUSED 0x00000004
#define STATE_SYSTEM_READONLY 0x00000040
#define STATE_SYSTEM_FOCUSABLE 0x00100000
#define STATE_SYSTEM_PROTECTED 0x20000000

extern const IID IID_IAccessible;

struct IAccessible : public IDispatch
{
    virtual HRESULT STDMETHODCALLTYPE get_accRole(VARIANT varChild, VARIANT* pvarRole) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_accState(VARIANT varChild, VARIANT* pvarState) = 0;
};

STDAPI AccessibleObjectFromWindow(HWND hwnd, DWORD dwId, REFIID riid, void** ppvObject);
STDAPI AccessibleObjectFromEvent(HWND hwnd, DWORD dwId, DWORD dwChildId, IAccessible** ppacc,
                                 VARIANT* pvarChild);
