// winsim UI Automation: the automation root, the focused element with its properties and the
// Value, Text and Text2 patterns, text ranges and range arrays, over the windows of simulated
// programs. Every object lives in the apartment the root was created in.
#include "Com.h"

#include <algorithm>
#include <chrono>
#include <vector>

const CLSID CLSID_CUIAutomation = {
    0xFF48DBA4, 0x60EF, 0x4201, {0xAA, 0x87, 0x54, 0x10, 0x3E, 0xEF, 0x59, 0x4E}};
const CLSID CLSID_CUIAutomation8 = {
    0xE22AD333, 0xB25F, 0x460C, {0x83, 0xD0, 0x05, 0x81, 0x10, 0x73, 0x95, 0xC9}};
// Clients pass interface identifiers by value and answer() compares them whole, so one changed
// digit would make a QueryInterface for that interface fail.
const IID IID_IUIAutomation = {
    0x30CBE57D, 0xD9D0, 0x452A, {0xAB, 0x13, 0x7A, 0xC5, 0xAC, 0x48, 0x25, 0xEE}};
const IID IID_IUIAutomation2 = {
    0x34723AFF, 0x0C9D, 0x49D0, {0x98, 0x96, 0x7A, 0xB5, 0x2D, 0xF8, 0xCD, 0x8A}};
const IID IID_IUIAutomationElement = {
    0xD22108AA, 0x8AC5, 0x49A5, {0x83, 0x7B, 0x37, 0xBB, 0xB3, 0xD7, 0x59, 0x1E}};
const IID IID_IUIAutomationValuePattern = {
    0xA94CD8B1, 0x0844, 0x4CD6, {0x9D, 0x2D, 0x64, 0x05, 0x37, 0xAB, 0x39, 0xE9}};
const IID IID_IUIAutomationTextPattern = {
    0x32EBA289, 0x3583, 0x42C9, {0x9C, 0x59, 0x3B, 0x6D, 0x9A, 0x1E, 0x9B, 0x6A}};
const IID IID_IUIAutomationTextPattern2 = {
    0x506A921A, 0xFCC9, 0x409F, {0xB2, 0x3B, 0x37, 0xEB, 0x74, 0x10, 0x68, 0x72}};
const IID IID_IUIAutomationTextRange = {
    0xA543CC6A, 0xF4AE, 0x494B, {0x82, 0x39, 0xC8, 0x14, 0x48, 0x11, 0x87, 0xA8}};
const IID IID_IUIAutomationTextRangeArray = {
    0xCE4AE76A, 0xE717, 0x4C98, {0x81, 0xEA, 0x47, 0x37, 0x1D, 0x02, 0x8E, 0xB6}};

namespace winsim::detail {

namespace {

// The shared QueryInterface. The template argument decides which base pointer is handed out, and
// IUnknown gets that same pointer, so COM's rule that an object has one identity holds. The list
// may name base interfaces too, because a pointer to a derived interface also serves for its base.
template <typename Interface>
HRESULT answer(Interface* self, REFIID riid, void** out, std::initializer_list<const IID*> iids)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown ||
        std::any_of(iids.begin(), iids.end(), [&](const IID* iid) { return riid == *iid; })) {
        // The caller receives a reference of its own and has to release it.
        self->AddRef();
        *out = self;
        return S_OK;
    }
    return E_NOINTERFACE;
}

// Runs `fn` with the live window, under the lock; UIA_E_ELEMENTNOTAVAILABLE once it is gone.
// A call into a hung program waits for it up to the apartment's transaction time-out
// (UIA_E_TIMEOUT).
template <typename Fn> HRESULT withWindow(DWORD apartment, HWND hwnd, Fn&& fn)
{
    // The lock is held while fn runs, so fn must not take it again: the mutex is not recursive.
    // The Window reference must not be kept after fn returns either, as the window may go once the
    // lock is released.
    std::unique_lock<std::mutex> lock(state().m);
    if (!windowOf(hwnd))
        return UIA_E_ELEMENTNOTAVAILABLE;
    // A fixed point in time, so the limit covers the whole wait, however often the thread wakes
    // meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + uiaCallTimeoutLocked(apartment);
    if (!waitWhileHung(lock, hwnd, deadline))
        return windowOf(hwnd) ? UIA_E_TIMEOUT : UIA_E_ELEMENTNOTAVAILABLE;
    // The wait may have released the lock, and the window may have been destroyed in that time, so
    // it is looked up afresh.
    const Window* window = windowOf(hwnd);
    if (!window)
        return UIA_E_ELEMENTNOTAVAILABLE;
    return fn(*window);
}

