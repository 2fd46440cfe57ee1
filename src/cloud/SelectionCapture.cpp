/*
 * Moves text between the focused program and the caller by way of the clipboard. One direction
 * backs the clipboard up, clears it, sends the copy keystroke and reads what arrives; the other
 * writes an answer and pastes it over the selection, or leaves it on the clipboard. A backup taken
 * by the first can be handed to the second, so that the user's own content comes back at the end.
 */
#include "cloud/SelectionCapture.h"

#include "core/SoundPlayer.h"
#include "core/Utf8.h"
#include "platform/IClipboard.h"
#include "platform/IContextValidator.h"

#include <chrono>
#include <thread>

namespace tolvin {

namespace {

// Polls the sequence number every `pollIntervalMs` until it rises above `before` or the time
// is up.
bool pollForCopy(IClipboard& clipboard, std::uint32_t before, std::int64_t timeoutMs,
                 std::int64_t pollIntervalMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    if (clipboard.hasChangedSince(before))
        return true;
    for (;;) {
        // The time is checked before each sleep, so the last look may come late: with a time-out
        // of 100 and an interval of 30 the looks fall at about 0, 30, 60, 90 and 120 ms.
        if (Clock::now() - start >= std::chrono::milliseconds(timeoutMs))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollIntervalMs));
        if (clipboard.hasChangedSince(before))
            return true;
    }
}

} // namespace

SelectionCopyOutcome copySelectionViaClipboard(IClipboard& clipboard, std::int64_t timeoutMs,
                                               std::int64_t pollIntervalMs, bool restoreOnFailure)
{
    SelectionCopyOutcome outcome;
    ClipboardBackup backup = clipboard.backup();
    const std::uint32_t before = backup.sequenceNumber;
    const auto fail = [&](int code) {
        if (restoreOnFailure)
            clipboard.restore(backup);
        outcome.code = code;
        return outcome;
    };

    // Emptied first, so that text the user had copied earlier cannot be taken for the selection.
    clipboard.setText(std::wstring_view());
    // Read after the clear, so that polling does not count the clear itself as the copy.
    const std::uint32_t cleared = clipboard.sequenceNumber();
    if (!clipboard.sendCopy())
        return fail(SelectionCopyOutcome::CopyNotSent);

    bool arrived = false;
    if (pollIntervalMs < 1) {
        clipboard.waitForChange(timeoutMs);
        arrived = clipboard.hasChangedSince(before);
    } else {
        arrived = pollForCopy(clipboard, cleared, timeoutMs, pollIntervalMs);
    }
    if (!arrived)
        return fail(SelectionCopyOutcome::NothingArrived);

    // A change alone proves no copy: the clipboard may hold no text, or still the empty one
    // written above.
    std::optional<std::wstring> text = clipboard.getText();
    if (!text || text->empty())
        return fail(SelectionCopyOutcome::NothingArrived);
    outcome.code = SelectionCopyOutcome::Copied;
    outcome.text = std::move(*text);
    // Moved out only here, since fail() restores from it and no failure can follow.
    outcome.backup = std::move(backup);
    return outcome;
}

std::optional<CapturedSelection> captureSelectedText(IClipboard& clipboard, std::int64_t timeoutMs,
                                                     std::int64_t pollIntervalMs)
{
    SelectionCopyOutcome outcome =
        copySelectionViaClipboard(clipboard, timeoutMs, pollIntervalMs, true);
    if (outcome.code != SelectionCopyOutcome::Copied)
        return std::nullopt;
    return CapturedSelection{std::move(outcome.text), std::move(outcome.backup)};
}

int deliverAnswerOverSelection(IClipboard& clipboard, IContextValidator* validator,
                               SoundPlayer* soundPlayer, std::string_view answerUtf8,
                               const ClipboardBackup* savedBackup)
{
    const std::wstring answer = utf8ToUtf16(answerUtf8);
    int cue = CueResultOnClipboard;
    if (validator && validator->hasTextSelection()) {
        // The caller's backup comes first: after a capture the clipboard holds the copied
        // selection, and a fresh backup would bring that back instead of the user's content.
        const ClipboardBackup backup = savedBackup ? *savedBackup : clipboard.backup();
        // When the write fails no paste is sent, as it would insert whatever the clipboard held
        // before.
        if (!clipboard.setText(answer) || !clipboard.sendPaste()) {
            clipboard.restore(backup);
            cue = CueFailure;
        } else {
            clipboard.waitForChange(100);
            clipboard.restore(backup);
            cue = CueResultPasted;
        }
    } else {
        clipboard.setText(answer);
    }
    if (soundPlayer)
        soundPlayer->play(cue);
    return cue;
}

} // namespace tolvin
