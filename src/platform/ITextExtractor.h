#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tolvin {

// The text of the focused field and where its caret is.
struct FocusedFieldText
{
    std::wstring text;     // UTF-16 units
    std::size_t caret = 0; // UTF-16 units from the start; never beyond the text
};

// The caret's rectangle on screen, in pixels.
struct CaretRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Reads the focused control of another program through the platform's accessibility interface,
// without changing its text. Any thread may call it.
class ITextExtractor
{
public:
    virtual ~ITextExtractor() = default;
    // Empty when the control gives no text or an empty one.
    virtual std::optional<FocusedFieldText> focusedFieldText() = 0;
    // Empty when the control gives no answer.
    virtual std::optional<bool> hasSelection() = 0;
    // On platforms whose accessibility interface reports it; always empty on Windows.
    virtual std::optional<CaretRect> caretRect() = 0;
    virtual bool isEditableFocused() = 0;
    // Whether the selection is also the platform's primary selection (X11, Wayland); false on
    // Windows, which has none.
    virtual bool selectionIsPlatformPrimary() = 0;
};

} // namespace tolvin
