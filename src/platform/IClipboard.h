#pragma once

#include "platform/ClipboardBackup.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

// The desktop clipboard: reading a selection through a copy, pasting longer results, and
// backing up and restoring the user's clipboard around both.
class IClipboard
{
public:
    virtual ~IClipboard() = default;
    virtual ClipboardBackup backup() = 0;
    virtual bool restore(const ClipboardBackup& backup) = 0;
    virtual std::optional<std::wstring> getText() = 0;
    virtual bool setText(std::wstring_view text) = 0;
    // Sets the text and an HTML rendering of it.
    virtual bool setHtml(std::wstring_view text) = 0;
    // Send the copy / paste key combination to the focused window.
    virtual bool sendCopy() = 0;
    virtual bool sendPaste() = 0;
    virtual bool hasChangedSince(std::uint32_t sequenceNumber) = 0;
    virtual std::uint32_t sequenceNumber() = 0;
    // Whether this desktop's clipboard can be used; always true on Windows.
    virtual bool isBackendReady() = 0;
    // Brings up a clipboard backend that needs starting; nothing to do (true) on Windows.
    virtual bool ensureBackendReady() = 0;
    // Returns when the clipboard changed or the time is up.
    virtual void waitForChange(std::int64_t timeoutMs) = 0;
};

} // namespace tolvin
