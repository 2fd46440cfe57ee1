#include "dictionary/ReplacementExecutor.h"

#include "core/ClipboardWorker.h"
#include "core/SoundPlayer.h"
#include "core/Utf8.h"
#include "input/LayoutMaps.h"
#include "platform/IClipboard.h"
#include "platform/IInputSourceManager.h"
#include "core/PasteRead.h"
#include "platform/ITextInjector.h"
#include "speech/text/ProcessedText.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace tolvin {

namespace {

constexpr int caretAfterPasteDelayMs = 50;
constexpr std::size_t longestTypedText = 300; // code points

std::size_t codePointCount(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        decodeUtf8CodePoint(text, i);
        ++count;
    }
    return count;
}

bool goesThroughClipboard(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos ||
           codePointCount(text) > longestTypedText;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The text of an exception caught on its way out of an operation.
std::string describeCurrentException()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace

ReplacementExecutor::~ReplacementExecutor()
{
    flushPendingClipboardRestore();
}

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
    ended();
    m_busy.store(false);
    if (done)
        done(ok);
}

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
        if (std::optional<HeldChar> taken = heldChar.take()) {
            const char32_t mapped =
                taken->typedIn == taken->target
                    ? taken->codePoint
                    : LayoutMaps()
                          .mapCharToLayout(taken->codePoint, taken->typedIn, taken->target)
                          .value_or(taken->codePoint);
            appendUtf8CodePoint(out.text, mapped);
            out.held = TypedChar{mapped, taken->target, isLayoutCapital(mapped)};
        }
    }

    if (eraseCount != 0 && !injector->sendBackspaces(eraseCount)) {
        finish(false, done);
        return;
    }
    switchInputLayout(layout);
    if (!(allowPaste && clipboard && goesThroughClipboard(out.text))) {
        if (!out.text.empty() && !injector->typeText(out.text)) {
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
        std::lock_guard<std::mutex> lock(m_tailMutex);
        m_pasteLayout = layout;
        m_tail.clear();
    }
    std::shared_ptr<ReplacementExecutor> self = weak_from_this().lock();
    app::runOnClipboardWorker([self, this, injector, clipboard, out = std::move(out), heldChar,
                               eraseCount, done = std::move(done)] {
        // Every way out ends the operation: an exception here would otherwise leave the
        // executor busy and every key held behind a paste that never comes.
        bool pasted = false;
        try {
            pasted = pasteThroughClipboard(clipboard, out.text);
        } catch (...) {
            std::fprintf(stderr, "[ReplacementExecutor] event=pasteFailed error=\"%s\"\n",
                         describeCurrentException().c_str());
        }
        try {
            if (!pasted && !out.text.empty() && !injector->typeText(out.text)) {
                drainTail(*injector);
                m_erasedBeforeFailure.store(eraseCount);
                finish(false, done);
                return;
            }
            completeOutput(*injector, out, pasted, heldChar, done);
        } catch (...) {
            std::fprintf(stderr, "[ReplacementExecutor] event=replacementFailed error=\"%s\"\n",
                         describeCurrentException().c_str());
            abandonTail(*injector);
            finish(false, done);
        }
    });
}

