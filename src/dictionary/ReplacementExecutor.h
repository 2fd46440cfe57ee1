#pragma once

#include "input/HeldChar.h"
#include "input/KeyboardLayout.h"
#include "input/TypedChar.h"
#include "platform/ClipboardBackup.h"
#include "platform/ITextInjector.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

class IClipboard;
class IInputSourceManager;
class SoundPlayer;
namespace speech {
struct ProcessedText;
}

// Told when an executor operation starts and when it has ended, so that the keyboard hook
// knows while the program's own synthetic input is under way.
struct ReplacementCallbacks
{
    std::function<void()> onStarted;
    std::function<void()> onFinished;
};

// How the executor takes the typed-word tracker's held character into the replacement it types:
// `take` hands it over (and empties the tracker's slot); `taken` is told the character as it
// went out (mapped into the target layout), that layout and its upper-case flag, once it went
// out with the replacement. Both optional; bindHeldCharHandOver binds them to the tracker.
struct HeldCharHandOver
{
    std::function<std::optional<HeldChar>()> take;
    std::function<void(char32_t codePoint, KeyboardLayout layout, bool upperCase)> taken;
};

// The one component that changes text in the focused window of another program: it erases
// with Backspaces and types Unicode key events, or pastes through the clipboard and puts the
// user's clipboard back once the focused program has read the text (150 ms later where its read
// cannot be seen). One operation at a time: another one that arrives
// meanwhile is refused at once with done(false), never queued. Create it with make_shared
// (a pending clipboard restore keeps it alive).
//
// Nothing that waits on the clipboard runs on the caller's thread when the caller is the input
// thread: a planned replacement that goes through the clipboard sends its Backspaces and the
// layout request at once and hands the paste to the clipboard worker, and the restores run on
// that worker too. Until such a paste has reached the screen, typeText and pressKey queue
// behind it, so nothing typed through the executor overtakes it.
class ReplacementExecutor : public std::enable_shared_from_this<ReplacementExecutor>
{
public:
    using Done = std::function<void(bool ok)>;

    ReplacementExecutor() = default;
    // A restore still pending runs now: the user's clipboard is not left behind.
    ~ReplacementExecutor();
    ReplacementExecutor(const ReplacementExecutor&) = delete;
    ReplacementExecutor& operator=(const ReplacementExecutor&) = delete;

    void setTextInjector(std::shared_ptr<ITextInjector> injector);
    void setInputSourceManager(std::shared_ptr<IInputSourceManager> inputSources);
    void setClipboard(std::shared_ptr<IClipboard> clipboard);
    void setSoundPlayer(SoundPlayer* player);
    void setFeedbackCallback(ReplacementCallbacks callbacks);
    void setHeldCharHandOver(HeldCharHandOver handOver);

    // Erases eraseCount characters before the caret, switches the layout, types the text and
    // moves the caret caretBack characters left; never pastes. done has been called when it
    // returns. Refused when another operation runs or there is nothing to do.
    void replaceText(std::size_t eraseCount, std::string_view text, KeyboardLayout layout,
                     std::size_t caretBack, bool silent, Done done);
    // The same for a planned auto-replacement: needs at least one character to erase and a
    // text; a text of more than 300 code points or with a line break goes through the
    // clipboard when there is one.
    void replaceTextForPlan(std::size_t eraseCount, std::string_view text, KeyboardLayout layout,
                            std::size_t caretBack, bool silent, Done done);
    // Pastes a whole text through the clipboard; done(true) comes after the user's clipboard
    // has been put back, once the focused program has read the text (150 ms after the paste
    // where the read cannot be seen), on this thread's event loop. Every other operation is
    // refused until then. When nobody reads the text, or the user's clipboard could not be
    // backed up whole, the text is left on the clipboard instead (pasteLeftOnClipboard).
    void pasteText(const speech::ProcessedText& text, Done done);
    // Leaves a text the paste could not deliver on the clipboard for the user to paste (an
    // earlier paste's pending restore goes first, so that it cannot overwrite it). False when
    // there is no clipboard or it refused the text. Clipboard worker.
    bool leaveOnClipboard(const speech::ProcessedText& text);
    // Whether the last pasteText left its text on the clipboard instead of putting the user's
    // clipboard back: with done(false) the paste did not arrive, with done(true) it did but the
    // user's clipboard could not be kept. Read it in the done callback.
    bool pasteLeftOnClipboard() const { return m_pasteLeftOnClipboard.load(); }
    // Types the text (one character, in practice) between the start and end callbacks,
    // whether or not another operation runs; no sound. Behind a paste still on its way it is
    // queued and goes out right after it (true).
    bool typeText(std::string_view text);
    // Presses one key, as typeText types a text.
    bool pressKey(InjectedKey key);
    // The layout of a planned replacement's paste that is on the clipboard worker and has not
    // reached the screen yet; empty otherwise.
    std::optional<KeyboardLayout> pasteUnderWay() const;
    // How long after a paste the user's clipboard is put back when the paste's read cannot be
    // seen (150 ms).
    void setClipboardRestoreDelay(std::chrono::milliseconds delay);
    // Whether an operation runs now, so that another one would be refused.
    bool isBusy() const { return m_busy.load(); }
    // How many characters the last operation erased before it failed (0 when it erased
    // nothing, or did not fail); read it in its done callback.
    std::size_t erasedBeforeFailure() const { return m_erasedBeforeFailure.load(); }

private:
    struct PendingRestore
    {
        std::uint64_t generation = 0;
        std::function<void()> job;
    };

