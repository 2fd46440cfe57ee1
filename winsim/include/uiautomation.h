#pragma once
// winsim: the UI Automation client interfaces, as far as the Windows layer uses them, over the
// windows of simulated programs (winsim::setAccessibility). The focused element is the focus of
// the foreground thread. Pattern and text-range objects read the control live: a range holds two
// positions (UTF-16 units) in its control's text.
#include "oleauto.h"
#include "windows.h"

typedef int PROPERTYID;
typedef int PATTERNID;
typedef int CONTROLTYPEID;

enum TextPatternRangeEndpoint {
    TextPatternRangeEndpoint_Start = 0,
    TextPatternRangeEndpoint_End = 1
};

#define UIA_ValuePatternId 10002
#define UIA_TextPatternId 10014
#define UIA_TextPattern2Id 10024
#define UIA_ControlTypePropertyId 30003
#define UIA_IsPasswordPropertyId 30019
#define UIA_ButtonControlTypeId 50000
#define UIA_EditControlTypeId 50004
#define UIA_DocumentControlTypeId 50030
#define UIA_PaneControlTypeId 50033

#define UIA_E_ELEMENTNOTAVAILABLE ((HRESULT)0x80040201L)
#define UIA_E_TIMEOUT ((HRESULT)0x80131505L)

extern const CLSID CLSID_CUIAutomation;
extern const CLSID CLSID_CUIAutomation8;
extern const IID IID_IUIAutomation;
extern const IID IID_IUIAutomation2;
extern const IID IID_IUIAutomationElement;
extern const IID IID_IUIAutomationValuePattern;
extern const IID IID_IUIAutomationTextPattern;
extern const IID IID_IUIAutomationTextPattern2;
extern const IID IID_IUIAutomationTextRange;
extern const IID IID_IUIAutomationTextRangeArray;

struct IUIAutomationTextRange : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Clone(IUIAutomationTextRange** clonedRange) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompareEndpoints(TextPatternRangeEndpoint srcEndPoint,
                                                       IUIAutomationTextRange* range,
                                                       TextPatternRangeEndpoint targetEndPoint,
                                                       int* compValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    MoveEndpointByRange(TextPatternRangeEndpoint srcEndPoint, IUIAutomationTextRange* range,
                        TextPatternRangeEndpoint targetEndPoint) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetText(int maxLength, BSTR* text) = 0;
};

struct IUIAutomationTextRangeArray : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE get_Length(int* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetElement(int index, IUIAutomationTextRange** element) = 0;
};

struct IUIAutomationTextPattern : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetSelection(IUIAutomationTextRangeArray** ranges) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DocumentRange(IUIAutomationTextRange** range) = 0;
};

struct IUIAutomationTextPattern2 : public IUIAutomationTextPattern
{
};

struct IUIAutomationValuePattern : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE get_CurrentValue(BSTR* retVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsReadOnly(BOOL* retVal) = 0;
};

struct IUIAutomationElement : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(PROPERTYID propertyId,
                                                              VARIANT* retVal) = 0;
    // A pattern the element does not support gives S_OK and a null pointer.
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(PATTERNID patternId, REFIID riid,
                                                          void** patternObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentControlType(CONTROLTYPEID* retVal) = 0;
};

struct IUIAutomation : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetFocusedElement(IUIAutomationElement** element) = 0;
};

// The time-outs of calls into providers (milliseconds); Windows' defaults are 2000 for the
// connection and 20000 for a transaction.
struct IUIAutomation2 : public IUIAutomation
{
    virtual HRESULT STDMETHODCALLTYPE get_AutoSetFocus(BOOL* autoSetFocus) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AutoSetFocus(BOOL autoSetFocus) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ConnectionTimeout(DWORD* timeout) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ConnectionTimeout(DWORD timeout) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TransactionTimeout(DWORD* timeout) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TransactionTimeout(DWORD timeout) = 0;
};
