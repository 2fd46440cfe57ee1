/*
 * Saves the clipboard when a probe operation opens and hands the saved contents to the guard,
 * either on destruction or through a callable that takes over that duty.
 */
#include "typing/ProbeTransaction.h"

#include "platform/IClipboard.h"

namespace tolvin::speech {

using Transaction = SentencePunctuationClipboardProbe::ProbeTransaction;

Transaction::ProbeTransaction(std::shared_ptr<IClipboard> clipboard,
                              std::shared_ptr<ClipboardRestoreGuard> guard)
    : m_clipboard(std::move(clipboard)), m_guard(std::move(guard))
{
    // The guard goes first, or the backup could capture a late copy instead of the user's
    // contents.
    if (m_guard)
        m_guard->restoreBeforeNextProbe();
    if (m_clipboard)
        backup = m_clipboard->backup();
}

Transaction::~ProbeTransaction()
{
    if (touched && m_guard)
        m_guard->completeTransaction(backup, std::move(copiedTexts));
}

std::function<void()> Transaction::takeDeferredRestore()
{
    if (!touched || !m_guard)
        return {};
    touched = false;
    return [guard = m_guard, saved = std::move(backup), texts = std::move(copiedTexts)]() mutable {
        guard->completeTransaction(saved, std::move(texts));
    };
}

} // namespace tolvin::speech
