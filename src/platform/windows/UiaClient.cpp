/*
 * Asks UI Automation about the element that has the keyboard focus: whether it is a password
 * field, what text and caret it holds, whether something is selected and whether it can be edited.
 * Each question fetches the focused element anew, so no element is kept between calls; the shared
 * state is the automation object made in the constructor. The small holders at the top release
 * what each call returns, which lets the methods leave early at every failed step.
 */
#include "platform/windows/UiaClient.h"

#include "platform/windows/ComPtr.h"

#include <windows.h>

#include <oleauto.h>
#include <uiautomation.h>

#include <string>

namespace platform::windows {

namespace {

// Owns a BSTR returned by a UI Automation call.
class Bstr
{
public:
    Bstr() = default;
    ~Bstr() { SysFreeString(m_text); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    // Frees the old string first, so one holder can be filled repeatedly without leaking.
    // SysFreeString accepts null.
    BSTR* put()
    {
        SysFreeString(m_text);
        m_text = nullptr;
        return &m_text;
    }
    bool isNull() const { return m_text == nullptr; }
    // The length comes from the BSTR itself, so text with embedded null characters is kept whole.
    std::wstring text() const { return m_text ? std::wstring(m_text, SysStringLen(m_text)) : L""; }

private:
    BSTR m_text = nullptr;
};

// Owns a VARIANT filled by a UI Automation call.
struct Variant
{
    VARIANT value;
    // VariantClear reads the type tag, so the tag has to be valid even when no call ever fills the
    // value.
    Variant() { VariantInit(&value); }
    ~Variant() { VariantClear(&value); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

// Null stands for every failure, including a missing automation object, so callers have one test
// to make.
ComPtr<IUIAutomationElement> focusedElement(IUIAutomation* automation)
{
    ComPtr<IUIAutomationElement> element;
    if (!automation || FAILED(automation->GetFocusedElement(element.put())))
        element.reset();
    return element;
}

// Gives null when the call fails; callers test the pointer and not an HRESULT.
template <typename Pattern>
ComPtr<Pattern> patternOf(IUIAutomationElement* element, PATTERNID id, REFIID iid)
{
    ComPtr<Pattern> pattern;
    if (FAILED(element->GetCurrentPatternAs(id, iid, pattern.putVoid())))
        pattern.reset();
    return pattern;
}

// The limit -1 asks for the whole text. A failed read gives nullopt, which differs from a range
// that was read and is empty.
std::optional<std::wstring> rangeText(IUIAutomationTextRange* range)
{
    Bstr text;
    if (FAILED(range->GetText(-1, text.put())) || text.isNull())
        return std::nullopt;
    return text.text();
}

} // namespace

UiaClient::UiaClient()
{
    // The newer object offers the time-outs (Windows 8 and later); the older one is the
    // fallback.
    if (FAILED(CoCreateInstance(CLSID_CUIAutomation8, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IUIAutomation, reinterpret_cast<void**>(&m_automation))) &&
        FAILED(CoCreateInstance(CLSID_CUIAutomation, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IUIAutomation, reinterpret_cast<void**>(&m_automation)))) {
        m_automation = nullptr;
        return;
    }
    // A hung program must not hold the caller for Windows' default 20 s per call: the password
    // check of the next focused field waits behind it.
    ComPtr<IUIAutomation2> timed;
    // An object without IUIAutomation2 is still used, with the system's own time-outs.
    if (SUCCEEDED(m_automation->QueryInterface(IID_IUIAutomation2, timed.putVoid()))) {
        timed->put_ConnectionTimeout(uiaConnectionTimeoutMs);
        timed->put_TransactionTimeout(uiaTransactionTimeoutMs);
    }
}

UiaClient::~UiaClient()
{
    if (m_automation)
        m_automation->Release();
}

bool UiaClient::focusedElementIsPassword() const
{
    ComPtr<IUIAutomationElement> element = focusedElement(m_automation);
    if (!element)
        return false;
    Variant value;
    if (FAILED(element->GetCurrentPropertyValue(UIA_IsPasswordPropertyId, &value.value)))
        return false;
    // The variant's tag decides which union member may be read; another type counts as no password
    // field.
    if (value.value.vt == VT_BOOL)
        return value.value.boolVal == VARIANT_TRUE;
    if (value.value.vt == VT_I4)
        return value.value.lVal != 0;
    return false;
}

std::optional<tolvin::FocusedFieldText> UiaClient::focusedFieldText() const
{
    ComPtr<IUIAutomationElement> element = focusedElement(m_automation);
    if (!element)
        return std::nullopt;

    // An empty value still counts as an answer: the Text pattern is then not asked for text, and
    // the check below returns nothing.
    std::optional<std::wstring> text;
    if (auto value = patternOf<IUIAutomationValuePattern>(element.get(), UIA_ValuePatternId,
                                                          IID_IUIAutomationValuePattern)) {
        Bstr current;
        if (SUCCEEDED(value->get_CurrentValue(current.put())) && !current.isNull())
            text = current.text();
    }

    // Fetched even when the Value pattern gave the text, because the caret is measured through it.
    auto textPattern = patternOf<IUIAutomationTextPattern>(element.get(), UIA_TextPatternId,
                                                           IID_IUIAutomationTextPattern);
    ComPtr<IUIAutomationTextRange> document;
    if (textPattern && FAILED(textPattern->get_DocumentRange(document.put())))
        document.reset();
    if (!text && document)
        text = rangeText(document.get());
    if (!text || text->empty())
        return std::nullopt;

    std::optional<std::size_t> measured;
    ComPtr<IUIAutomationTextRangeArray> selection;
    int count = 0;
    ComPtr<IUIAutomationTextRange> first;
    ComPtr<IUIAutomationTextRange> beforeCaret;
    // Copies the document range and pulls its end back to the start of the first selected range,
    // so the length of the remaining text is the caret position. With "Hello world" and the caret
    // before "world", the copy reads "Hello " and the caret is 6. A selection is measured at its
    // start. A failure at any step leaves `measured` empty.
    if (document && SUCCEEDED(textPattern->GetSelection(selection.put())) && selection &&
        SUCCEEDED(selection->get_Length(&count)) && count > 0 &&
        SUCCEEDED(selection->GetElement(0, first.put())) && first &&
        SUCCEEDED(document->Clone(beforeCaret.put())) && beforeCaret &&
        SUCCEEDED(beforeCaret->MoveEndpointByRange(TextPatternRangeEndpoint_End, first.get(),
                                                   TextPatternRangeEndpoint_Start))) {
        if (auto before = rangeText(beforeCaret.get()))
            measured = before->size();
    }

    tolvin::FocusedFieldText result;
    result.text = std::move(*text);
    // Text and measurement can come from different patterns and disagree. A position beyond the
    // text falls back to its end: 12 measured in a text of 10 units gives 10.
    result.caret = measured && *measured <= result.text.size() ? *measured : result.text.size();
    return result;
}

std::optional<bool> UiaClient::hasSelection() const
{
    ComPtr<IUIAutomationElement> element = focusedElement(m_automation);
    if (!element)
        return std::nullopt;
    auto textPattern = patternOf<IUIAutomationTextPattern>(element.get(), UIA_TextPatternId,
                                                           IID_IUIAutomationTextPattern);
    if (!textPattern)
        return std::nullopt;
    ComPtr<IUIAutomationTextRangeArray> ranges;
    int count = 0;
    // The element has a Text pattern, so an unreadable or empty selection list is answered with
    // false and not with the empty result.
    if (FAILED(textPattern->GetSelection(ranges.put())) || !ranges ||
        FAILED(ranges->get_Length(&count)) || count <= 0)
        return false;
    for (int i = 0; i < count; ++i) {
        ComPtr<IUIAutomationTextRange> range;
        if (FAILED(ranges->GetElement(i, range.put())) || !range)
            continue;
        if (auto text = rangeText(range.get()); text && !text->empty())
            return true;
        // A range without readable text can still span something. Its start is compared with the
        // end of its own copy: 0 means a bare caret, another value a real selection.
        ComPtr<IUIAutomationTextRange> clone;
        int compared = 0;
        if (SUCCEEDED(range->Clone(clone.put())) && clone &&
            SUCCEEDED(range->CompareEndpoints(TextPatternRangeEndpoint_Start, clone.get(),
                                              TextPatternRangeEndpoint_End, &compared)) &&
            compared != 0)
            return true;
    }
    return false;
}

bool UiaClient::isEditableFocused() const
{
    ComPtr<IUIAutomationElement> element = focusedElement(m_automation);
    if (!element)
        return false;
    if (auto value = patternOf<IUIAutomationValuePattern>(element.get(), UIA_ValuePatternId,
                                                          IID_IUIAutomationValuePattern)) {
        // Starts as read-only, so only a successful call that says otherwise makes the field
        // editable. A read-only value does not end the search; the Text2 check still follows.
        BOOL readOnly = TRUE;
        if (SUCCEEDED(value->get_CurrentIsReadOnly(&readOnly)) && !readOnly)
            return true;
    }
    if (!patternOf<IUIAutomationTextPattern2>(element.get(), UIA_TextPattern2Id,
                                              IID_IUIAutomationTextPattern2))
        return false;
    // The Text2 pattern alone is not enough: the element must also be an edit or document control.
    CONTROLTYPEID type = 0;
    return SUCCEEDED(element->get_CurrentControlType(&type)) &&
           (type == UIA_EditControlTypeId || type == UIA_DocumentControlTypeId);
}

} // namespace platform::windows
