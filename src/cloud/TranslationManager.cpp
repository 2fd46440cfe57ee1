/*
 * Carries one translation from the selection to the paste. performTranslation claims the busy
 * flag, captures the selection and hands it to the client; the client's callback stores the
 * outcome in the shared Run and queues deliverTranslation to the clipboard worker. Delivery then
 * pastes the translation or leaves it on the clipboard. Once the flag is claimed, each ending goes
 * through finish, which alone clears it.
 */
#include "cloud/TranslationManager.h"

#include "cloud/ActionNotices.h"
#include "core/ClipboardWorker.h"
#include "core/SoundPlayer.h"
#include "cloud/DeepLClient.h"
#include "cloud/SelectionCapture.h"
#include "platform/IClipboard.h"
#include "core/PasteRead.h"

#include <QTimer>

#include <optional>
#include <variant>

namespace tolvin {

// The data of one translation, travelling with its queued work.
struct TranslationManager::Run
{
    TranslationCallbacks callbacks;
    std::wstring sourceText;
    // Filled only after a successful capture; finish must not be asked to restore it before that.
    ClipboardBackup backup;
    // Empty until the client answers; the delivery steps dereference it without a check.
    std::optional<TranslationOutcome> outcome;
};

namespace {

TranslationManagerResult failure(std::string message, std::wstring source = {})
{
    TranslationManagerResult result;
    result.status = TranslationManagerResult::Failed;
    result.errorMessage = std::move(message);
    result.sourceText = std::move(source);
    return result;
}

} // namespace

TranslationManager::TranslationManager(std::shared_ptr<IClipboard> clipboard, DeepLClient& client,
                                       SoundPlayer* soundPlayer)
    : m_clipboard(std::move(clipboard)), m_client(client), m_soundPlayer(soundPlayer)
{}

void TranslationManager::performTranslation(TranslationCallbacks callbacks)
{
    bool idle = false;
    // Test and claim are one atomic step, so two callers cannot both start. The refused call
    // bypasses finish, which would clear the flag of the translation still running; it gets
    // onResult alone, with no cue or notice.
    if (!m_busy.compare_exchange_strong(idle, true)) {
        if (callbacks.onResult)
            callbacks.onResult(failure("Translation already in progress"));
        return;
    }
    auto run = std::make_shared<Run>();
    run->callbacks = std::move(callbacks);
    if (run->callbacks.onStarted)
        run->callbacks.onStarted();

    // A missing clipboard counts as a failed capture, so the delivery steps can use m_clipboard
    // unchecked. The 0 selects the single blocking wait.
    std::optional<CapturedSelection> captured =
        m_clipboard ? captureSelectedText(*m_clipboard, 100, 0) : std::nullopt;
    if (!captured) {
        // No restore here: captureSelectedText has already put the clipboard back, and run->backup
        // is still empty.
        finish(*run, false, CueFailure, failure("Failed to copy selected text"));
        return;
    }
    run->sourceText = std::move(captured->text);
    run->backup = std::move(captured->backup);
    // 5000 units pass; 5001 fail with "Text too long (5001 chars, max: 5000)". From here on a
    // failure restores the backup, because the capture left the selection on the clipboard.
    if (run->sourceText.size() > kMaxLength) {
        finish(*run, true, CueFailure,
               failure("Text too long (" + std::to_string(run->sourceText.size()) +
                           " chars, max: " + std::to_string(kMaxLength) + ")",
                       run->sourceText));
        return;
    }
    // The field is left alone while the service answers.
    if (run->callbacks.onSelectionCaptured)
        run->callbacks.onSelectionCaptured();
    if (m_soundPlayer)
        m_soundPlayer->play(CueRequestSent);
    m_client.translateText(
        run->sourceText, [self = shared_from_this(), run](const TranslationOutcome& outcome) {
            // Copied into the run, because the reference need not outlive this callback, and
            // stored before queueing so that the delivery finds it. The captured pointers keep
            // manager and run alive until then.
            run->outcome = outcome;
            app::runOnClipboardWorker([self, run] { self->deliverTranslation(run); });
        });
}

void TranslationManager::deliverTranslation(const std::shared_ptr<Run>& run)
{
    if (const auto* error = std::get_if<DeepLError>(&*run->outcome)) {
        finish(*run, true, CueFailure,
               failure(DeepLClient::formatApiError(*error), run->sourceText));
        return;
    }
    const TranslationResult& translation = std::get<TranslationResult>(*run->outcome);
    // Called before the clipboard is written, and skipped when the service returned an error.
    if (run->callbacks.onBeforeDelivery)
        run->callbacks.onBeforeDelivery();
    if (!m_clipboard->setTemporaryText(translation.translatedText, false)) {
        finish(*run, true, CueFailure, failure("Failed to set clipboard", run->sourceText));
        return;
    }
    // Without a keystroke the selection stays as it was, so the translation is kept for the user
    // instead of being replaced by the backup.
    if (!m_clipboard->sendPaste()) {
        leaveOnClipboard(run);
        return;
    }
    // The user's clipboard comes back once the focused program has read the translation (100 ms
    // after the paste where its read cannot be seen). A paste nobody read did not happen: the
    // translation stays on the clipboard.
    afterPasteRead(m_clipboard, app::clipboardWorkerContext(), 100,
                   [self = shared_from_this(), run](IClipboard::PasteRead read) {
                       if (read == IClipboard::PasteRead::NotTaken)
                           self->leaveOnClipboard(run);
                       else
                           self->completeAfterPaste(run);
                   });
}

void TranslationManager::leaveOnClipboard(const std::shared_ptr<Run>& run)
{
    const TranslationResult& translation = std::get<TranslationResult>(*run->outcome);
    // Left for the user to paste: their own content now, written to stay.
    m_clipboard->setText(translation.translatedText);
    TranslationManagerResult result;
    result.status = TranslationManagerResult::LeftOnClipboard;
    result.translatedText = translation.translatedText;
    result.errorMessage = "Saved to clipboard";
    // Restoring the backup would overwrite the translation the user is meant to paste.
    finish(*run, false, CueResultOnClipboard, std::move(result));
}

// Runs for each read result except NotTaken, including the case where the read could not be
// observed.
void TranslationManager::completeAfterPaste(const std::shared_ptr<Run>& run)
{
    const TranslationResult& translation = std::get<TranslationResult>(*run->outcome);
    TranslationManagerResult result;
    result.status = TranslationManagerResult::Pasted;
    result.sourceText = run->sourceText;
    result.translatedText = translation.translatedText;
    result.targetLanguage = translation.targetLanguage;
    finish(*run, true, CueResultPasted, std::move(result));
}

void TranslationManager::finish(const Run& run, bool restore, int cue,
                                TranslationManagerResult result)
{
    // Restored while still busy: a translation starting earlier would back up this one's clipboard
    // text as the user's own.
    if (restore && m_clipboard)
        m_clipboard->restore(run.backup);
    if (run.callbacks.onFinished)
        run.callbacks.onFinished();
    // Cleared before onResult, so that the callback can start the next translation; onFinished
    // still runs with the flag set.
    m_busy.store(false);
    if (m_soundPlayer)
        m_soundPlayer->play(cue);
    if (m_noticeTarget) {
        // A result for which translationNotice gives nothing is not announced.
        if (const std::optional<ActionNotice> notice = translationNotice(result))
            m_noticeTarget(*notice);
    }
    if (run.callbacks.onResult)
        run.callbacks.onResult(result);
}

void TranslationManager::setNoticeTarget(ActionNoticeTarget target)
{
    m_noticeTarget = std::move(target);
}

} // namespace tolvin
