/*
 * Works out what Enter should do inside a numbered or dashed list item and types it. Planning is
 * pure text work: it cuts out the caret's line, recognises the marker and yields a plan, or
 * nothing when the line is no list item. Executing the plan either erases an empty item's marker
 * and sends Enter, or sends Enter and then types the next marker. The running flag and the
 * lifecycle's busy state stay set until the typing is over, which can be after `execute` has
 * returned.
 */
#include "typing/ListContinuation.h"

#include "core/Utf8.h"
#include "input/ReplacementLifecycle.h"
#include "platform/ITextInjector.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdint>

namespace tolvin {

namespace {

bool isLineBreak(wchar_t c)
{
    return c == L'\r' || c == L'\n';
}

bool isDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

// The number plus one, left-padded with zeros to `width` digits.
std::wstring nextNumber(std::wstring_view digits)
{
    // Counting on the characters themselves keeps the width and cannot overflow: "007" gives
    // "008", and "199" carries twice to give "200".
    std::wstring next(digits);
    int i = static_cast<int>(next.size()) - 1;
    for (; i >= 0; --i) {
        if (next[static_cast<std::size_t>(i)] != L'9') {
            ++next[static_cast<std::size_t>(i)];
            return next;
        }
        next[static_cast<std::size_t>(i)] = L'0';
    }
    // All nines: one digit more (99 → 100, 09 is not all nines → 10).
    return L"1" + next;
}

} // namespace

std::wstring extractCurrentLine(std::wstring_view text, std::size_t caret)
{
    // A caret at the very end is valid. One just before a break belongs to the line it ends: in
    // "ab\ncd", caret 2 gives "ab" and caret 4 gives "cd".
    if (caret > text.size())
        return {};
    std::size_t begin = caret;
    while (begin > 0 && !isLineBreak(text[begin - 1]))
        --begin;
    std::size_t end = caret;
    while (end < text.size() && !isLineBreak(text[end]))
        ++end;
    return std::wstring(text.substr(begin, end - begin));
}

std::optional<ListContinuationPlan> planListContinuation(std::wstring_view text, std::size_t caret)
{
    if (text.size() > listMaxFieldUnits || caret > text.size())
        return std::nullopt;
    const std::wstring line = extractCurrentLine(text, caret);
    if (line.size() > listMaxLineUnits)
        return std::nullopt;
    // The caret may sit anywhere in the item: Enter splits it and the part after the caret
    // starts the next item. Only an empty item's marker is erased, with the caret after it.
    const bool atLineEnd = caret == text.size() || isLineBreak(text[caret]);

    std::size_t indent = 0;
    while (indent < line.size() && (line[indent] == L' ' || line[indent] == L'\t'))
        ++indent;
    const std::wstring_view indentation(line.data(), indent);

    std::size_t digitsEnd = indent;
    while (digitsEnd < line.size() && isDigit(line[digitsEnd]))
        ++digitsEnd;
    // `digitsEnd` never exceeds the line's size, so `compare` cannot throw; a line ending early
    // just compares unequal.
    if (digitsEnd > indent && line.compare(digitsEnd, 2, L". ") == 0) {
        const std::wstring_view digits(line.data() + indent, digitsEnd - indent);
        ListContinuationPlan plan;
        plan.textToInsert = std::wstring(indentation) + nextNumber(digits) + L". ";
        // For "  3. " this is 3 + 2 = 5, the whole line, so the marker is to be removed. For "  3.
        // milk" it is also 5, but the line is longer and "  4. " gets inserted.
        plan.charsToDelete = static_cast<int>(digitsEnd + 2);
        plan.removeMarker = digitsEnd + 2 == line.size();
        // Backspaces delete what is before the caret, so with the caret inside the marker they
        // would hit the wrong characters.
        if (plan.removeMarker && !atLineEnd)
            return std::nullopt;
        return plan;
    }
    if (line.compare(indent, 2, L"- ") == 0) {
        ListContinuationPlan plan;
        plan.textToInsert = std::wstring(indentation) + L"- ";
        plan.charsToDelete = static_cast<int>(indent + 2);
        plan.removeMarker = indent + 2 == line.size();
        if (plan.removeMarker && !atLineEnd)
            return std::nullopt;
        return plan;
    }
    return std::nullopt;
}

void ListContinuationPlan::execute(bool shift, ITextInjector& injector, IClipboard&,
                                   ReplacementLifecycle& lifecycle, std::atomic<bool>& running,
                                   bool ctrl) const
{
    running.store(true);
    lifecycle.setBusy(true);
    const auto sendEnter = [&] {
        // Ctrl wins when both modifiers are given.
        if (ctrl)
            injector.pressKeyWithModifiers(InjectedKey::Enter, injectCtrl);
        else if (shift)
            injector.pressKeyWithModifiers(InjectedKey::Enter, injectShift);
        else
            injector.pressKey(InjectedKey::Enter);
    };
    const auto finish = [&lifecycle, &running] {
        lifecycle.setBusy(false);
        running.store(false);
    };

    if (removeMarker) {
        if (charsToDelete > 0)
            injector.sendBackspaces(static_cast<std::size_t>(charsToDelete));
        sendEnter();
        finish();
        return;
    }
    sendEnter();
    const std::string marker = utf16ToUtf8(textToInsert);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        injector.typeText(marker);
        finish();
        return;
    }
    // The marker is typed from the application's event loop, after Enter. The injector, lifecycle
    // and flag are held by reference and must outlive both timers; the plan itself need not, as
    // the marker is copied.
    QTimer::singleShot(0, app, [&injector, &lifecycle, &running, marker] {
        injector.typeText(marker);
        // Both states stay set for another 50 ms after the marker has been typed.
        QTimer::singleShot(50, QCoreApplication::instance(), [&lifecycle, &running] {
            lifecycle.setBusy(false);
            running.store(false);
        });
    });
}

} // namespace tolvin
