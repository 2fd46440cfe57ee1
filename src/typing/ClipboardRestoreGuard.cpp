/*
 * Keeps at most one watch, made after a verified restore, and follows it with a chain of
 * single-shot checks in which each check queues the next. The generation number ties a check to
 * its watch: when a newer transaction replaces or drops the watch, the old chain finds no match
 * and stops. The mutex guards the watch and the generation counter and is not held during
 * clipboard calls, so a check works on a copy and compares the generation again before it writes
 * back.
 */
#include "typing/ClipboardRestoreGuard.h"

#include "platform/IClipboard.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>

namespace tolvin::speech {

using Guard = SentencePunctuationClipboardProbe::ClipboardRestoreGuard;

namespace {

// Steady time does not jump when the system clock is set, so the watch keeps its length.
std::int64_t steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

Guard::ClipboardRestoreGuard(std::shared_ptr<IClipboard> clipboard, Clock clock)
    : m_clipboard(std::move(clipboard)), m_clock(clock ? std::move(clock) : Clock(steadyNow))
{}

bool Guard::restoreAndVerify(const ClipboardBackup& backup)
{
    if (!m_clipboard || !m_clipboard->restore(backup))
        return false;
    const std::optional<std::wstring> now = m_clipboard->getText();
    // A successful restore call is not enough: the text read back must match too. A backup without
    // text cannot be compared by content, so it is enough that no text is left.
    if (backup.hasText)
        return now && *now == backup.text;
    return !now || now->empty();
}

bool Guard::isProbeArtifact(const std::optional<std::wstring>& current,
                            const ClipboardBackup& backup, const TextSet& copiedTexts,
                            std::int64_t now, std::int64_t deadline)
{
    if (now > deadline || !current)
        return false;
    // The user's own text is never an artifact, even if the probe copied the same text.
    if (backup.hasText && *current == backup.text)
        return false;
    return copiedTexts.count(*current) > 0;
}

// Without a generation any watch goes; with one, a watch made in the meantime survives. It takes
// the mutex itself, so the caller must not hold it.
void Guard::dropWatch(std::optional<std::uint64_t> generation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_lateCopyWatch && (!generation || m_lateCopyWatch->generation == *generation))
        m_lateCopyWatch.reset();
}

void Guard::recordSequence(std::uint64_t generation, std::uint32_t sequenceNumber)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_lateCopyWatch && m_lateCopyWatch->generation == generation)
        m_lateCopyWatch->sequenceNumber = sequenceNumber;
}

void Guard::completeTransaction(const ClipboardBackup& backup, TextSet copiedTexts)
{
    if (!m_clipboard || !restoreAndVerify(backup)) {
        dropWatch();
        return;
    }
    // A late copy of the user's own text would do no harm, and an empty text identifies nothing,
    // so neither is worth watching for.
    if (backup.hasText)
        copiedTexts.erase(backup.text);
    copiedTexts.erase(std::wstring());
    if (copiedTexts.empty()) {
        dropWatch();
        return;
    }
    // Read after the restore, so that the guard's own write does not look like a change at the
    // first check.
    const std::uint32_t sequence = m_clipboard->sequenceNumber();
    const std::int64_t deadline = m_clock() + watchDurationNs;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        generation = m_nextGeneration++;
        m_lateCopyWatch =
            LateCopyWatch{generation, backup, std::move(copiedTexts), deadline, sequence};
    }
    scheduleLateCopyCheck(generation);
}

void Guard::scheduleLateCopyCheck(std::uint64_t generation)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Unlike shared_from_this, this gives null instead of throwing when no shared_ptr owns the
    // guard.
    std::shared_ptr<ClipboardRestoreGuard> self = weak_from_this().lock();
    if (!app || !self)
        return; // the watch then ends at the next transaction
    // A transaction may end on a thread without an event loop, where a timer would not fire; the
    // queued call starts the timer on the application's thread.
    QMetaObject::invokeMethod(
        app,
        [app, self, generation] {
            QTimer::singleShot(checkIntervalMs, app,
                               [self, generation] { self->checkLateCopy(generation); });
        },
        Qt::QueuedConnection);
}

void Guard::checkLateCopy(std::uint64_t generation)
{
    std::optional<LateCopyWatch> watch;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_lateCopyWatch && m_lateCopyWatch->generation == generation)
            watch = m_lateCopyWatch;
    }
    if (!watch || !m_clipboard)
        return; // replaced or dropped by a newer transaction
    const std::int64_t now = m_clock();
    if (now > watch->deadline) {
        dropWatch(generation);
        return;
    }
    const std::uint32_t sequence = m_clipboard->sequenceNumber();
    // An unchanged number means nothing was written, so the text need not be read. With 25 ms
    // between checks, a two-second watch makes about 80 of them at most.
    if (sequence == watch->sequenceNumber) {
        scheduleLateCopyCheck(generation);
        return;
    }
    const std::optional<std::wstring> current = m_clipboard->getText();
    if (!current || (watch->backup.hasText && *current == watch->backup.text)) {
        // The new number is stored as harmless, so the same content is not read again at the next
        // check.
        recordSequence(generation, sequence);
        scheduleLateCopyCheck(generation);
        return;
    }
    if (isProbeArtifact(current, watch->backup, watch->copiedTexts, now, watch->deadline) &&
        restoreAndVerify(watch->backup)) {
        // The restore raises the number once more, so it is read afresh: if 10 was stored and a
        // late copy made it 11, storing 11 would make the restore itself look like a change. The
        // watch goes on to its original deadline.
        recordSequence(generation, m_clipboard->sequenceNumber());
        scheduleLateCopyCheck(generation);
        return;
    }
    // The user or another program put something new there, or the restore failed.
    dropWatch(generation);
}

void Guard::restoreBeforeNextProbe()
{
    std::optional<LateCopyWatch> watch;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping empties the member under the lock, so a check still pending finds no watch and
        // cannot restore in the middle of the next transaction.
        watch.swap(m_lateCopyWatch);
    }
    if (!watch || !m_clipboard)
        return;
    // After the deadline, or when the clipboard holds any other text, the content is left as it is
    // and becomes what the next transaction backs up.
    if (isProbeArtifact(m_clipboard->getText(), watch->backup, watch->copiedTexts, m_clock(),
                        watch->deadline))
        restoreAndVerify(watch->backup);
}

} // namespace tolvin::speech
