/*
 * Carries a replacement through claim, erasure, layout switch and output to completeOutput and
 * finish. m_busy admits one such operation at a time; typeText and pressKey do not claim it, but
 * line up in m_tail while m_pasteLayout is set. Three mutexes split the state: m_mutex for the
 * injected objects and callbacks, m_tailMutex for that queue, m_restoreMutex for the pending
 * clipboard restore. Injectors, clipboards and callbacks are called after the lock is released, on
 * copies taken under it. A paste flushes the previous restore before it takes its own backup.
 */
#include "dictionary/ReplacementExecutor.h"

#include "core/ClipboardWorker.h"
#include "core/SoundPlayer.h"
#include "core/Utf8.h"
#include "input/LayoutMaps.h"
#include "platform/IClipboard.h"
#include "platform/IInputSourceManager.h"
#include "platform/ITextInjector.h"
#include "speech/text/ProcessedText.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tolvin {

namespace {

constexpr int caretAfterPasteDelayMs = 50;
constexpr std::size_t longestTypedText = 300; // code points

// Counts characters rather than bytes, so 200 Cyrillic letters count as 200 although they take 400
// bytes. The loop has no step of its own: decodeUtf8CodePoint moves i on.
std::size_t codePointCount(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        decodeUtf8CodePoint(text, i);
        ++count;
    }
    return count;
}

// A line break sends even a short text to the clipboard. Without one, 300 code points are still
// typed and 301 are pasted.
bool goesThroughClipboard(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos ||
           codePointCount(text) > longestTypedText;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

ReplacementExecutor::~ReplacementExecutor()
{
    flushPendingClipboardRestore();
}

// This and the other setters may run during an operation: it goes on with the pointers it has
// already copied, and later look-ups see the new one.
void ReplacementExecutor::setTextInjector(std::shared_ptr<ITextInjector> injector)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_textInjector = std::move(injector);
}

void ReplacementExecutor::setInputSourceManager(std::shared_ptr<IInputSourceManager> inputSources)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inputSources = std::move(inputSources);
}

void ReplacementExecutor::setClipboard(std::shared_ptr<IClipboard> clipboard)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clipboard = std::move(clipboard);
}

// The player is not owned. completeOutput calls it after releasing the lock, so it has to outlive
// the operations that may still use it.
void ReplacementExecutor::setSoundPlayer(SoundPlayer* player)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_soundPlayer = player;
}

void ReplacementExecutor::setFeedbackCallback(ReplacementCallbacks callbacks)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbacks = std::move(callbacks);
}

// The delay is read once a paste has been sent, so a restore that is already scheduled keeps the
// delay it started with.
void ReplacementExecutor::setClipboardRestoreDelay(std::chrono::milliseconds delay)
{
    m_restoreDelayMs.store(static_cast<int>(delay.count()));
}

void ReplacementExecutor::setHeldCharHandOver(HeldCharHandOver handOver)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heldChar = std::move(handOver);
}

void ReplacementExecutor::replaceText(std::size_t eraseCount, std::string_view text,
                                      KeyboardLayout layout, std::size_t caretBack, bool silent,
                                      Done done)
{
    // Erasing alone or typing alone is enough here; only a call with neither is refused, before it
    // claims m_busy or fires the callbacks.
    if (eraseCount == 0 && text.empty()) {
        if (done)
            done(false);
        return;
    }
    if (!claim(done))
        return;
    typeReplacement(eraseCount, text, layout, caretBack, silent, false, std::move(done));
}

void ReplacementExecutor::replaceTextForPlan(std::size_t eraseCount, std::string_view text,
                                             KeyboardLayout layout, std::size_t caretBack,
                                             bool silent, Done done)
{
    // Stricter than replaceText: a plan has to both erase and type, so either part missing ends it
    // with done(false).
    if (eraseCount == 0 || text.empty()) {
        if (done)
            done(false);
        return;
    }
    if (!claim(done))
        return;
    typeReplacement(eraseCount, text, layout, caretBack, silent, true, std::move(done));
}

bool ReplacementExecutor::claim(Done& done)
{
    // The exchange tests and sets in one step, so of two threads arriving together just one goes
    // on. The loser leaves before the reset below and so does not disturb the running operation's
    // m_erasedBeforeFailure. After a true result the caller owes a finish call, or m_busy stays
    // set.
    if (m_busy.exchange(true)) {
        if (done)
            done(false);
        return false;
    }
    m_erasedBeforeFailure.store(0);
    started();
    return true;
}

void ReplacementExecutor::started()
{
    std::function<void()> onStarted;
    {
        // The callback is copied out and called without the lock, so it may call back into methods
        // that take m_mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_callbacks)
            onStarted = m_callbacks->onStarted;
    }
    if (onStarted)
        onStarted();
}

