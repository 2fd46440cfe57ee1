#pragma once

#include "platform/IClipboard.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace tolvin {

// The Windows clipboard: Unicode text, an HTML rendering of it, the copy and paste keys, and a
// backup of every format the user had, restored unless someone else changed the clipboard
// after Tolvin's own last write (an answer to Tolvin's own copy request does not count).
class ClipboardProcessor final : public IClipboard
{
public:
    ClipboardBackup backup() override;
    bool restore(const ClipboardBackup& backup) override;
    std::optional<std::wstring> getText() override;
    bool setText(std::wstring_view text) override;
    bool setHtml(std::wstring_view text) override;
    bool sendCopy() override;
    bool sendPaste() override;
    bool hasChangedSince(std::uint32_t sequenceNumber) override;
    std::uint32_t sequenceNumber() override;
    bool isBackendReady() override;
    bool ensureBackendReady() override;
    void waitForChange(std::int64_t timeoutMs) override;

    // The CF_HTML document for a text (UTF-8, offsets in bytes).
    static std::string buildHtmlDocument(std::wstring_view text);

private:
    // Opens and empties the clipboard, has `fill` set the data, closes it and keeps the number
    // the change ended with as Tolvin's own write.
    bool writeOwn(const std::function<bool()>& fill);

    // The sequence number right after Tolvin's last write, read once the clipboard was closed
    // (0: none yet).
    std::atomic<std::uint32_t> m_ownWriteSequence{0};
    // A copy was asked of the focused program since Tolvin's last write of a new text: the
    // changes since then (however late they come) are its answer, not the user's.
    std::atomic<bool> m_copyRequested{false};
};

} // namespace tolvin
