/*
 * Reads text by selecting it with Shift+arrow keys and copying it through the clipboard, and
 * writes by typing or pasting over the selection. The status of a ProbeRead is 0 for the wanted
 * text, 1 for text of another length, 2 when nothing arrived, and 3 or 4 for other failures. Reads
 * run in the transaction opened by beginTransaction, or in a temporary one whose restore may wait
 * in m_deferredRestore. A selection made for a read stays in place, so the caller has to replace
 * or collapse it.
 */
#include "typing/SentencePunctuationClipboardProbe.h"

#include "core/Utf8.h"
#include "cloud/SelectionCapture.h"
#include "typing/ClipboardRestoreGuard.h"
#include "typing/ProbeTransaction.h"
#include "platform/IClipboard.h"
#include "platform/ITextInjector.h"
#include "spell/CodePoints.h"

#include <chrono>
#include <thread>

namespace tolvin::speech {

namespace {

void sleepMs(std::int32_t ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

SentencePunctuationClipboardProbe::SentencePunctuationClipboardProbe(
    ITextInjector* injector, std::shared_ptr<IClipboard> clipboard, ProbeTiming timing,
    PreCheck preCheck)
    : m_injector(injector), m_clipboard(std::move(clipboard)), m_timing(timing),
      m_preCheck(std::move(preCheck))
{
    if (m_clipboard)
        m_guard = std::make_shared<ClipboardRestoreGuard>(m_clipboard);
}

SentencePunctuationClipboardProbe::~SentencePunctuationClipboardProbe()
{
    endTransaction();
}

// Copies up to readAttempts times, at least once, until the text has the expected number of
// characters. These are code points, not UTF-16 units, so a surrogate pair counts as one.
// Expecting 1 and copying "ab" gives status 1 with "ab" after the last attempt.
ProbeRead SentencePunctuationClipboardProbe::copySelectionText(ProbeReadRequest request,
                                                               ProbeTransaction& transaction,
                                                               std::int32_t timeoutMs)
{
    if (!m_clipboard || !transaction.clipboard())
        return {3, {}};
    IClipboard& clipboard = *transaction.clipboard();
    std::optional<std::string> lastText;
    int lastCode = SelectionCopyOutcome::NothingArrived;
    for (int attempt = 0; attempt < std::max(1, m_timing.readAttempts); ++attempt) {
        // Set before the copy, so that even a copy reported as failed leads to a restore.
        transaction.touched = true;
        SelectionCopyOutcome outcome =
            copySelectionViaClipboard(clipboard, timeoutMs, m_timing.pollIntervalMs, false);
        // Only counted reads get these extra copies, each with the quick timeout; an unchecked
        // read may well find nothing selected and gives up after one.
        for (int retry = 0; outcome.code != SelectionCopyOutcome::Copied && request.checkCount &&
                            retry < m_timing.extraRetries;
             ++retry) {
            sleepMs(m_timing.retryDelayMs);
            outcome = copySelectionViaClipboard(clipboard, m_timing.quickReadTimeoutMs,
                                                m_timing.pollIntervalMs, false);
        }
        lastCode = outcome.code;
        if (outcome.code != SelectionCopyOutcome::Copied) {
            // A wrong-length text from an earlier attempt outranks this failure, so the caller
            // still learns that something is selected.
            if (lastText)
                return {1, *lastText};
            return {lastCode == SelectionCopyOutcome::NothingArrived ? 2 : 3, {}};
        }
        transaction.copiedTexts.insert(outcome.text);
        std::string text = utf16ToUtf8(outcome.text);
        if (!request.checkCount || utf8ToUtf32(text).size() == request.expectedCount)
            return {0, std::move(text)};
        lastText = std::move(text);
        if (attempt + 1 < m_timing.readAttempts)
            sleepMs(m_timing.retryDelayMs);
    }
    return {1, lastText.value_or(std::string())};
}

// An open transaction is left for its owner to close. Otherwise the pending restore runs first,
// because a new backup taken before it would save the probe's own leftover text as the user's.
// Unless keepRestore moves the restore out, the temporary transaction restores as soon as this
// returns.
template <typename Read, typename Keep>
auto SentencePunctuationClipboardProbe::withTransaction(Read read, Keep keepRestore)
{
    if (m_transaction)
        return read(*m_transaction);
    endTransaction();
    ProbeTransaction temporary(m_clipboard, m_guard);
    auto result = read(temporary);
    if (keepRestore(result))
        m_deferredRestore = temporary.takeDeferredRestore();
    return result;
}

CharBeforeCaret SentencePunctuationClipboardProbe::readCharBeforeCaret()
{
    return withTransaction(
        [this](ProbeTransaction& transaction) {
            CharBeforeCaret result;
            if (!m_preCheck || m_preCheck(false)) {
                // Something selected already is the user's: it is reported, not extended.
                const ProbeRead selected =
                    copySelectionText({0, false}, transaction, m_timing.quickReadTimeoutMs);
                // Only status 2 means that nothing was selected; text or any other failure ends
                // the read before a key could extend the user's selection.
                if (selected.status != 2) {
                    result.status = selected.status;
                    result.text = selected.text;
                    return result;
                }
            }
            if (!transaction.clipboard()) {
                result.status = 3;
                return result;
            }
            selectCharLeft();
            const ProbeRead read =
                copySelectionText({1, true}, transaction, m_timing.readTimeoutMs);
            const std::u32string points = utf8ToUtf32(read.text);
            if (read.status == 0 && points.size() == 1) {
                result.ok = true;
                result.codePoint = points.front();
                result.status = 3;
                return result;
            }
            result.status = read.status;
            result.text = read.text;
            return result;
        },
        [](const CharBeforeCaret&) { return true; });
}

void SentencePunctuationClipboardProbe::selectCharLeft()
{
    if (!m_injector)
        return;
    m_injector->pressKeyWithModifiers(InjectedKey::LeftArrow, injectShift);
    sleepMs(m_timing.stepDelayMs);
}

void SentencePunctuationClipboardProbe::extendSelectionRight(int count)
{
    if (!m_injector)
        return;
    for (int i = 0; i < count; ++i) {
        m_injector->pressKeyWithModifiers(InjectedKey::RightArrow, injectShift);
        sleepMs(m_timing.stepDelayMs);
    }
}

void SentencePunctuationClipboardProbe::selectCharsAfterCaret(int count)
{
    extendSelectionRight(count);
}

ProbeRead SentencePunctuationClipboardProbe::readSelection(ProbeReadRequest request)
{
    const std::int32_t timeout =
        request.checkCount ? m_timing.readTimeoutMs : m_timing.quickReadTimeoutMs;
    return withTransaction(
        [&](ProbeTransaction& transaction) {
            return copySelectionText(request, transaction, timeout);
        },
        [](const ProbeRead&) { return false; });
}

ProbeRead SentencePunctuationClipboardProbe::readTextAfterCaret(int count, bool allowPreCheck)
{
    // A refusal returns status 2 before any key is pressed, so the caller has no selection to
    // collapse.
    if (allowPreCheck && m_preCheck && !m_preCheck(true))
        return {2, {}};
    return withTransaction(
        [&](ProbeTransaction& transaction) {
            extendSelectionRight(count);
            ProbeRead read = copySelectionText({static_cast<std::size_t>(std::max(0, count)), true},
                                               transaction, m_timing.readTimeoutMs);
            // The selection may have been extended by now, so a failed copy gets its own status,
            // which tells callers to collapse it.
            if (read.status == 3)
                return ProbeRead{4, {}};
            return read;
        },
        [](const ProbeRead& read) { return read.status != 2; });
}

void SentencePunctuationClipboardProbe::beginTransaction()
{
    if (m_transaction)
        return;
    endTransaction();
    m_transaction = std::make_unique<ProbeTransaction>(m_clipboard, m_guard);
}

void SentencePunctuationClipboardProbe::endTransaction()
{
    // An open transaction and a deferred restore do not coexist: beginTransaction runs the pending
    // restore, and withTransaction defers only when none is open.
    if (m_transaction) {
        sleepMs(m_timing.endTransactionDelayMs);
        m_transaction.reset();
        return;
    }
    if (m_deferredRestore) {
        sleepMs(m_timing.endTransactionDelayMs);
        const std::function<void()> restore = std::exchange(m_deferredRestore, {});
        restore();
    }
}

void SentencePunctuationClipboardProbe::deleteBackward()
{
    if (!m_injector)
        return;
    m_injector->pressKey(InjectedKey::Backspace);
    sleepMs(m_timing.caretMoveDelayMs);
}

void SentencePunctuationClipboardProbe::moveCaretLeft(int count)
{
    if (!m_injector || count <= 0)
        return;
    sleepMs(m_timing.caretMoveDelayMs);
    for (int i = 0; i < count; ++i)
        m_injector->pressKey(InjectedKey::LeftArrow);
}

void SentencePunctuationClipboardProbe::moveCaretRight(int count)
{
    if (!m_injector || count <= 0)
        return;
    sleepMs(m_timing.caretMoveDelayMs);
    for (int i = 0; i < count; ++i)
        m_injector->pressKey(InjectedKey::RightArrow);
}

// A plain Left key puts the caret at the left edge of a selection. Without a selection it would
// move the caret, so call this only when one may exist.
void SentencePunctuationClipboardProbe::collapseSelectionLeft()
{
    if (!m_injector)
        return;
    sleepMs(m_timing.caretMoveDelayMs);
    m_injector->pressKey(InjectedKey::LeftArrow);
}

bool SentencePunctuationClipboardProbe::typeText(std::string_view text)
{
    if (text.empty())
        return true;
    // Mode 1 skips typing. In other modes a failed or absent injector falls through to the paste,
    // which needs a transaction opened by beginTransaction; a temporary one does not count.
    if (m_timing.insertionMode != 1 && m_injector && m_injector->typeText(text))
        return true;
    if (!m_clipboard || !m_transaction || !m_transaction->clipboard())
        return false;
    const std::wstring wide = utf8ToUtf16(text);
    // Recorded before the clipboard is set, so a failure in either step below still leads to a
    // restore, with the guard told of this text.
    m_transaction->touched = true;
    if (!wide.empty())
        m_transaction->copiedTexts.insert(wide);
    if (!m_clipboard->setHtml(wide))
        return false;
    sleepMs(m_timing.pasteSettleDelayMs);
    if (!m_clipboard->sendPaste())
        return false;
    sleepMs(m_timing.afterPasteDelayMs);
    return true;
}

} // namespace tolvin::speech
