#pragma once
// winsim: property keys and the read side of property stores.
#include "propidl.h"
#include "unknwn.h"

typedef struct _tagpropertykey
{
    GUID fmtid;
    DWORD pid;
} PROPERTYKEY;
typedef const PROPERTYKEY& REFPROPERTYKEY;

extern const IID IID_IPropertyStore;

// Only the members the Windows layer uses; it derives from IUnknown as on Windows.
struct IPropertyStore : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) = 0;
};
