#include "dictionary/ReplacementExecutor.h"

#include "app/SoundPlayer.h"
#include "app/Utf8.h"
#include "speech/text/ProcessedText.h"
#include "input/LayoutMaps.h"
#include "platform/IClipboard.h"
#include "platform/IInputSourceManager.h"
#include "platform/ITextInjector.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tolvin {

namespace {

constexpr int restoreDelayMs = 150;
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

} // namespace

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
    HeldCharHandOver heldChar;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        injector = m_textInjector;
        heldChar = m_heldChar;
    }
    if (!injector) {
        finish(false, done);
        return;
    }

    // A key the user typed while this replacement was on its way goes out right after it, in
    // the replacement's layout. With a caret move the text does not end at the caret, so the
    // key is left to the tracker, which types it itself.
    std::string output(text);
    std::optional<TypedChar> held;
    if (caretBack == 0 && heldChar.take) {
        if (std::optional<HeldChar> taken = heldChar.take()) {
            const char32_t mapped =
                taken->typedIn == taken->target
                    ? taken->codePoint
                    : LayoutMaps()
                          .mapCharToLayout(taken->codePoint, taken->typedIn, taken->target)
                          .value_or(taken->codePoint);
            appendUtf8CodePoint(output, mapped);
            held = TypedChar{mapped, taken->target, isLayoutCapital(mapped)};
        }
    }

    bool erased = false;
    bool pasted = false;
    if (allowPaste && goesThroughClipboard(output))
        pasted = pasteReplacement(eraseCount, output, layout, erased);
    if (!pasted) {
        if (eraseCount != 0 && !erased && !injector->sendBackspaces(eraseCount)) {
            finish(false, done);
            return;
        }
        switchInputLayout(layout);
        if (!output.empty() && !injector->typeText(output)) {
            finish(false, done);
            return;
        }
    }
    if (held && heldChar.taken)
        heldChar.taken(held->codePoint, held->layout, held->upperCase);

    if (caretBack != 0) {
        std::size_t presses = caretBack;
        if (pasted) {
            sleepMs(caretAfterPasteDelayMs); // let the target take the paste first
            ++presses;
        }
        for (std::size_t i = 0; i < presses; ++i) {
            if (!injector->pressKey(InjectedKey::LeftArrow)) {
                finish(false, done);
                return;
            }
        }
    }

    SoundPlayer* player = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        player = m_soundPlayer;
    }
    if (player && !silent)
        player->play(SoundPlayer::WordChanged);
    finish(true, done);
}

bool ReplacementExecutor::pasteReplacement(std::size_t eraseCount, const std::string& text,
                                           KeyboardLayout layout, bool& erased)
{
    std::shared_ptr<IClipboard> clipboard;
    std::shared_ptr<ITextInjector> injector;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        clipboard = m_clipboard;
        injector = m_textInjector;
    }
    if (!clipboard || !injector)
        return false;
    if (eraseCount != 0) {
        if (!injector->sendBackspaces(eraseCount))
            return false;
        erased = true;
    }
    switchInputLayout(layout);
    if (text.empty())
        return true;
    // An earlier paste's restore goes first, so that the backup holds the user's own content.
    flushPendingClipboardRestore();
    ClipboardBackup backup = clipboard->backup();
    if (!clipboard->setHtml(utf8ToUtf16(text)) || !clipboard->sendPaste()) {
        clipboard->restore(backup);
        return false;
    }
    scheduleClipboardRestore(std::move(clipboard), std::move(backup));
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
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        sleepMs(restoreDelayMs);
        clipboard->restore(backup);
        return;
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_restoreMutex);
        generation = m_nextRestore++;
        // A restore still pending here was flushed by pasteReplacement before its backup.
        m_pendingRestore = {generation,
                            [clipboard = std::move(clipboard), backup = std::move(backup)] {
                                clipboard->restore(backup);
                            }};
    }
    // Keeps the executor alive until the timer has fired.
    std::shared_ptr<ReplacementExecutor> self = weak_from_this().lock();
    auto fire = [self, this, generation] { flushPendingClipboardRestore(generation); };
    auto start = [app, fire] { QTimer::singleShot(restoreDelayMs, app, fire); };
    if (QAbstractEventDispatcher::instance())
        start();
    else
        QMetaObject::invokeMethod(app, start, Qt::QueuedConnection);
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
    job();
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
    std::shared_ptr<IClipboard> clipboard;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        clipboard = m_clipboard;
    }
    if (!clipboard) {
        finish(false, done);
        return;
    }
    ClipboardBackup backup = clipboard->backup();
    if (!clipboard->setText(utf8ToUtf16(rendered)) || !clipboard->sendPaste()) {
        clipboard->restore(backup);
        finish(false, done);
        return;
    }
    // The restore runs on this thread's event loop; a thread without one waits here instead,
    // so that the operation still ends.
    if (!QCoreApplication::instance() || !QAbstractEventDispatcher::instance()) {
        sleepMs(restoreDelayMs);
        clipboard->restore(backup);
        finish(true, done);
        return;
    }
    std::shared_ptr<ReplacementExecutor> self = weak_from_this().lock();
    QTimer::singleShot(restoreDelayMs, [self, this, clipboard, backup, done] {
        clipboard->restore(backup);
        finish(true, done);
    });
}

bool ReplacementExecutor::typeText(std::string_view text)
{
    started();
    std::shared_ptr<ITextInjector> injector;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        injector = m_textInjector;
    }
    const bool ok = injector && injector->typeText(text);
    ended();
    return ok;
}

} // namespace tolvin
