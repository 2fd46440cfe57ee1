#pragma once

#include "platform/ClipboardBackup.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

class IClipboard;
class IContextValidator;
class SoundPlayer;

// What copying the selection through the clipboard gave.
struct SelectionCopyOutcome
{
    enum Code : int {
        Copied = 0,         // `text` holds the selection, the clipboard holds it too
        NothingArrived = 1, // the program copied nothing (or only an empty text)
        CopyNotSent = 2,    // the copy keystroke could not be sent
    };
    int code = NothingArrived;
    std::wstring text;      // Copied only
    ClipboardBackup backup; // the user's clipboard before the copy (Copied only)
};

// The selection of the focused program and the user's clipboard from before the copy.
struct CapturedSelection
{
    std::wstring text;
    ClipboardBackup backup;
};

// Backs the clipboard up, clears it, sends the copy keystroke and waits for the copy: with a
// poll interval below 1 ms by one blocking wait of `timeoutMs`, otherwise by looking every
// `pollIntervalMs`. On failure the backup is put back when `restoreOnFailure` is set.
SelectionCopyOutcome copySelectionViaClipboard(IClipboard& clipboard, std::int64_t timeoutMs,
                                               std::int64_t pollIntervalMs, bool restoreOnFailure);

// The copy with the user's clipboard put back on failure: the selection and the backup, or
// nothing. The text actions use a time-out of 100 ms and the blocking wait.
std::optional<CapturedSelection> captureSelectedText(IClipboard& clipboard, std::int64_t timeoutMs,
                                                     std::int64_t pollIntervalMs);

// Cue numbers of the text actions.
enum TextActionCue : int {
    CueResultPasted = 1,
    CueRequestSent = 2,
    CueFailure = 3,
    CueResultOnClipboard = 4,
};

// Puts a model's answer where the user wants it: when the focused control still has a
// selection, pastes the answer over it and then puts `savedBackup` back (a backup taken now
// when none is given), once the control has read it; otherwise, and when nobody read the paste,
// leaves the answer on the clipboard. Plays and returns the cue (1 pasted, 3 the clipboard could
// not be written or the paste not sent, 4 left on the clipboard). The validator may be null; so may the sound player.
int deliverAnswerOverSelection(IClipboard& clipboard, IContextValidator* validator,
                               SoundPlayer* soundPlayer, std::string_view answerUtf8,
                               const ClipboardBackup* savedBackup);

} // namespace tolvin
