#pragma once

#include "platform/ITextExtractor.h"

#include <optional>

struct IUIAutomation;

namespace platform::windows {

// The UI Automation time-outs the client sets (IUIAutomation2), in milliseconds.
inline constexpr unsigned long uiaConnectionTimeoutMs = 1000;
inline constexpr unsigned long uiaTransactionTimeoutMs = 1500;

// The UI Automation client of one thread: the automation object (CLSID_CUIAutomation8, else
// CLSID_CUIAutomation) with short connection and transaction time-outs, created
// in the calling thread's apartment, and the questions the platform layer asks about the focused
// element. Create it, call it and destroy it on one thread, which must be in a COM apartment
// (ComApartment). Every COM object and variant obtained is released on every path.
class UiaClient
{
public:
    UiaClient();
    ~UiaClient();
    UiaClient(const UiaClient&) = delete;
    UiaClient& operator=(const UiaClient&) = delete;

    // The automation object was created; without it every question has its empty answer.
    bool available() const { return m_automation != nullptr; }

    // UIA_IsPasswordPropertyId of the focused element: VT_BOOL true, or VT_I4 non-zero.
    bool focusedElementIsPassword() const;
    // Text from the Value pattern, else from the Text pattern's document range; the caret
    // measured through the Text pattern's selection, else the end. Empty without text.
    std::optional<tolvin::FocusedFieldText> focusedFieldText() const;
    // Empty without a focused element with a Text pattern.
    std::optional<bool> hasSelection() const;
    // A writable Value pattern, or a Text2 pattern on an edit or document element.
    bool isEditableFocused() const;

private:
    IUIAutomation* m_automation = nullptr;
};

} // namespace platform::windows