void ReplacementExecutor::ended()
{
    std::function<void()> onFinished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_callbacks)
            onFinished = m_callbacks->onFinished;
    }
    if (onFinished)
        onFinished();
}

void ReplacementExecutor::finish(bool ok, const Done& done)
{
    // The order matters: the end callback runs while other operations are still refused, and done
    // runs after m_busy is cleared, so done may start the next operation itself.
    ended();
    m_busy.store(false);
    if (done)
        done(ok);
}

// Common path of both replace methods; the caller has claimed m_busy. Every branch ends in finish,
// either here or, for a clipboard paste, later on the worker. allowPaste is what separates a
// planned replacement from replaceText, which types whatever its length.
void ReplacementExecutor::typeReplacement(std::size_t eraseCount, std::string_view text,
                                          KeyboardLayout layout, std::size_t caretBack, bool silent,
                                          bool allowPaste, Done done)
{
    std::shared_ptr<ITextInjector> injector;
    std::shared_ptr<IClipboard> clipboard;
    HeldCharHandOver heldChar;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        injector = m_textInjector;
        clipboard = m_clipboard;
        heldChar = m_heldChar;
    }
    if (!injector) {
        finish(false, done);
        return;
    }

    // A key the user typed while this replacement was on its way goes out right after it, in
    // the replacement's layout. With a caret move the text does not end at the caret, so the
    // key is left to the tracker, which types it itself.
    Output out;
    out.text = std::string(text);
    out.layout = layout;
    out.caretBack = caretBack;
    out.silent = silent;
    if (caretBack == 0 && heldChar.take) {
        // take empties the tracker's slot, so from here on this replacement is responsible for the
        // character. It is asked for before anything is erased, so that the key becomes part of
        // the same output.
        if (std::optional<HeldChar> taken = heldChar.take()) {
            // A key typed in the target layout stays as it is. Otherwise it is mapped to the
            // character on the same key of the target layout, or kept unchanged when there is no
            // mapping.
            const char32_t mapped =
                taken->typedIn == taken->target
                    ? taken->codePoint
                    : LayoutMaps()
                          .mapCharToLayout(taken->codePoint, taken->typedIn, taken->target)
                          .value_or(taken->codePoint);
            // The held character counts towards the clipboard limit: a text of 300 code points
            // plus this one makes 301 and is pasted where pasting is allowed.
            appendUtf8CodePoint(out.text, mapped);
            out.held = TypedChar{mapped, taken->target, isLayoutCapital(mapped)};
        }
    }

    // Nothing is typed after a failed erasure, since the new text would land beside remains of the
    // old one.
    if (eraseCount != 0 && !injector->sendBackspaces(eraseCount)) {
        finish(false, done);
        return;
    }
    switchInputLayout(layout);
    if (!(allowPaste && clipboard && goesThroughClipboard(out.text))) {
        if (!out.text.empty() && !injector->typeText(out.text)) {
            // The old text is gone and the new one did not go out. The count is stored before
            // finish, because the done callback reads it.
            m_erasedBeforeFailure.store(eraseCount);
            finish(false, done);
            return;
        }
        completeOutput(*injector, out, false, heldChar, done);
        return;
    }

    // The clipboard waits on other programs, so the paste runs on the clipboard worker; the
    // erasure and the layout request went out here, at once. Until the paste has reached the
    // screen whatever else is typed through this executor waits behind it (typeText, pressKey).
    {
        // Set before the job is posted, so that a key typed between the posting and the worker's
        // start already queues. From here each path of the job has to reach drainTail, or later
        // keys would queue without ever going out.
        std::lock_guard<std::mutex> lock(m_tailMutex);
        m_pasteLayout = layout;
        m_tail.clear();
    }
    std::shared_ptr<ReplacementExecutor> self = weak_from_this().lock();
    // The job owns copies of all it needs, as the caller's string view may be gone by the time it
    // runs. The captured self keeps a shared executor alive until the job is done.
    app::runOnClipboardWorker([self, this, injector, clipboard, out = std::move(out), heldChar,
                               eraseCount, done = std::move(done)] {
        const bool pasted = pasteThroughClipboard(clipboard, out.text);
        // A paste that failed falls back to typing the same text; only when that fails too does
        // the replacement fail.
        if (!pasted && !out.text.empty() && !injector->typeText(out.text)) {
            // The waiting keys are sent even though the replacement failed, and draining also ends
            // the paste state so that later keys go out directly.
            drainTail(*injector);
            m_erasedBeforeFailure.store(eraseCount);
            finish(false, done);
            return;
        }
        completeOutput(*injector, out, pasted, heldChar, done);
    });
}

