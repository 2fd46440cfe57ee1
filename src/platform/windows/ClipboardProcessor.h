#pragma once

#include "platform/IClipboard.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tolvin {

// The Windows clipboard: Unicode text, an HTML rendering of it, the copy and paste keys, and a
// backup of every format the user had, restored unless someone else changed the clipboard
// after Tolvin's own last write (an answer to Tolvin's own copy request does not count).
//
// A temporary text (setTemporaryText) is marked for clipboard history and the cloud clipboard
// to leave alone and is put on the clipboard with delayed rendering: the writing thread's owner
// window hands the data over on WM_RENDERFORMAT, which is the proof that a paste read it. A read
// counts when the program that opened the clipboard is the one the paste went to; other readers
// (clipboard monitors) are served too. Where delayed rendering is refused the data goes on at
// once and the read cannot be seen (PasteRead::Unknown).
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
    bool setTemporaryText(std::wstring_view text, bool withHtml) override;
    PasteRead pasteRead() override;

    // How long after the paste keys a read is waited for (1500 ms), and the pause after a read
    // before it counts as taken (50 ms: the reader copies the data while it holds the clipboard).
    void setPasteTimeouts(std::chrono::milliseconds proof, std::chrono::milliseconds grace);
    // How long another program's clipboard owner may take to answer before a backup gives up on
    // the formats it would have to render (500 ms), and the time a backup may spend reading
    // (1000 ms); a backup cut short is partial.
    void setBackupLimits(std::chrono::milliseconds ownerAnswer, std::chrono::milliseconds reading);

    // The CF_HTML document for a text (UTF-8, offsets in bytes).
    static std::string buildHtmlDocument(std::wstring_view text);

    struct PendingPaste;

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
    // The last temporary write rendered on request (null when there is none, or it went at once).
    std::mutex m_pasteMutex;
    std::shared_ptr<PendingPaste> m_paste;
    std::atomic<std::int64_t> m_proofTimeoutMs{1500};
    std::atomic<std::int64_t> m_graceMs{50};
    std::atomic<std::int64_t> m_ownerAnswerMs{500};
    std::atomic<std::int64_t> m_backupReadingMs{1000};
};

} // namespace tolvin
