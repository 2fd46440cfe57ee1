#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

class IClipboard;
class ITextInjector;
struct ReplacementLifecycle;

// What Enter in a bulleted ("- ") or numbered ("12. ") list item does: erase the
// marker of an item without text (ending the list), or start the next item with its marker.
struct ListContinuationPlan
{
    // UTF-16 units of the current line's marker, indentation included.
    int charsToDelete = 0;
    // The next item's marker, indentation included.
    std::wstring textToInsert;
    // The current item has no text after its marker.
    bool removeMarker = false;

    // Sends the user's Enter (with Ctrl or Shift as held) and erases or types the marker while
    // the lifecycle is busy. The marker is typed once the program has had the new line: on the
    // application's thread after a zero-delay timer, and `running` and busy are lowered 50 ms
    // later. Without an application object everything happens here.
    void execute(bool shift, ITextInjector& injector, IClipboard& clipboard,
                 ReplacementLifecycle& lifecycle, std::atomic<bool>& running, bool ctrl) const;
};

// Longest field text and line that are looked at.
inline constexpr std::size_t listMaxFieldUnits = 10000;
inline constexpr std::size_t listMaxLineUnits = 1000;

// The whole line that holds the caret (the text after the caret included); empty when the caret
// is beyond the text.
std::wstring extractCurrentLine(std::wstring_view text, std::size_t caret);

// The plan for Enter with the caret at `caret` anywhere in an item's line (the text after the
// caret moves into the next item); nothing when the line is no list item, an empty item's
// marker has the caret inside it, or the text or line is too long.
std::optional<ListContinuationPlan> planListContinuation(std::wstring_view text, std::size_t caret);

} // namespace tolvin