void ReplacementExecutor::completeOutput(ITextInjector& injector, const Output& out, bool pasted,
                                         const HeldCharHandOver& heldChar, const Done& done)
{
    if (out.held && heldChar.taken)
        heldChar.taken(out.held->codePoint, out.held->layout, out.held->upperCase);

    bool ok = true;
    if (out.caretBack != 0) {
        std::size_t presses = out.caretBack;
        if (pasted) {
            sleepMs(caretAfterPasteDelayMs); // let the target take the paste first (worker)
            ++presses;
        }
        for (std::size_t i = 0; i < presses && ok; ++i)
            ok = injector.pressKey(InjectedKey::LeftArrow);
    }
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

void ReplacementExecutor::drainTail(ITextInjector& injector)
{
    for (;;) {
        std::vector<std::function<bool(ITextInjector&)>> tail;
        {
            std::lock_guard<std::mutex> lock(m_tailMutex);
            if (m_tail.empty()) {
                m_pasteLayout.reset();
                return;
            }
            tail.swap(m_tail);
        }
        for (const auto& step : tail)
            step(injector);
    }
}

void ReplacementExecutor::abandonTail(ITextInjector& injector)
{
    // What waited behind the paste still goes out, as far as it can.
    try {
        drainTail(injector);
        return;
    } catch (...) {
        std::fprintf(stderr, "[ReplacementExecutor] event=heldKeysLost error=\"%s\"\n",
                     describeCurrentException().c_str());
    }
    std::lock_guard<std::mutex> lock(m_tailMutex);
    m_tail.clear();
    m_pasteLayout.reset();
}

bool ReplacementExecutor::queueBehindPaste(std::function<bool(ITextInjector&)> step)
{
    std::lock_guard<std::mutex> lock(m_tailMutex);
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
    if (!clipboard->setTemporaryText(utf8ToUtf16(text), true) || !clipboard->sendPaste()) {
        clipboard->restore(backup);
        return false;
    }
    scheduleClipboardRestore(clipboard, std::move(backup));
    return true;
}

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
    QObject* context = app::clipboardWorkerContext();
    if (!context) {
        clipboard->waitForPaste(delayMs);
        clipboard->restore(backup);
        return;
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_restoreMutex);
        generation = m_nextRestore++;
        // A restore still pending here was flushed by the paste before its backup.
        m_pendingRestore = {generation, [clipboard, backup = std::move(backup)] {
                                clipboard->restore(backup);
                            }};
    }
    // Keeps the executor alive until the restore has run. The restore runs on the clipboard
    // worker (the application object's thread when there is none), in order with the pastes,
    // once the target has read the text (or, when its read cannot be seen, after the delay).
    std::shared_ptr<ReplacementExecutor> self = weak_from_this().lock();
    auto start = [self, this, clipboard, context, delayMs, generation] {
        afterPasteRead(clipboard, context, delayMs,
                       [self, this, generation](IClipboard::PasteRead) {
                           flushPendingClipboardRestore(generation);
                       });
    };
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
        job = std::move(m_pendingRestore.job);
        m_pendingRestore = {};
    }
    try {
        job();
    } catch (...) {
        std::fprintf(stderr, "[ReplacementExecutor] event=restoreFailed error=\"%s\"\n",
                     describeCurrentException().c_str());
    }
}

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
    m_pasteLeftOnClipboard.store(false);
    std::shared_ptr<IClipboard> clipboard;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        clipboard = m_clipboard;
    }
    if (!clipboard) {
        finish(false, done);
        return;
    }
    try {
        // An earlier paste's restore goes first, so that the backup holds the user's own
        // content.
        flushPendingClipboardRestore();
        ClipboardBackup backup = clipboard->backup();
        // A clipboard that cannot be kept whole does not stop a dictation: the text is pasted
        // and stays on the clipboard afterwards, where the user finds it (the coordinator says
        // so), rather than a restore that would bring back only part of what was there.
        const bool keep = backup.complete();
        if (!keep)
            std::fprintf(stderr, "[ReplacementExecutor] event=pasteWithoutBackup reason=%s\n",
                         backup.unreadable ? "unreadable" : "partial");
        if (!clipboard->setTemporaryText(utf8ToUtf16(rendered), false)) {
            if (keep)
                clipboard->restore(backup);
            finish(false, done);
            return;
        }
        if (!clipboard->sendPaste()) {
            if (keep)
                clipboard->restore(backup);
            else
                leaveOnClipboard(*clipboard, rendered);
            finish(false, done);
            return;
        }
        const int delayMs = m_restoreDelayMs.load();
        std::shared_ptr<ReplacementExecutor> self = weak_from_this().lock();
        auto complete = [self, this, clipboard, backup = std::move(backup), keep, rendered,
                         done](IClipboard::PasteRead read) {
            try {
                if (read == IClipboard::PasteRead::NotTaken) {
                    // Nobody read the text: the dictation stays on the clipboard, not lost.
                    leaveOnClipboard(*clipboard, rendered);
                    finish(false, done);
                    return;
                }
                if (keep)
                    clipboard->restore(backup);
                else
                    leaveOnClipboard(*clipboard, rendered);
                finish(true, done);
            } catch (...) {
                std::fprintf(stderr, "[ReplacementExecutor] event=restoreFailed error=\"%s\"\n",
                             describeCurrentException().c_str());
                finish(false, done);
            }
        };
        // The restore runs on this thread's event loop; a thread without one waits here
        // instead, so that the operation still ends.
        if (!QCoreApplication::instance() || !QAbstractEventDispatcher::instance()) {
            complete(clipboard->waitForPaste(delayMs));
            return;
        }
        afterPasteRead(clipboard, nullptr, delayMs, std::move(complete));
    } catch (...) {
        std::fprintf(stderr, "[ReplacementExecutor] event=pasteFailed error=\"%s\"\n",
                     describeCurrentException().c_str());
        finish(false, done);
    }
}

void ReplacementExecutor::leaveOnClipboard(IClipboard& clipboard, const std::string& text)
{
    // Written again as the user's own content: kept by clipboard history, and no longer
    // waiting on this program to hand it over.
    clipboard.setText(utf8ToUtf16(text));
    m_pasteLeftOnClipboard.store(true);
}

bool ReplacementExecutor::leaveOnClipboard(const speech::ProcessedText& text)
{
    const std::string rendered = renderProcessedText(text);
    std::shared_ptr<IClipboard> clipboard;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        clipboard = m_clipboard;
    }
    if (rendered.empty() || !clipboard)
        return false;
    flushPendingClipboardRestore();
    return clipboard->setText(utf8ToUtf16(rendered));
}

bool ReplacementExecutor::typeText(std::string_view text)
{
    return injectOrQueue(
        [owned = std::string(text)](ITextInjector& injector) { return injector.typeText(owned); });
}

bool ReplacementExecutor::pressKey(InjectedKey key)
{
    return injectOrQueue([key](ITextInjector& injector) { return injector.pressKey(key); });
}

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
