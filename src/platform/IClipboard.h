#pragma once

#include "platform/ClipboardBackup.h"

#include <chrono>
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

    // How far the paste of the last temporary text has got.
    enum class PasteRead {
        Unknown,  // the read cannot be seen: wait the usual pause
        Waiting,  // not read yet
        Taken,    // the focused program has read it
        NotTaken, // nobody read it within the time-out: the paste did not happen
    };
    // Puts a text on the clipboard for a paste that follows at once, with its HTML rendering
    // when `withHtml`. It stays out of clipboard history and the cloud clipboard; where the
    // platform allows, it is handed over only when a program reads it, so that the paste's read
    // can be seen (pasteRead). Restoring the user's clipboard afterwards is the caller's part.
    virtual bool setTemporaryText(std::wstring_view text, bool withHtml)
    {
        return withHtml ? setHtml(text) : setText(text);
    }
    // How far the paste sent after the last temporary text has got. Ask it on the thread that
    // wrote the text (which answers the clipboard's requests while it runs its event loop).
    virtual PasteRead pasteRead() { return PasteRead::Unknown; }
    // Waits on the writing thread, answering the clipboard's requests, until the paste has
    // taken the text or surely will not; when its read cannot be seen, waits `pauseMs`.
    virtual PasteRead waitForPaste(std::int64_t pauseMs)
    {
        PasteRead read = pasteRead();
        const auto start = std::chrono::steady_clock::now();
        while (read == PasteRead::Waiting ||
               (read == PasteRead::Unknown &&
                std::chrono::steady_clock::now() - start < std::chrono::milliseconds(pauseMs))) {
            waitForChange(2);
            read = pasteRead();
        }
        return read;
    }
};

} // namespace tolvin
