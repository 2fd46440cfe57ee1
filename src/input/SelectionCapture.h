#pragma once

#include "platform/ClipboardBackup.h"

#include <optional>
#include <string>

namespace tolvin {

class IClipboard;

struct CapturedSelection
{
    std::wstring text;
    // The clipboard as it was before the copy; the caller restores it.
    ClipboardBackup backup;
};

// Copies the focused program's selection through the clipboard, waiting at most `timeoutMs`
// for the copy to arrive. Nothing when no text arrived (the clipboard is then already given
// back). Blocks: call it from the clipboard worker, never from the input thread.
std::optional<CapturedSelection> captureSelectedText(IClipboard& clipboard, int timeoutMs);

} // namespace tolvin