// Holds two offsets into the window's text, not the text itself. GetText reads the text as it is
// at the time of the call, so a range made before an edit may cover different characters
// afterwards. The offsets are not adjusted when the text changes.
class TextRange final : public IUIAutomationTextRange, public ComObject
{
public:
    TextRange(DWORD apartment, HWND hwnd, std::size_t start, std::size_t end)
        : ComObject(apartment), m_hwnd(hwnd), m_start(start), m_end(end)
    {}
    WINSIM_COM_REFCOUNT
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        return answer<IUIAutomationTextRange>(this, riid, out, {&IID_IUIAutomationTextRange});
    }

    // The copy starts with the same offsets; moving an endpoint of one range afterwards leaves the
    // other alone.
    HRESULT STDMETHODCALLTYPE Clone(IUIAutomationTextRange** clonedRange) override
    {
        if (HRESULT hr = checkCall(clonedRange); FAILED(hr))
            return hr;
        *clonedRange = new TextRange(apartment(), m_hwnd, m_start, m_end);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CompareEndpoints(TextPatternRangeEndpoint srcEndPoint,
                                               IUIAutomationTextRange* range,
                                               TextPatternRangeEndpoint targetEndPoint,
                                               int* compValue) override
    {
        if (HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        // The offsets are private to this class, so the other range has to be a TextRange as well.
        // A null pointer or another implementation makes the cast give null, and offsets of
        // different windows can't be compared.
        const auto* other = dynamic_cast<TextRange*>(range);
        if (!other || !compValue || other->m_hwnd != m_hwnd)
            return E_INVALIDARG;
        // The offsets are unsigned, so they are compared, not subtracted. A start of 2 against an
        // end of 5 gives -1.
        const std::size_t mine = endpoint(srcEndPoint);
        const std::size_t theirs = other->endpoint(targetEndPoint);
        *compValue = mine < theirs ? -1 : (mine > theirs ? 1 : 0);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE MoveEndpointByRange(TextPatternRangeEndpoint srcEndPoint,
                                                  IUIAutomationTextRange* range,
                                                  TextPatternRangeEndpoint targetEndPoint) override
    {
        if (HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        const auto* other = dynamic_cast<TextRange*>(range);
        if (!other || other->m_hwnd != m_hwnd)
            return E_INVALIDARG;
        // Read before either member changes, because range may be this very object.
        const std::size_t position = other->endpoint(targetEndPoint);
        // An endpoint moved across the other one takes that one along.
        if (srcEndPoint == TextPatternRangeEndpoint_Start) {
            // With 2..5, moving the start to 8 gives 8..8, and moving the end to 1 gives 1..1.
            // Start therefore never passes end here, which GetText needs for its subtraction.
            m_start = position;
            m_end = std::max(m_end, position);
        } else {
            m_end = position;
            m_start = std::min(m_start, position);
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetText(int maxLength, BSTR* text) override
    {
        if (HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        // A maxLength of -1 means no limit, and 0 gives an empty string.
        if (!text || maxLength < -1)
            return E_INVALIDARG;
        *text = nullptr;
        return withWindow(apartment(), m_hwnd, [&](const Window& window) {
            const std::u16string all = accessibleText(window);
            // The text may have become shorter since the range was made. Range 4..9 over six units
            // yields the last two; over three units both ends clamp to 3 and the result is empty,
            // not an error.
            const std::size_t start = std::min(m_start, all.size());
            std::size_t length = std::min(m_end, all.size()) - start;
            if (maxLength >= 0)
                length = std::min(length, static_cast<std::size_t>(maxLength));
            *text = newBstr(std::u16string_view(all).substr(start, length));
            return S_OK;
        });
    }

private:
    // Any value other than Start is taken as End.
    std::size_t endpoint(TextPatternRangeEndpoint which) const
    {
        return which == TextPatternRangeEndpoint_Start ? m_start : m_end;
    }

    HWND m_hwnd;
    // Offsets count UTF-16 units from the beginning of the text; m_end is one past the last unit,
    // so equal values make an empty range.
    std::size_t m_start;
    std::size_t m_end;
};

// Takes over one reference to each range passed in. The creator must not release them, and the
// ranges stay alive at least as long as the array.
class TextRangeArray final : public IUIAutomationTextRangeArray, public ComObject
{
public:
    TextRangeArray(DWORD apartment, std::vector<IUIAutomationTextRange*> ranges)
        : ComObject(apartment), m_ranges(std::move(ranges))
    {}
    ~TextRangeArray() override
    {
        for (auto* range : m_ranges)
            range->Release();
    }
    WINSIM_COM_REFCOUNT
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        return answer<IUIAutomationTextRangeArray>(this, riid, out,
                                                   {&IID_IUIAutomationTextRangeArray});
    }
    HRESULT STDMETHODCALLTYPE get_Length(int* length) override
    {
        if (HRESULT hr = checkCall(length); FAILED(hr))
            return hr;
        *length = static_cast<int>(m_ranges.size());
        return S_OK;
    }
    // Valid indexes run from 0 to the length less one. The caller gets an extra reference, so the
    // range it receives can outlive the array.
    HRESULT STDMETHODCALLTYPE GetElement(int index, IUIAutomationTextRange** element) override
    {
        if (HRESULT hr = checkCall(element); FAILED(hr))
            return hr;
        *element = nullptr;
        if (index < 0 || static_cast<std::size_t>(index) >= m_ranges.size())
            return E_INVALIDARG;
        *element = m_ranges[static_cast<std::size_t>(index)];
        (*element)->AddRef();
        return S_OK;
    }

private:
    std::vector<IUIAutomationTextRange*> m_ranges;
};

// One class serves both versions of the pattern. m_second tells whether this object admits to the
// second one.
class TextPattern final : public IUIAutomationTextPattern2, public ComObject
{
public:
    TextPattern(DWORD apartment, HWND hwnd, bool second)
        : ComObject(apartment), m_hwnd(hwnd), m_second(second)
    {}
    WINSIM_COM_REFCOUNT
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        // The object implements the newer interface in both cases, but without m_second a request
        // for it gets E_NOINTERFACE, as from a control that supports just the older pattern.
        if (m_second)
            return answer<IUIAutomationTextPattern2>(
                this, riid, out, {&IID_IUIAutomationTextPattern, &IID_IUIAutomationTextPattern2});
        return answer<IUIAutomationTextPattern2>(this, riid, out, {&IID_IUIAutomationTextPattern});
    }
    HRESULT STDMETHODCALLTYPE GetSelection(IUIAutomationTextRangeArray** ranges) override
    {
        if (HRESULT hr = checkCall(ranges); FAILED(hr))
            return hr;
        *ranges = nullptr;
        return withWindow(apartment(), m_hwnd, [&](const Window& window) {
            // The offsets are a snapshot: when the selection moves later, the range keeps the old
            // ones and the client has to ask again. The array takes over the new range's
            // reference.
            const auto [start, end] = accessibleSelection(window);
            *ranges =
                new TextRangeArray(apartment(), {new TextRange(apartment(), m_hwnd, start, end)});
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_DocumentRange(IUIAutomationTextRange** range) override
    {
        if (HRESULT hr = checkCall(range); FAILED(hr))
            return hr;
        *range = nullptr;
        // The end is the text length at this moment. For ten units the range is 0..10, and text
        // appended later lies outside it.
        return withWindow(apartment(), m_hwnd, [&](const Window& window) {
            *range = new TextRange(apartment(), m_hwnd, 0, accessibleText(window).size());
            return S_OK;
        });
    }

private:
    HWND m_hwnd;
    bool m_second;
};

class ValuePattern final : public IUIAutomationValuePattern, public ComObject
{
public:
    ValuePattern(DWORD apartment, HWND hwnd) : ComObject(apartment), m_hwnd(hwnd) {}
    WINSIM_COM_REFCOUNT
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        return answer<IUIAutomationValuePattern>(this, riid, out, {&IID_IUIAutomationValuePattern});
    }
    HRESULT STDMETHODCALLTYPE get_CurrentValue(BSTR* retVal) override
    {
        if (HRESULT hr = checkCall(retVal); FAILED(hr))
            return hr;
        *retVal = nullptr;
        return withWindow(apartment(), m_hwnd, [&](const Window& window) {
            // Tested before the text is read, so a password field gives an error and a null
            // string.
            if (window.style & ES_PASSWORD)
                return E_ACCESSDENIED;
            *retVal = newBstr(accessibleText(window));
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_CurrentIsReadOnly(BOOL* retVal) override
    {
        if (HRESULT hr = checkCall(retVal); FAILED(hr))
            return hr;
        // A window without an edit control counts as read-only; FALSE needs both an edit control
        // and a style without ES_READONLY.
        return withWindow(apartment(), m_hwnd, [&](const Window& window) {
            *retVal = !window.edit || (window.style & ES_READONLY) ? TRUE : FALSE;
            return S_OK;
        });
    }

private:
    HWND m_hwnd;
};

// Stands for a window by its handle alone and looks it up on each query. It may outlive the
// window, and its queries then return UIA_E_ELEMENTNOTAVAILABLE.
class Element final : public IUIAutomationElement, public ComObject
{
public:
    Element(DWORD apartment, HWND hwnd) : ComObject(apartment), m_hwnd(hwnd) {}
    WINSIM_COM_REFCOUNT
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        return answer<IUIAutomationElement>(this, riid, out, {&IID_IUIAutomationElement});
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(PROPERTYID propertyId,
                                                      VARIANT* retVal) override
    {
        if (HRESULT hr = checkCall(retVal); FAILED(hr))
            return hr;
        // Done before the window is looked up, so the caller can read or clear the variant even
        // after a failure. VariantInit ignores the old contents, which may be uninitialised.
        VariantInit(retVal);
        return withWindow(apartment(), m_hwnd, [&](const Window& window) {
            const Accessibility a = effectiveAccessibility(window);
            // When isPassword is not set, neither branch applies and the variant stays VT_EMPTY
            // with S_OK, the same answer as for a property not handled here. A client has to check
            // vt before using the value.
            if (propertyId == UIA_IsPasswordPropertyId && a.isPassword) {
                retVal->vt = VT_BOOL;
                retVal->boolVal = *a.isPassword ? VARIANT_TRUE : VARIANT_FALSE;
            } else if (propertyId == UIA_ControlTypePropertyId) {
                retVal->vt = VT_I4;
                retVal->lVal = a.controlType;
            }
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(PATTERNID patternId, REFIID riid,
                                                  void** patternObject) override
    {
        if (HRESULT hr = checkCall(patternObject); FAILED(hr))
            return hr;
        *patternObject = nullptr;
        // Copied out under the lock, so the pattern objects below can be made after it is
        // released, when the Window reference may no longer be used.
        Accessibility a;
        const HRESULT found = withWindow(apartment(), m_hwnd, [&](const Window& window) {
            a = effectiveAccessibility(window);
            return S_OK;
        });
        if (FAILED(found))
            return found;
        IUnknown* pattern = nullptr;
        // The three flags are independent. An object fetched by the Text id can also be queried
        // for the second version if textPattern2 is set, while textPattern2 alone does not make
        // the Text id succeed.
        if (patternId == UIA_ValuePatternId && a.valuePattern)
            pattern =
                static_cast<IUIAutomationValuePattern*>(new ValuePattern(apartment(), m_hwnd));
        else if (patternId == UIA_TextPatternId && a.textPattern)
            pattern = static_cast<IUIAutomationTextPattern2*>(
                new TextPattern(apartment(), m_hwnd, a.textPattern2));
        else if (patternId == UIA_TextPattern2Id && a.textPattern2)
            pattern =
                static_cast<IUIAutomationTextPattern2*>(new TextPattern(apartment(), m_hwnd, true));
        // The call succeeds with a null pointer, so a client must test the pointer as well as the
        // result.
        if (!pattern)
            return S_OK; // not supported: no object
        const HRESULT hr = pattern->QueryInterface(riid, patternObject);
        // Drops the reference the object was created with. After a successful query the caller's
        // reference remains; after E_NOINTERFACE nothing holds the object and it goes away.
        pattern->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE get_CurrentControlType(CONTROLTYPEID* retVal) override
    {
        if (HRESULT hr = checkCall(retVal); FAILED(hr))
            return hr;
        return withWindow(apartment(), m_hwnd, [&](const Window& window) {
            *retVal = effectiveAccessibility(window).controlType;
            return S_OK;
        });
    }

private:
    HWND m_hwnd;
};

// The time-outs are kept in the shared state by apartment, so two roots in one apartment see the
// same values. The automatic focus setting belongs to the single object.
class Automation final : public IUIAutomation2, public ComObject
{
public:
    explicit Automation(DWORD apartment) : ComObject(apartment) {}
    WINSIM_COM_REFCOUNT
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        return answer<IUIAutomation2>(this, riid, out,
                                      {&IID_IUIAutomation, &IID_IUIAutomation2});
    }
    HRESULT STDMETHODCALLTYPE get_AutoSetFocus(BOOL* value) override
    {
        if (HRESULT hr = checkCall(value); FAILED(hr))
            return hr;
        *value = m_autoSetFocus;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AutoSetFocus(BOOL value) override
    {
        if (HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        // Stored so that the getter returns it; no other method of this class consults it.
        m_autoSetFocus = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ConnectionTimeout(DWORD* value) override
    {
        return getTimeout(value, true);
    }
    HRESULT STDMETHODCALLTYPE put_ConnectionTimeout(DWORD value) override
    {
        return putTimeout(value, true);
    }
    HRESULT STDMETHODCALLTYPE get_TransactionTimeout(DWORD* value) override
    {
        return getTimeout(value, false);
    }
    HRESULT STDMETHODCALLTYPE put_TransactionTimeout(DWORD value) override
    {
        return putTimeout(value, false);
    }
    HRESULT STDMETHODCALLTYPE GetFocusedElement(IUIAutomationElement** element) override
    {
        if (HRESULT hr = checkCall(element); FAILED(hr))
            return hr;
        *element = nullptr;
        HWND focus = nullptr;
        {
            std::lock_guard<std::mutex> lock(state().m);
            // Counted before the focus is looked up, so a call that finds no focus counts too, but
            // one refused by checkCall does not.
            countCall("IUIAutomation::GetFocusedElement");
            focus = focusedWindowLocked();
        }
        // Having no focused window is an error here, not a success with a null element. An element
        // that is returned stays tied to its window when the focus moves on.
        if (!focus)
            return UIA_E_ELEMENTNOTAVAILABLE;
        *element = new Element(apartment(), focus);
        return S_OK;
    }

private:
    // An apartment that has set nothing gets the defaults, 2000 ms for connections and 20000 ms
    // for transactions, without an entry being created. putTimeout starts from the same two
    // numbers, so they have to be changed together.
    HRESULT getTimeout(DWORD* value, bool connection)
    {
        if (HRESULT hr = checkCall(value); FAILED(hr))
            return hr;
        std::lock_guard<std::mutex> lock(state().m);
        const auto found = state().uiaTimeouts.find(apartment());
        const std::pair<DWORD, DWORD> timeouts =
            found == state().uiaTimeouts.end() ? std::pair<DWORD, DWORD>{2000, 20000}
                                               : found->second;
        *value = connection ? timeouts.first : timeouts.second;
        return S_OK;
    }
    HRESULT putTimeout(DWORD value, bool connection)
    {
        if (HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        std::lock_guard<std::mutex> lock(state().m);
        // Inserts the defaults only if the apartment has no entry, so setting one value keeps the
        // other. Setting the transaction time-out to 500 first gives 2000 and 500; setting the
        // connection time-out to 100 next gives 100 and 500.
        auto [entry, added] = state().uiaTimeouts.try_emplace(apartment(), 2000, 20000);
        (connection ? entry->second.first : entry->second.second) = value;
        return S_OK;
    }

    BOOL m_autoSetFocus = TRUE;
};

} // namespace

IUnknown* newAutomation(DWORD apartment)
{
    // Goes through IUIAutomation2, the base that answer() uses for IUnknown, so this pointer
    // equals the one a later query for IUnknown returns.
    return static_cast<IUIAutomation2*>(new Automation(apartment));
}

} // namespace winsim::detail
