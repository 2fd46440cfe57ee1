// winsim edit controls: the text fields of simulated programs. Keys reach them through the
// input stream after the hooks; characters come from their thread's keyboard layout.
#include "State.h"

#include <algorithm>
#include <limits>

namespace winsim::detail {

namespace {

// A character beyond U+FFFF takes two UTF-16 units, a high surrogate followed by a low one. The
// boundary functions use these tests to keep such pairs whole.
bool isHigh(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLow(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// In a text of one letter and one surrogate pair, position 3 steps back to 1. An unpaired
// surrogate counts as one character.
std::size_t previousBoundary(const std::u16string& text, std::size_t pos)
{
    if (pos == 0)
        return 0;
    if (pos >= 2 && isLow(text[pos - 1]) && isHigh(text[pos - 2]))
        return pos - 2;
    return pos - 1;
}

std::size_t nextBoundary(const std::u16string& text, std::size_t pos)
{
    if (pos >= text.size())
        return text.size();
    if (pos + 1 < text.size() && isHigh(text[pos]) && isLow(text[pos + 1]))
        return pos + 2;
    return pos + 1;
}

// The anchor stays put while the caret moves, so either may come first. Equal values mean that
// nothing is selected.
std::size_t selStart(const EditControl& e)
{
    return std::min(e.anchor, e.caret);
}
std::size_t selEnd(const EditControl& e)
{
    return std::max(e.anchor, e.caret);
}

// Inserts, overwrites and deletes: an empty selection inserts at the caret, an empty text deletes.
// "abcdef" with anchor 4 and caret 1 given "X" becomes "aXef" with the caret at 2. Read-only
// controls are left alone.
void replaceSelection(EditControl& e, std::u16string_view text)
{
    if (e.readOnly)
        return;
    const std::size_t start = selStart(e);
    e.text.replace(start, selEnd(e) - start, text);
    e.caret = e.anchor = start + text.size();
}

// Password fields, controls set to ignore copying and empty selections leave the clipboard as it
// was. Needs the lock held.
void copySelection(EditControl& e, DWORD threadId)
{
    if (e.password || e.copy == CopyBehaviour::Ignore || selStart(e) == selEnd(e))
        return;
    // Taken now, so that a late copy still delivers the text as it was at the key press, even if a
    // cut removes it right after.
    const std::u16string text = e.text.substr(selStart(e), selEnd(e) - selStart(e));
    if (e.copy == CopyBehaviour::Late) {
        scheduleLocked(nowLocked() + e.copyDelay, [threadId, text] {
            // Scheduled functions run without the lock, so it is taken here. The capture holds the
            // thread id and the text, not the control, which may be gone by then.
            std::lock_guard<std::mutex> lock(state().m);
            clipboardWriteAs(threadId, {{CF_UNICODETEXT, unicodeTextBytes(text)}});
        });
        return;
    }
    clipboardWriteAs(threadId, {{CF_UNICODETEXT, unicodeTextBytes(text)}});
}

// WM_PASTE: the control opens the clipboard with its own window and reads CF_UNICODETEXT as
// GetClipboardData does (a delay-rendered text is asked of the owner, the lock released
// meanwhile), then closes it.
void paste(std::unique_lock<std::mutex>& lock, HWND hwnd)
{
    State& s = state();
    Window* window = windowOf(hwnd);
    if (!window || !window->edit || clipboardBusyFor(window->threadId))
        return;
    const DWORD threadId = window->threadId;
    s.clipOpenThread = threadId;
    s.clipOpenWindow = hwnd;
    s.clipHeldUntil = std::numeric_limits<std::uint64_t>::max();
    s.clipChanged = false;
    std::optional<std::u16string> text = unicodeTextOfLocked(clipboardDataLocked(lock, CF_UNICODETEXT));
    // The lock may have been released while the text was fetched, so the clipboard is closed only
    // if this thread still has it open.
    if (s.clipOpenThread == threadId) {
        s.clipOpenThread = 0;
        s.clipOpenWindow = nullptr;
        s.clipHeldUntil = 0;
    }
    // Looked up again for the same reason: the window may have been destroyed meanwhile, and the
    // earlier pointer with it.
    window = windowOf(hwnd);
    if (!window || !window->edit || !text)
        return;
    EditControl& e = *window->edit;
    // A single-line field takes the text up to its first line break: "one\r\ntwo" pastes "one".
    // Text that begins with a break pastes nothing but still replaces the selection.
    if (!e.multiline) {
        const auto cut = text->find_first_of(u"\r\n");
        if (cut != std::u16string::npos)
            text->resize(cut);
    }
    replaceSelection(e, *text);
}

// Applies one UTF-16 unit as typed input. Enter and Tab do nothing in single-line controls, and
// Enter stores two units, \r\n, in multi-line ones.
void typeCharacter(EditControl& e, char16_t c)
{
    switch (c) {
    case 0x08: // Backspace
        if (e.readOnly)
            return;
        if (selStart(e) != selEnd(e)) {
            replaceSelection(e, u"");
        } else if (e.caret > 0) {
            // Removes a surrogate pair in one go, so no half of it is left behind.
            const std::size_t from = previousBoundary(e.text, e.caret);
            e.text.erase(from, e.caret - from);
            e.caret = e.anchor = from;
        }
        return;
    case u'\r':
    case u'\n':
        if (e.multiline)
            replaceSelection(e, u"\r\n");
        return;
    case u'\t':
        if (e.multiline)
            replaceSelection(e, u"\t");
        return;
    default:
        // Drops the remaining control characters, such as 0x1B, and DEL.
        if (c < 0x20 || c == 0x7F)
            return;
        replaceSelection(e, std::u16string_view(&c, 1));
    }
}

// With extend the anchor stays and the selection grows or shrinks. Without it both ends meet at
// the new position.
void moveCaret(EditControl& e, std::size_t to, bool extend)
{
    e.caret = to;
    if (!extend)
        e.anchor = to;
}

std::size_t lineStart(const EditControl& e)
{
    if (!e.multiline || e.caret == 0)
        return 0;
    // Searches from the unit before the caret. In "ab\r\ncd" carets 4 and 5 both find the \n at 3
    // and give 4, so Home at the start of a line stays there.
    const auto found = e.text.rfind(u'\n', e.caret - 1);
    return found == std::u16string::npos ? 0 : found + 1;
}

std::size_t lineEnd(const EditControl& e)
{
    if (!e.multiline)
        return e.text.size();
    // Stops before the \r: in "ab\r\ncd" a caret at 0 gives 2.
    const auto found = e.text.find(u'\r', e.caret);
    return found == std::u16string::npos ? e.text.size() : found;
}

// Ctrl+Left and Ctrl+Right move by words as the default word-break procedure finds them: words
// are delimited by spaces; Ctrl+Left goes to the start of the word before the caret, Ctrl+Right
// to the start of the next word.
bool isWordDelimiter(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Skips delimiters first, then the word: in "one two" position 7 gives 4, and 4 gives 0.
std::size_t previousWordStart(const std::u16string& text, std::size_t at)
{
    while (at > 0 && isWordDelimiter(text[at - 1]))
        --at;
    while (at > 0 && !isWordDelimiter(text[at - 1]))
        --at;
    return at;
}

// The other way round, the rest of the word first, then the delimiters: in "one two" position 0
// gives 4, and 4 gives the end, 7.
std::size_t nextWordStart(const std::u16string& text, std::size_t at)
{
    while (at < text.size() && !isWordDelimiter(text[at]))
        ++at;
    while (at < text.size() && isWordDelimiter(text[at]))
        ++at;
    return at;
}

EditControl* editOf(HWND hwnd)
{
    Window* window = windowOf(hwnd);
    return window ? window->edit.get() : nullptr;
}

} // namespace

namespace {

// Declared ahead because the two functions call each other: a key may put off a paste, and
// finishing that paste handles further keys.
void handleEditKey(std::unique_lock<std::mutex>& lock, HWND hwnd, const EditKey& key);

// A slow program gets to the Ctrl+V it put off: the paste, then the keys that waited behind it.
void finishWaitingPaste(std::unique_lock<std::mutex>& lock, HWND hwnd)
{
    paste(lock, hwnd);
    for (;;) {
        // Looked up afresh on each pass, because a paste can release the lock and the window may
        // be gone afterwards.
        Window* window = windowOf(hwnd);
        if (!window || !window->edit)
            return;
        EditControl& e = *window->edit;
        // Cleared before the next key is handled, so that finding it set afterwards means that
        // this key put off another paste.
        e.pasteWaiting = false;
        if (e.waiting.empty())
            return;
        // Copied and removed before handling, which may destroy the window and its queue.
        const EditKey key = e.waiting.front();
        e.waiting.pop_front();
        handleEditKey(lock, hwnd, key);
        window = windowOf(hwnd);
        if (!window || !window->edit || window->edit->pasteWaiting)
            return; // gone, or another paste put off with the rest behind it
    }
}

// Carries out one key using the modifiers stored in it, not the present keyboard state. The lock
// is passed in because Ctrl+V may release it during the paste.
void handleEditKey(std::unique_lock<std::mutex>& lock, HWND hwnd, const EditKey& key)
{
    Window* window = windowOf(hwnd);
    if (!window || !window->edit)
        return;
    EditControl& e = *window->edit;
    const WORD vk = key.vk;
    // Here scan carries the character itself as a UTF-16 unit, so layout and modifiers are
    // bypassed. A surrogate pair arrives as two such keys.
    if (key.unicodePacket) {
        typeCharacter(e, static_cast<char16_t>(key.scan));
        return;
    }
    const bool ctrl = key.ctrl;
    const bool alt = key.alt;
    const bool shift = key.shift;
    const bool caps = key.caps;
    switch (vk) {
    case VK_BACK: typeCharacter(e, 0x08); return;
    case VK_RETURN: typeCharacter(e, u'\r'); return;
    case VK_TAB: typeCharacter(e, u'\t'); return;
    case VK_DELETE:
        if (e.readOnly)
            return;
        if (shift && !ctrl) {
            // Shift+Delete cuts the selection (nothing without one).
            if (selStart(e) != selEnd(e) && !e.password && e.copy != CopyBehaviour::Ignore) {
                copySelection(e, window->threadId);
                replaceSelection(e, u"");
            }
            return;
        }
        if (selStart(e) != selEnd(e)) {
            replaceSelection(e, u"");
        } else if (e.caret < e.text.size()) {
            e.text.erase(e.caret, nextBoundary(e.text, e.caret) - e.caret);
            e.anchor = e.caret;
        }
        return;
    case VK_LEFT:
        // A plain Left with a selection only collapses it to its start and moves no further. Right
        // does the same towards the end.
        if (ctrl)
            moveCaret(e, previousWordStart(e.text, e.caret), shift);
        else if (!shift && selStart(e) != selEnd(e))
            moveCaret(e, selStart(e), false);
        else
            moveCaret(e, previousBoundary(e.text, e.caret), shift);
        return;
    case VK_RIGHT:
        if (ctrl)
            moveCaret(e, nextWordStart(e.text, e.caret), shift);
        else if (!shift && selStart(e) != selEnd(e))
            moveCaret(e, selEnd(e), false);
        else
            moveCaret(e, nextBoundary(e.text, e.caret), shift);
        return;
    case VK_HOME: moveCaret(e, lineStart(e), shift); return;
    case VK_END: moveCaret(e, lineEnd(e), shift); return;
    default: break;
    }
    // Ctrl together with Alt is no shortcut. It falls through to the test below and types nothing.
    if (ctrl && !alt) {
        switch (vk) {
        case 'A':
            e.anchor = 0;
            e.caret = e.text.size();
            break;
        case 'C':
            if (!shift) // Ctrl+Shift+C is no copy
                copySelection(e, window->threadId);
            break;
        case 'X':
            if (!e.password && !e.readOnly && e.copy != CopyBehaviour::Ignore) {
                copySelection(e, window->threadId);
                replaceSelection(e, u"");
            }
            break;
        case 'V':
            if (shift) // Ctrl+Shift+V is no paste
                break;
            // Until the delay is over, editKeyDown queues later keys, so they still take effect
            // after the paste. The handle is captured instead of a pointer, since the control may
            // be gone by then.
            if (e.pasteDelay > 0) {
                e.pasteWaiting = true;
                scheduleLocked(nowLocked() + e.pasteDelay, [hwnd] {
                    std::unique_lock<std::mutex> inner(state().m);
                    finishWaitingPaste(inner, hwnd);
                });
                break;
            }
            paste(lock, hwnd);
            break;
        default: break;
        }
        return;
    }
    if (ctrl || alt)
        return;
    // The numeric keypad: digits and the decimal point with Num Lock on, operators always.
    const bool numLock = (state().keyState[VK_NUMLOCK] & 0x01) != 0;
    // VK_NUMPAD7 lies 7 above VK_NUMPAD0 and types "7". Without Num Lock these codes type nothing.
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) {
        if (numLock)
            typeCharacter(e, static_cast<char16_t>(u'0' + (vk - VK_NUMPAD0)));
        return;
    }
    switch (vk) {
    case VK_MULTIPLY: typeCharacter(e, u'*'); return;
    case VK_ADD: typeCharacter(e, u'+'); return;
    case VK_SUBTRACT: typeCharacter(e, u'-'); return;
    case VK_DIVIDE: typeCharacter(e, u'/'); return;
    case VK_DECIMAL:
        if (numLock)
            typeCharacter(e, u'.');
        return;
    default: break;
    }
    // The layout is that of the thread owning the control, not of the calling thread. A zero
    // result means that the key has no character there.
    ThreadState* thread = threadById(window->threadId);
    const char16_t c = translateKey(thread ? thread->layout : nullptr, vk, shift, caps);
    if (c)
        typeCharacter(e, c);
}

} // namespace

// Entry point for a key press, with the lock held and window.edit set. Modifiers are recorded now,
// so a key that waits behind a slow paste later acts as it was pressed: a held Ctrl+C stays a copy
// after Ctrl is released.
void editKeyDown(std::unique_lock<std::mutex>& lock, Window& window, WORD vk, WORD scan,
                 bool unicodePacket)
{
    EditKey key;
    key.vk = vk;
    key.scan = scan;
    key.unicodePacket = unicodePacket;
    key.ctrl = keyIsDown(VK_CONTROL);
    key.alt = keyIsDown(VK_MENU);
    key.shift = keyIsDown(VK_SHIFT);
    key.caps = (state().keyState[VK_CAPITAL] & 0x01) != 0;
    // A program busy with a paste gets to the keys after it once the paste is done.
    if (window.edit->pasteWaiting) {
        window.edit->waiting.push_back(key);
        return;
    }
    handleEditKey(lock, window.handle, key);
}

} // namespace winsim::detail

using namespace winsim::detail;

namespace winsim {

// Returns null if the parent is unknown. The control takes over the parent's thread and process,
// which decide its keyboard layout and in whose name it uses the clipboard. The caret starts at
// the end of the text.
HWND createEditControl(HWND parent, const EditOptions& options)
{
    std::lock_guard<std::mutex> lock(state().m);
    Window* owner = windowOf(parent);
    if (!owner)
        return nullptr;
    auto window = std::make_unique<Window>();
    window->className = options.className;
    window->style = WS_CHILD | WS_VISIBLE | (options.multiline ? ES_MULTILINE : 0) |
                    (options.password ? ES_PASSWORD : 0) | (options.readOnly ? ES_READONLY : 0);
    window->parent = parent;
    window->threadId = owner->threadId;
    window->processId = owner->processId;
    window->edit = std::make_unique<EditControl>();
    window->edit->text = options.text;
    window->edit->caret = window->edit->anchor = options.text.size();
    window->edit->multiline = options.multiline;
    window->edit->password = options.password;
    window->edit->readOnly = options.readOnly;
    window->edit->pasteDelay = options.pasteDelayMs;
    return allocateWindow(std::move(window));
}

// Applies to copies made from now on. A late copy already scheduled keeps its time, and the delay
// matters only for CopyBehaviour::Late.
void setCopyBehaviour(HWND edit, CopyBehaviour behaviour, std::uint64_t delayMs)
{
    std::lock_guard<std::mutex> lock(state().m);
    if (EditControl* e = editOf(edit)) {
        e->copy = behaviour;
        e->copyDelay = delayMs;
    }
}

std::u16string controlText(HWND edit)
{
    std::lock_guard<std::mutex> lock(state().m);
    EditControl* e = editOf(edit);
    return e ? e->text : std::u16string();
}

std::string controlTextUtf8(HWND edit)
{
    // controlText takes and releases the lock itself, so the conversion runs without it.
    return toUtf8(controlText(edit));
}

// Counted in UTF-16 units. A window that is not an edit control also gives 0.
std::size_t caretPosition(HWND edit)
{
    std::lock_guard<std::mutex> lock(state().m);
    EditControl* e = editOf(edit);
    return e ? e->caret : 0;
}

Selection selection(HWND edit)
{
    std::lock_guard<std::mutex> lock(state().m);
    EditControl* e = editOf(edit);
    // Given in text order, so a selection made backwards looks the same as one made forwards.
    return e ? Selection{selStart(*e), selEnd(*e)} : Selection{};
}

// Replaces the whole text directly, in read-only controls too, and puts the caret at the end with
// nothing selected.
void setControlText(HWND edit, std::u16string_view text)
{
    std::lock_guard<std::mutex> lock(state().m);
    if (EditControl* e = editOf(edit)) {
        e->text = std::u16string(text);
        e->caret = e->anchor = e->text.size();
    }
}

void setSelection(HWND edit, std::size_t anchor, std::size_t caret)
{
    std::lock_guard<std::mutex> lock(state().m);
    if (EditControl* e = editOf(edit)) {
        // Positions past the end are clamped: on "abc", anchor 1 and caret 10 select from 1 to 3.
        // The anchor may lie behind the caret, which makes a backward selection.
        e->anchor = std::min(anchor, e->text.size());
        e->caret = std::min(caret, e->text.size());
    }
}

} // namespace winsim
