#pragma once

#include "typing/ClipboardRestoreGuard.h"
#include "typing/SentencePunctuationClipboardProbe.h"
#include "platform/ClipboardBackup.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

namespace tolvin {
class IClipboard;
}

namespace tolvin::speech {

// One probe operation's hold on the clipboard: it backs the clipboard up when it opens,
// collects every text the probe copied or pasted, and gives the user's clipboard back through
// the guard when it closes, if the probe changed it.
class SentencePunctuationClipboardProbe::ProbeTransaction
{
public:
    // Repairs a late copy of an earlier transaction first, then takes the backup.
    ProbeTransaction(std::shared_ptr<IClipboard> clipboard,
                     std::shared_ptr<ClipboardRestoreGuard> guard);
    // Restores the clipboard when the transaction changed it.
    ~ProbeTransaction();
    ProbeTransaction(const ProbeTransaction&) = delete;
    ProbeTransaction& operator=(const ProbeTransaction&) = delete;

    // Moves the restore out of the transaction into a callable run later (empty when there is
    // nothing to restore); the transaction then restores nothing itself.
    std::function<void()> takeDeferredRestore();

    const std::shared_ptr<IClipboard>& clipboard() const { return m_clipboard; }

    // The clipboard as it was when the transaction opened.
    ClipboardBackup backup;
    // Every text the probe copied or pasted during the transaction (UTF-16).
    std::unordered_set<std::wstring> copiedTexts;
    // The probe changed the clipboard (set by every copy and paste).
    bool touched = false;

private:
    std::shared_ptr<IClipboard> m_clipboard;
    std::shared_ptr<ClipboardRestoreGuard> m_guard;
};

} // namespace tolvin::speech