    // What a replacement puts out after its erasure.
    struct Output
    {
        std::string text;
        KeyboardLayout layout = KeyboardLayout::English;
        std::size_t caretBack = 0;
        bool silent = false;
        std::optional<TypedChar> held; // the tracker's held character, appended to the text
    };

    bool claim(Done& done);
    void typeReplacement(std::size_t eraseCount, std::string_view text, KeyboardLayout layout,
                         std::size_t caretBack, bool silent, bool allowPaste, Done done);
    // After the text is out: the held character's hand-over, the caret moves, what queued
    // behind a paste, the cue, and the end of the operation.
    void completeOutput(ITextInjector& injector, const Output& out, bool pasted,
                        const HeldCharHandOver& heldChar, const Done& done);
    // Backup, the text with its HTML rendering, the paste keys, the restore scheduled; false
    // (the clipboard left as it was) when any of it failed.
    bool pasteThroughClipboard(const std::shared_ptr<IClipboard>& clipboard,
                               const std::string& text);
    // Types what queued behind the paste, until nothing more comes; then the paste is over.
    void drainTail(ITextInjector& injector);
    // The same after a failure: what cannot be typed any more is dropped, and the paste is over.
    void abandonTail(ITextInjector& injector);
    // Puts the text on the clipboard to stay (pasteLeftOnClipboard).
    void leaveOnClipboard(IClipboard& clipboard, const std::string& text);
    bool queueBehindPaste(std::function<bool(ITextInjector&)> step);
    // Runs the step now (between the start and end callbacks), or queues it behind a paste.
    bool injectOrQueue(const std::function<bool(ITextInjector&)>& step);
    bool switchInputLayout(KeyboardLayout layout);
    void scheduleClipboardRestore(std::shared_ptr<IClipboard> clipboard, ClipboardBackup backup);
    // Runs the pending restore now; with a generation, only when that one is still pending.
    void flushPendingClipboardRestore(std::optional<std::uint64_t> generation = std::nullopt);
    static std::string renderProcessedText(const speech::ProcessedText& text);
    void started();
    void ended();
    void finish(bool ok, const Done& done);

    std::mutex m_mutex;
    std::atomic<bool> m_busy{false};
    std::atomic<std::size_t> m_erasedBeforeFailure{0};
    std::atomic<bool> m_pasteLeftOnClipboard{false};
    std::optional<ReplacementCallbacks> m_callbacks;
    std::shared_ptr<ITextInjector> m_textInjector;
    std::shared_ptr<IInputSourceManager> m_inputSources;
    std::shared_ptr<IClipboard> m_clipboard;
    HeldCharHandOver m_heldChar;
    std::mutex m_restoreMutex;
    PendingRestore m_pendingRestore;
    std::uint64_t m_nextRestore = 1;
    std::atomic<int> m_restoreDelayMs{150};
    mutable std::mutex m_tailMutex;
    std::optional<KeyboardLayout> m_pasteLayout; // set while a paste is on the worker
    std::vector<std::function<bool(ITextInjector&)>> m_tail;
    SoundPlayer* m_soundPlayer = nullptr;
};

} // namespace tolvin