void ReplacementExecutor::completeOutput(ITextInjector& injector, const Output& out, bool pasted,
                                         const HeldCharHandOver& heldChar, const Done& done)
{
    // The tracker is told only now, when the text is out, so its token gains the character after
    // it was really sent. out.held is set only with a caretBack of 0, so no caret move follows it.
    if (out.held && heldChar.taken)
        heldChar.taken(out.held->codePoint, out.held->layout, out.held->upperCase);

    bool ok = true;
    if (out.caretBack != 0) {
        std::size_t presses = out.caretBack;
        if (pasted) {
            sleepMs(caretAfterPasteDelayMs); // let the target take the paste first (worker)
            // After a paste one more press is sent than caretBack says: a caretBack of 3 gives 4
            // presses. The loop stops at the first press that fails.
            ++presses;
        }
        for (std::size_t i = 0; i < presses && ok; ++i)
            ok = injector.pressKey(InjectedKey::LeftArrow);
    }
    // Runs after the caret moves, so that queued keys land at the final caret position, and before
    // the success test, so that a failed move does not hold them back.
    drainTail(injector);
    if (!ok) {
        finish(false, done);
        return;
    }

    SoundPlayer* player = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        player = m_soundPlayer;
    }
    if (player && !out.silent)
        player->play(SoundPlayer::WordChanged);
    finish(true, done);
}

// Takes the queue in batches and runs them without the lock, because a step injects input and new
// keys may arrive meanwhile; these form the next batch.
void ReplacementExecutor::drainTail(ITextInjector& injector)
{
    for (;;) {
        std::vector<std::function<bool(ITextInjector&)>> tail;
        {
            std::lock_guard<std::mutex> lock(m_tailMutex);
            if (m_tail.empty()) {
                // The paste ends under the same lock that saw the queue empty. With a gap between
                // the two, a key could be queued after the last look and stay there.
                m_pasteLayout.reset();
                return;
            }
            tail.swap(m_tail);
        }
        for (const auto& step : tail)
            step(injector);
    }
}

bool ReplacementExecutor::queueBehindPaste(std::function<bool(ITextInjector&)> step)
{
    std::lock_guard<std::mutex> lock(m_tailMutex);
    // The test and the push share one lock, so a step is either in the queue before drainTail's
    // last look or refused here and sent directly by the caller.
    if (!m_pasteLayout)
        return false;
    m_tail.push_back(std::move(step));
    return true;
}

std::optional<KeyboardLayout> ReplacementExecutor::pasteUnderWay() const
{
    std::lock_guard<std::mutex> lock(m_tailMutex);
    return m_pasteLayout;
}

bool ReplacementExecutor::pasteThroughClipboard(const std::shared_ptr<IClipboard>& clipboard,
                                                const std::string& text)
{
    if (text.empty())
        return true;
    // An earlier paste's restore goes first, so that the backup holds the user's own content.
    flushPendingClipboardRestore();
    ClipboardBackup backup = clipboard->backup();
    if (!backup.complete())
        return false; // what could not be kept would be lost: the clipboard is not touched
    if (!clipboard->setHtml(utf8ToUtf16(text)) || !clipboard->sendPaste()) {
        // The clipboard may already hold our text, so the backup goes back at once, before the
        // caller falls back to typing.
        clipboard->restore(backup);
        return false;
    }
    scheduleClipboardRestore(clipboard, std::move(backup));
    return true;
}

// With no input source manager there is nothing to switch and the call counts as done. Every
// layout that is not Russian switches to English.
bool ReplacementExecutor::switchInputLayout(KeyboardLayout layout)
{
    std::shared_ptr<IInputSourceManager> inputSources;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        inputSources = m_inputSources;
    }
    if (!inputSources)
        return true;
    return isRussian(layout) ? inputSources->switchToRussian() : inputSources->switchToEnglish();
}

void ReplacementExecutor::scheduleClipboardRestore(std::shared_ptr<IClipboard> clipboard,
                                                   ClipboardBackup backup)
{
    const int delayMs = m_restoreDelayMs.load();
    // Without a context there is no event loop to carry a timer, so the delay is waited out on the
    // calling thread.
    QObject* context = app::clipboardWorkerContext();
    if (!context) {
        sleepMs(delayMs);
        clipboard->restore(backup);
        return;
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_restoreMutex);
        // The number ties a timer to its own restore. If paste 1 is flushed early by paste 2, the
        // timer of 1 still fires, finds generation 2 pending and leaves it alone.
        generation = m_nextRestore++;
        // A restore still pending here was flushed by the paste before its backup.
        m_pendingRestore = {generation,
                            [clipboard = std::move(clipboard), backup = std::move(backup)] {
                                clipboard->restore(backup);
                            }};
    }
    // Keeps the executor alive until the timer has fired. The restore runs on the clipboard
    // worker (the application object's thread when there is none), in order with the pastes.
    std::shared_ptr<ReplacementExecutor> self = weak_from_this().lock();
    auto fire = [self, this, generation] { flushPendingClipboardRestore(generation); };
    auto start = [context, delayMs, fire] { QTimer::singleShot(delayMs, context, fire); };
    // A single-shot timer needs an event dispatcher on the thread that starts it, so from another
    // thread the start itself is queued to the context's thread.
    if (QThread::currentThread() == context->thread() && QAbstractEventDispatcher::instance())
        start();
    else
        QMetaObject::invokeMethod(context, start, Qt::QueuedConnection);
}

