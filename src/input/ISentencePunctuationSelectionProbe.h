#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvin::speech {

// What a read of the probe gave.
struct ProbeRead
{
    // 0 text read (with the expected number of characters when that was checked), 1 text read
    // but with another number of characters, 2 nothing to copy, 3 the read failed (4 from
    // readTextAfterCaret).
    std::int32_t status = 3;
    std::string text; // UTF-8
};

struct ProbeReadRequest
{
    std::size_t expectedCount = 0; // code points
    bool checkCount = false;
};

// The character before the caret: with `ok`, `codePoint` (the character stays selected);
// otherwise `status` and `text` of the read that decided it.
struct CharBeforeCaret
{
    std::uint32_t codePoint = 0;
    bool ok = false;
    std::int32_t status = 3;
    std::string text;
};

// Reads and changes the characters around the caret of the focused program through selection
// keystrokes and the clipboard, for programs without UI Automation text. Reads within
// beginTransaction/endTransaction share one backup of the user's clipboard, given back at the
// end. Blocks the calling thread; one caller at a time.
class ISentencePunctuationSelectionProbe
{
public:
    virtual ~ISentencePunctuationSelectionProbe() = default;
    virtual CharBeforeCaret readCharBeforeCaret() = 0;
    virtual void selectCharLeft() = 0;
    virtual void extendSelectionRight(int count) = 0;
    virtual void selectCharsAfterCaret(int count) = 0;
    virtual ProbeRead readSelection(ProbeReadRequest request) = 0;
    virtual ProbeRead readTextAfterCaret(int count, bool allowPreCheck) = 0;
    virtual void beginTransaction() = 0;
    virtual void endTransaction() = 0;
    virtual void deleteBackward() = 0;
    virtual void moveCaretLeft(int count) = 0;
    virtual void moveCaretRight(int count) = 0;
    virtual void collapseSelectionLeft() = 0;
    // UTF-8; types over the selection.
    virtual bool typeText(std::string_view text) = 0;
};

} // namespace tolvin::speech
