/*
 * Fetches the selected text by backing up the clipboard, sending a copy and waiting for the
 * clipboard to change; each path that returns nothing restores the backup first.
 */
#include "input/SelectionCapture.h"

#include "platform/IClipboard.h"

#include <chrono>

namespace tolvin {

std::optional<CapturedSelection> captureSelectedText(IClipboard& clipboard, int timeoutMs)
{
    CapturedSelection captured;
    captured.backup = clipboard.backup();
    // Taken before the copy is sent; taken later, it could already include the change and the loop
    // would wait in vain.
    const std::uint32_t before = clipboard.sequenceNumber();
    if (!clipboard.sendCopy()) {
        clipboard.restore(captured.backup);
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The time left is computed anew on each pass, so repeated waits do not add up beyond the
    // deadline.
    while (!clipboard.hasChangedSince(before)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        clipboard.waitForChange(left.count());
    }
    std::optional<std::wstring> text;
    if (clipboard.hasChangedSince(before))
        text = clipboard.getText();
    if (!text || text->empty()) {
        clipboard.restore(captured.backup);
        return std::nullopt;
    }
    captured.text = std::move(*text);
    return captured;
}

} // namespace tolvin