void ReplacementExecutor::flushPendingClipboardRestore(std::optional<std::uint64_t> generation)
{
    std::function<void()> job;
    {
        std::lock_guard<std::mutex> lock(m_restoreMutex);
        // A timer runs only its own restore: a later paste's restore keeps its full delay.
        if (!m_pendingRestore.job || (generation && m_pendingRestore.generation != *generation))
            return;
        // The job is moved out and the slot cleared under the lock, so a timer and a flush
        // arriving together cannot both run it. It runs after the release, since a restore may
        // take a while.
        job = std::move(m_pendingRestore.job);
        m_pendingRestore = {};
    }
    job();
}

// Breaks are inserted from the highest position down, so that an insertion does not shift the
// positions still to come. "ab" with line breaks at 1 and 2 becomes "ab\n", then "a\nb\n"; going
// upwards would give "a\n\nb". Positions are byte offsets, and one beyond the end is clamped to
// it.
std::string ReplacementExecutor::renderProcessedText(const speech::ProcessedText& text)
{
    std::vector<speech::LineBreakMarker> changes = text.changes;
    std::stable_sort(changes.begin(), changes.end(),
                     [](const auto& a, const auto& b) { return a.position > b.position; });
    std::string out = text.text;
    for (const speech::LineBreakMarker& change : changes) {
        const std::size_t at = std::min(change.position, out.size());
        if (change.kind == speech::VoiceCommandKind::LineBreak)
            out.insert(at, "\n");
        else if (change.kind == speech::VoiceCommandKind::Paragraph)
            out.insert(at, "\n\n");
    }
    return out;
}

void ReplacementExecutor::pasteText(const speech::ProcessedText& text, Done done)
{
    const std::string rendered = renderProcessedText(text);
    if (rendered.empty()) {
        if (done)
            done(false);
        return;
    }
    if (!claim(done))
        return;
    std::shared_ptr<IClipboard> clipboard;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        clipboard = m_clipboard;
    }
    if (!clipboard) {
        finish(false, done);
        return;
    }
    // An earlier paste's restore goes first, so that the backup holds the user's own content.
    flushPendingClipboardRestore();
    ClipboardBackup backup = clipboard->backup();
    // The tests stop at the first failure: with an incomplete backup setText is not reached, so
    // the clipboard is unchanged and needs no restore.
    if (!backup.complete() || !clipboard->setText(utf8ToUtf16(rendered)) ||
        !clipboard->sendPaste()) {
        if (backup.complete())
            clipboard->restore(backup);
        finish(false, done);
        return;
    }
    const int delayMs = m_restoreDelayMs.load();
    // The restore runs on this thread's event loop; a thread without one waits here instead,
    // so that the operation still ends.
    if (!QCoreApplication::instance() || !QAbstractEventDispatcher::instance()) {
        sleepMs(delayMs);
        clipboard->restore(backup);
        finish(true, done);
        return;
    }
    std::shared_ptr<ReplacementExecutor> self = weak_from_this().lock();
    // This restore is not kept in m_pendingRestore, so a flush does not know of it. m_busy stays
    // set until finish, which keeps other pastes from backing up our text as the user's.
    QTimer::singleShot(delayMs, [self, this, clipboard, backup, done] {
        clipboard->restore(backup);
        finish(true, done);
    });
}

bool ReplacementExecutor::typeText(std::string_view text)
{
    // The step owns a copy of the text, because it may run from the queue long after the caller's
    // view has ended.
    return injectOrQueue(
        [owned = std::string(text)](ITextInjector& injector) { return injector.typeText(owned); });
}

bool ReplacementExecutor::pressKey(InjectedKey key)
{
    return injectOrQueue([key](ITextInjector& injector) { return injector.pressKey(key); });
}

// Does not claim m_busy, so a single key goes out even while a replacement runs. For a queued
// step, true means only that it was accepted; its own result is dropped by drainTail. With no
// injector the callbacks still fire as a pair and the result is false.
bool ReplacementExecutor::injectOrQueue(const std::function<bool(ITextInjector&)>& step)
{
    // Behind a paste still on its way, so that it cannot overtake it.
    if (queueBehindPaste(step))
        return true;
    started();
    std::shared_ptr<ITextInjector> injector;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        injector = m_textInjector;
    }
    const bool ok = injector && step(*injector);
    ended();
    return ok;
}

} // namespace tolvin
