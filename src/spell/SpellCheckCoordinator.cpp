/*
 * Queues a record for each finished word, gets a correction from the cache or a background check,
 * and types it over the text in the focused program. handleSpellCheckBoundary adds records,
 * applyCheckResult fills in background answers, and processPendingCorrections takes records from
 * the front, so corrections are typed in the order of the words. The queue, undo record, resumed
 * prefix and flags are guarded by m_mutex, which is released before the executor or the token
 * tracker is called. m_replacing keeps a processing round from starting while text is being typed.
 * A successful correction arms an undo record that handleSmartUndoKey follows key by key.
 */
#include "spell/SpellCheckCoordinator.h"

#include "core/CachedSettings.h"
#include "core/ExclusionService.h"
#include "core/SoundPlayer.h"
#include "core/TaskRunners.h"
#include "dictionary/ReplacementExecutor.h"
#include "dictionary/SmartDictionaryService.h"
#include "dictionary/WordBoundary.h"
#include "input/TokenTracker.h"
#include "input/TypedChar.h"
#include "platform/IInputSourceManager.h"
#include "platform/VirtualKeys.h"
#include "spell/AutoCorrectionManager.h"
#include "spell/SentenceCapitalization.h"
#include "spell/SpellCheckEngine.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace tolvin {

namespace {

// An answer that took longer than 3 seconds is dropped, because the user has probably typed well
// past the word by then.
constexpr std::int64_t staleAnswerNs = 3'000'000'000;
// A replacement flag still up after 6 seconds is taken as stuck, and expireStaleState clears
// everything.
constexpr std::int64_t stuckReplacementNs = 6'000'000'000;
// Head start in milliseconds for a typed boundary key, so that it reaches the program before the
// correction erases it.
constexpr int boundaryFirstDelayMs = 20;


bool isEditKey(const KeyEvent& key)
{
    return key.virtualKey == vkBack || key.virtualKey == vkDelete;
}

bool isNavigationKey(std::uint16_t vk)
{
    return vk == vkTab || vk == vkReturn || vk == vkEscape || (vk >= 33 && vk <= 40);
}

// Such keys can move the caret or change text in ways the queue cannot follow, so the queued words
// may no longer stand where their records assume. Alt with Backspace or Delete is let through as
// an edit.
bool dropsPendingChecks(const KeyEvent& key)
{
    return key.ctrl || key.win || (key.alt && !isEditKey(key)) || isNavigationKey(key.virtualKey);
}

// Left and Right are exempt because handleSmartUndoKey can follow them, one character each, in
// caretOffset. The other navigation keys move the caret by an unknown distance.
bool disarmsUndo(const KeyEvent& key)
{
    if (key.ctrl || key.win || (key.alt && !isEditKey(key)))
        return true;
    return isNavigationKey(key.virtualKey) && key.virtualKey != vkLeft && key.virtualKey != vkRight;
}

bool isTrimmedSpace(char32_t c)
{
    return c == U'\t' || c == U'\n' || c == U'\r' || c == U' ';
}

std::string trimLeadingWhitespace(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && isTrimmedSpace(static_cast<unsigned char>(text[i])))
        ++i;
    return std::string(text.substr(i));
}

std::string removeLastCodePoint(std::string text)
{
    // Continuation bytes go first and then the byte that leads them, so a two-byte Cyrillic letter
    // disappears whole.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.pop_back();
    if (!text.empty())
        text.pop_back();
    return text;
}

// Bytes of the longest common prefix of whole code points.
std::size_t sharedPrefixBytes(std::string_view a, std::string_view b)
{
    std::size_t i = 0;
    std::size_t whole = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
        ++i;
        // A match counts only when the next byte of a starts a new code point. Two Cyrillic
        // letters D0 B0 and D0 B1 share their first byte, but whole stays 0, so a caller never
        // cuts a letter in half.
        if (i == a.size() || (static_cast<unsigned char>(a[i]) & 0xC0) != 0x80)
            whole = i;
    }
    return whole;
}

// A correction that would type the word as it stands changes nothing.
std::optional<CorrectionResult> effective(std::optional<CorrectionResult> correction)
{
    if (correction && correction->correctedWord == correction->typedWord)
        return std::nullopt;
    return correction;
}

// A word whose full stop ends no sentence: an abbreviation with inner stops ("т.е", "e.g") or
// a single letter ("т. д.", an initial).
bool isAbbreviation(std::string_view word)
{
    return word.find('.') != std::string_view::npos || utf8Length(word) == 1;
}

// The tail characters of a rule that found the tail at the end of the tracked text.
std::vector<TypedChar> tailChars(const std::vector<TypedChar>& chars, const std::string& tail)
{
    return lastTypedChars(chars, utf8Length(tail));
}

} // namespace

SpellCheckCoordinator::SpellCheckCoordinator(
    std::shared_ptr<TokenTracker> tokenTracker, std::shared_ptr<ITextInjector> textInjector,
    std::shared_ptr<IInputSourceManager> inputSourceManager,
    std::shared_ptr<ReplacementExecutor> replacementExecutor,
    std::shared_ptr<AutoCorrectionManager> autoCorrectionManager,
    SmartDictionaryService& smartDictionary, std::shared_ptr<CachedSettings> settings,
    ExclusionService& exclusions, SoundPlayer& soundPlayer, std::function<void(bool)> setBusy)
    : m_tokenTracker(std::move(tokenTracker)), m_textInjector(std::move(textInjector)),
      m_inputSourceManager(std::move(inputSourceManager)),
      m_replacementExecutor(std::move(replacementExecutor)),
      m_autoCorrectionManager(std::move(autoCorrectionManager)), m_smartDictionary(smartDictionary),
      m_settings(std::move(settings)), m_exclusions(exclusions), m_soundPlayer(soundPlayer),
      m_setBusy(std::move(setBusy)), m_clock([] { return std::chrono::steady_clock::now(); })
{
    if (m_tokenTracker && m_autoCorrectionManager) {
        // The tracker's callback holds the manager weakly, so it does not keep the manager and its
        // engine alive, and it does nothing once they are gone.
        std::weak_ptr<AutoCorrectionManager> manager = m_autoCorrectionManager;
        m_tokenTracker->setOnTokenChanged([manager] {
            if (const auto live = manager.lock())
                if (SpellCheckEngine* engine = live->engine())
                    engine->notifyTyping();
        });
    }
}

// The clock drives the stale, stuck and delay limits. It is stored without a lock, so replace it
// before other threads use the coordinator.
void SpellCheckCoordinator::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

std::int64_t SpellCheckCoordinator::nowNs() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(m_clock().time_since_epoch())
        .count();
}

void SpellCheckCoordinator::setReplacing(bool on)
{
    // The start time is stored before the flag goes up. expireStaleState reads the flag first, so
    // it cannot pair a fresh flag with the start time of an earlier replacement and clear the
    // state too soon.
    if (on)
        m_replacingSince.store(nowNs());
    m_replacing.store(on);
}

// ---------------------------------------------------------------- input thread

bool SpellCheckCoordinator::handleTrackedTextBoundary(const std::string& trackedText,
                                                      KeyboardLayout layout)
{
    if (!endsWithWordBoundary(trackedText))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A boundary that arrives while a correction is being typed starts no check of its own.
        if (m_justCorrected) {
            m_navigationFlag = false;
            return false;
        }
    }
    WordAndBoundary split = splitTrailingBoundary(trackedText);
    std::string context;
    // The token may hold several words, and only the last one is checked. For "one two," the
    // context is "one ", the word "two" and the boundary ",". The context is kept because later
    // matching compares the whole token text.
    if (const auto space = split.word.rfind(' '); space != std::string::npos) {
        context = split.word.substr(0, space + 1);
        split.word.erase(0, space + 1);
    }
    bool result = false;
    if (!split.word.empty() && !split.boundary.empty())
        result = handleSpellCheckBoundary(split.word, split.boundary, layout, context,
                                          BoundaryDelivery::Typed);
    // Cleared only after the call above, which reads the flag. Navigation therefore suppresses the
    // check at one boundary and not at the following ones.
    clearNavigationFlag();
    return result;
}

// Returns true only when a cached correction was queued for a swallowed boundary key; the
// replacement then types that boundary itself. In the other cases the record is queued as Typed or
// not at all, and the result is false.
bool SpellCheckCoordinator::handleSpellCheckBoundary(const std::string& typedWord,
                                                     const std::string& boundary,
                                                     KeyboardLayout layout,
                                                     const std::string& context,
                                                     BoundaryDelivery delivery)
{
    if (typedWord.empty() || boundary.empty() || !m_settings->spellCheckEnabled.load() ||
        !m_autoCorrectionManager || m_exclusions.blocksSpellCheck() ||
        m_exclusions.isSecureFieldFocused())
        return false;
    std::string word = typedWord;
    std::string resumed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_navigationFlag || m_justCorrected)
            return false;
        // The prefix is taken and emptied in one step, so it is joined to one word only. The check
        // above comes first, so a refused boundary leaves the prefix in place.
        resumed = std::exchange(m_resumedPrefix, {});
    }
    const std::string language = isRussian(layout) ? "ru_RU" : "en_US";
    if (!resumed.empty()) {
        // With "hel" carried over and "lo" typed since, the word is "hello". The tracker gets the
        // joined text too, because processing later looks for the record's word at the start of
        // the token.
        word = resumed + word;
        if (m_tokenTracker)
            m_tokenTracker->setTokenFromText(word + boundary, layout);
    }
    std::uint64_t requestId = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The same word again means its boundary has grown, as from "," to ", ". The record takes
        // the longer boundary and no second check is started.
        if (!m_pendingChecks.empty() && m_pendingChecks.back().word == word) {
            m_pendingChecks.back().boundary = boundary;
            return false;
        }
        // The keystroke count serves as the request's id and later shows whether a key was counted
        // since. It is not unique by itself, so an answer is matched by word and layout too.
        requestId = m_keystrokeCount;
    }
    // Placed after the update above, so a grown boundary can still reach its record, but a longer
    // boundary starts no check of its own.
    if (utf8Length(boundary) > 1)
        return false;
    // A word before an apostrophe is not finished: "doesn" of "doesn't", "l" of "l'homme".
    if (boundary == "'")
        return false;

    // A cached answer skips the background job. The delivery is kept with the record, because
    // processing must know whether the boundary is already on the screen.
    if (std::optional<CorrectionResult> hit =
            effective(m_autoCorrectionManager->cachedCorrection(word))) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pendingChecks.push_back(
                {word, boundary, context, layout, requestId, false, std::move(hit), delivery, 0});
        }
        scheduleProcessing(0);
        return delivery == BoundaryDelivery::Swallowed;
    }
    if (m_autoCorrectionManager->shouldCheckWord(word) &&
        !m_autoCorrectionManager->isKnownWordFast(word)) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Queued as Typed whatever the caller passed, since this path returns false. The
            // awaiting mark holds back this record and the ones behind it until the answer comes,
            // which keeps the corrections in order.
            m_pendingChecks.push_back({word, boundary, context, layout, requestId, true,
                                       std::nullopt, BoundaryDelivery::Typed, 0});
        }
        // The job holds both objects weakly, so a slow check does not prolong their lives. The
        // start time is taken here, so waiting in the task queue counts towards the limit too.
        std::weak_ptr<SpellCheckCoordinator> weak = weak_from_this();
        std::weak_ptr<AutoCorrectionManager> manager = m_autoCorrectionManager;
        const std::int64_t at = nowNs();
        defaultTaskRunner()->post(
            "Dispatcher", "tokenTracking", [weak, manager, word, language, requestId, layout, at] {
                const auto self = weak.lock();
                const auto live = manager.lock();
                if (!self || !live)
                    return;
                std::optional<CorrectionResult> answer;
                if (!live->isCorrect(word, language))
                    answer = live->findCorrection(word, language);
                // Only the correction is dropped. The empty answer is still delivered, because
                // otherwise the record would go on waiting and block the queue.
                if (answer && self->nowNs() - at > staleAnswerNs)
                    answer.reset();
                QCoreApplication* app = QCoreApplication::instance();
                if (!app)
                    return;
                // The answer is handed to the application's thread as a queued call, so
                // replacements are started there and not on the worker.
                QMetaObject::invokeMethod(
                    app,
                    [weak, requestId, word, layout, answer] {
                        if (const auto target = weak.lock())
                            target->applyCheckResult(requestId, word, layout, answer);
                    },
                    Qt::QueuedConnection);
            });
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A word without a correction is queued as well: its boundary may end a sentence, and its
        // text is needed to locate the words around it.
        queuePlainCheckLocked(word, boundary, context, layout, requestId);
    }
    scheduleProcessing(0);
    return false;
}

void SpellCheckCoordinator::queuePlainCheckLocked(const std::string& word,
                                                  const std::string& boundary,
                                                  const std::string& context, KeyboardLayout layout,
                                                  std::uint64_t requestId)
{
    // The caller holds m_mutex. When the new text merely extends the last plain record, it
    // replaces that record: "e" with "." followed by "e.g" with "." becomes a single record
    // "e.g.", and isAbbreviation can then see the inner stop.
    PendingSpellCheck record{word,      boundary, context,      layout,
                             requestId, false,    std::nullopt, BoundaryDelivery::Typed,
                             0};
    if (!m_pendingChecks.empty()) {
        PendingSpellCheck& last = m_pendingChecks.back();
        if (last.isPlain() && last.context == context &&
            (word + boundary).starts_with(last.word + last.boundary)) {
            last = std::move(record);
            return;
        }
    }
    m_pendingChecks.push_back(std::move(record));
}

void SpellCheckCoordinator::clearStateLocked()
{
    // The caller holds m_mutex. The keystroke count may go back to zero only together with the
    // queue, since the queued ids are taken from it.
    m_undoRecord.reset();
    m_lastUndoneWord.reset();
    m_pendingChecks.clear();
    m_resumedPrefix.clear();
    m_navigationFlag = false;
    m_justCorrected = false;
    m_replacing.store(false);
    m_keystrokeCount = 0;
}

void SpellCheckCoordinator::expireStaleState()
{
    if (!m_replacing.load())
        return;
    // With a start at 10 s nothing happens at 15.9 s, while at 16 s the whole state is cleared.
    // Both values are atomics, so the usual call returns without taking the mutex.
    if (nowNs() - m_replacingSince.load() < stuckReplacementNs)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    clearStateLocked();
}

void SpellCheckCoordinator::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    clearStateLocked();
}

void SpellCheckCoordinator::countKeystroke()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An equal count later on means that no key was counted since the request was made, which
    // processPendingCorrections relies on when the token still lacks the boundary.
    ++m_keystrokeCount;
}

std::uint64_t SpellCheckCoordinator::keystrokeCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_keystrokeCount;
}

void SpellCheckCoordinator::dropCorrectionForCurrentToken()
{
    if (!m_tokenTracker)
        return;
    const WordAndBoundary split = splitTrailingBoundary(m_tokenTracker->tokenText());
    if (split.word.empty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the newest record can belong to the token under the caret, and both word and boundary
    // must agree, so an earlier word's correction is not dropped by mistake.
    if (!m_pendingChecks.empty() && m_pendingChecks.back().word == split.word &&
        m_pendingChecks.back().boundary == split.boundary)
        m_pendingChecks.pop_back();
}

void SpellCheckCoordinator::clearPendingCorrections()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The undo record and the resumed prefix stay; clearStateLocked is the one that drops those as
    // well.
    m_pendingChecks.clear();
}

void SpellCheckCoordinator::clearNavigationFlag()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_navigationFlag = false;
}

void SpellCheckCoordinator::clearJustCorrectedFlag()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_justCorrected = false;
}

bool SpellCheckCoordinator::isUndoKey(const KeyEvent& key) const
{
    if (key.virtualKey != vkBack || key.ctrl || key.win || key.alt)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Offset 0 means the caret is back directly behind the corrected word's boundary. This only
    // asks; handleSmartUndoKey does the work.
    return m_undoRecord && m_undoRecord->caretOffset == 0;
}

void SpellCheckCoordinator::noteKeyAfterCorrection(const KeyEvent& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An undone word is remembered only until the next key reported here. The navigation flag is
    // set anew by each such key, so an ordinary letter takes it down again.
    m_lastUndoneWord.reset();
    const std::uint16_t vk = key.virtualKey;
    m_navigationFlag =
        key.ctrl || key.alt || key.win || vk == vkBack || vk == vkDelete || isNavigationKey(vk);
}

void SpellCheckCoordinator::adjustUndoOffset(int delta)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_undoRecord)
        return;
    m_undoRecord->caretOffset += delta;
    // Below zero the caret has moved into the corrected text, and erasing backwards from it would
    // no longer cover the right characters.
    if (m_undoRecord->caretOffset < 0)
        m_undoRecord.reset();
}

// Returns true when the key was used as an undo, even if typing the undo failed. It first brings
// the queue in line with the edit, then follows the caret for the undo record, and only at offset
// 0 carries the undo out. tokenBefore is the token before the key, while the tracker already shows
// the text after it.
bool SpellCheckCoordinator::handleSmartUndoKey(const KeyEvent& key, KeyboardLayout /*current*/,
                                               const std::string& tokenBefore)
{
    const std::string text = m_tokenTracker ? m_tokenTracker->tokenText() : std::string();
    const bool plainEdit = isEditKey(key) && !key.ctrl && !key.win && !key.alt;
    const bool altEdit = isEditKey(key) && key.alt;
    std::optional<SmartUndoRecord> record;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (dropsPendingChecks(key)) {
            m_pendingChecks.clear();
            m_resumedPrefix.clear();
        } else if (plainEdit && (!m_pendingChecks.empty() || !m_resumedPrefix.empty())) {
            // The tracker held nothing before or after the key, so the erased letter belonged to
            // the carried-over word: "hello" becomes "hell".
            if (!m_resumedPrefix.empty() && tokenBefore.empty() && text.empty()) {
                m_resumedPrefix = removeLastCodePoint(m_resumedPrefix);
            } else {
                bool removed = false;
                for (std::size_t i = m_pendingChecks.size(); i-- > 0;) {
                    const PendingSpellCheck& r = m_pendingChecks[i];
                    // Looks from the newest record for a waiting word that the token held in full,
                    // with or without its boundary, such as "helo " for "helo" and " ". The edit
                    // makes that check outdated. Its answer will find no record and be ignored.
                    if (r.awaitingCheck && r.word.size() <= tokenBefore.size() &&
                        (r.word + r.boundary).starts_with(tokenBefore)) {
                        m_pendingChecks.erase(m_pendingChecks.begin() +
                                              static_cast<std::ptrdiff_t>(i));
                        m_resumedPrefix.clear();
                        removed = true;
                        break;
                    }
                }
                // Otherwise the queue changes only when Backspace went back over a boundary: the
                // token was already empty, or it has just lost its final space.
                if (!removed && !m_pendingChecks.empty() &&
                    (tokenBefore.empty() || (tokenBefore.ends_with(' ') && !text.ends_with(' ')))) {
                    if (m_pendingChecks.size() == 1) {
                        // Only a word the tracker no longer holds is carried over: when the
                        // token still ends with it (Backspace erased just the boundary), the
                        // next boundary checks the whole word from the token, and a prefix
                        // would put the word in twice.
                        m_resumedPrefix =
                            text.empty() ? m_pendingChecks.front().word : std::string();
                        m_pendingChecks.clear();
                    } else {
                        // With several records only the newest is reopened. The earlier words are
                        // untouched by the edit and keep their checks.
                        const std::string word = m_pendingChecks.back().word;
                        m_pendingChecks.pop_back();
                        m_resumedPrefix = text.empty() ? word : std::string();
                    }
                }
            }
        }
        if (!m_undoRecord)
            return false;
        if (plainEdit && m_undoRecord->caretOffset == 0) {
            record = m_undoRecord;
        } else {
            // A modifier pressed alone moves nothing, so it leaves the offset as it is.
            if (!TokenTracker::isModifierKey(key.virtualKey)) {
                if (disarmsUndo(key)) {
                    m_undoRecord.reset();
                } else if (altEdit) {
                    // Alt with an edit key can remove more than one character, so the change is
                    // measured: a token going from 5 characters to 2 lowers the offset by 3.
                    m_undoRecord->caretOffset += static_cast<int>(utf8Length(text)) -
                                                 static_cast<int>(utf8Length(tokenBefore));
                } else if (key.virtualKey == vkBack || key.virtualKey == vkLeft) {
                    m_undoRecord->caretOffset -= 1;
                } else if (key.virtualKey != vkDelete) {
                    // Other keys count as one step forward and Delete as none. After a correction
                    // at offset 0, typing "ab" makes 2, two Backspaces bring it back to 0, and the
                    // third one is the undo.
                    m_undoRecord->caretOffset += 1;
                }
            }
            // An Alt edit with an empty token before and after cannot be measured, so the undo is
            // given up rather than aimed at a guessed place.
            if (m_undoRecord &&
                (m_undoRecord->caretOffset < 0 || (altEdit && text.empty() && tokenBefore.empty())))
                m_undoRecord.reset();
            return false;
        }
    }

    // The undo itself: the executor types it, one operation at a time, so it never interleaves
    // with a correction or an auto-replacement that is being typed. A busy executor refuses it;
    // the key is consumed and the undo stays armed, as after a failed injection.
    // The undo types back exactly what was typed, capitals included ("moscow" after "Moscow",
    // "github" after "GitHub"): only the part after the prefix both texts share is rewritten.
    setReplacing(true);
    const std::size_t shared = sharedPrefixBytes(record->correctedText, record->typedText);
    // For "receive" typed as "recieve" with a space, the shared part is "rec". The 4 characters
    // "eive" and the space are erased, 5 in all, and "ieve " is typed.
    const std::size_t eraseCount = static_cast<std::size_t>(record->caretOffset) +
                                   utf8Length(record->boundary) +
                                   utf8Length(std::string_view(record->correctedText).substr(shared));
    const std::string text2 = record->typedText.substr(shared) + record->boundary;
    const KeyboardLayout recordLayout = static_cast<KeyboardLayout>(record->layout);
    bool ok = false;
    if (m_setBusy)
        m_setBusy(true);
    // The callback writes to a local variable by reference, so it has to run before replaceText
    // returns. If it does not run, ok stays false and the undo counts as failed.
    if (m_replacementExecutor)
        m_replacementExecutor->replaceText(eraseCount, text2, recordLayout, 0, true,
                                           [&ok](bool done) { ok = done; });
    if (m_setBusy)
        m_setBusy(false);
    if (ok) {
        // The tracker gets the whole word with its boundary, although only the part after the
        // shared prefix was typed.
        const std::string restored = record->typedText + record->boundary;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_undoRecord.reset();
            m_lastUndoneWord = record->typedText;
        }
        if (m_tokenTracker)
            m_tokenTracker->applyReplacement(restored, restored, recordLayout);
        // The executor has asked the focused window for the word's layout before typing.
        // Counting reads and writes the settings store: never on the keyboard hook's thread.
        std::weak_ptr<SmartDictionaryService> learner = m_smartDictionary.weak_from_this();
        // The service can be held weakly only when a shared_ptr owns it. Without such an owner a
        // job could outlive it, so the undo is recorded at once on this thread.
        if (!learner.expired())
            defaultTaskRunner()->post("Dispatcher", "recordSpellCheckUndo",
                                      [learner, word = record->typedText] {
                                          if (const auto live = learner.lock())
                                              live->recordSpellCheckUndo(word);
                                      });
        else
            m_smartDictionary.recordSpellCheckUndo(record->typedText);
        m_soundPlayer.play(SoundPlayer::Revert);
    }
    m_replacing.store(false);
    return true;
}

// ---------------------------------------------------------------- GUI thread

void SpellCheckCoordinator::scheduleProcessing(int delayMs)
{
    // shared_from_this throws when no shared_ptr owns the coordinator, so it must be created as
    // one. The scheduled call itself holds it only weakly.
    const std::shared_ptr<SpellCheckCoordinator> self = shared_from_this();
    std::weak_ptr<SpellCheckCoordinator> weak = self;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    const auto run = [weak] {
        if (const auto target = weak.lock())
            target->processPendingCorrections();
    };
    if (delayMs > 0) {
        // Timers belong to a thread with an event loop: start it on the GUI thread.
        QMetaObject::invokeMethod(
            app, [app, delayMs, run] { QTimer::singleShot(delayMs, app, run); },
            Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(app, run, Qt::QueuedConnection);
    }
}

void SpellCheckCoordinator::postProcessing()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // Uses a queued call even on the application's thread, so other events get their turn between
    // two replacement rounds.
    std::weak_ptr<SpellCheckCoordinator> weak = weak_from_this();
    QMetaObject::invokeMethod(
        app,
        [weak] {
            if (const auto target = weak.lock())
                target->processPendingCorrections();
        },
        Qt::QueuedConnection);
}

void SpellCheckCoordinator::applyCheckResult(std::uint64_t requestId, const std::string& word,
                                             KeyboardLayout layout,
                                             std::optional<CorrectionResult> answer)
{
    // Without a correction there is nothing to wait for and processing runs at once. A first
    // record whose boundary was typed waits for that key to arrive. A record further back, or one
    // with a swallowed boundary, has no key to wait for and is queued without a delay.
    enum class Next { Now, Delayed, Queued } next = Next::Now;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find_if(
            m_pendingChecks.begin(), m_pendingChecks.end(), [&](const PendingSpellCheck& r) {
                return r.requestId == requestId && r.word == word && r.layout == layout;
            });
        // The record may have been dropped by an edit, a navigation key or a reset while the check
        // ran; the answer then has no place to go.
        if (it == m_pendingChecks.end())
            return;
        it->awaitingCheck = false;
        it->correction = effective(std::move(answer));
        if (!it->correction) {
            next = Next::Now;
        } else if (it == m_pendingChecks.begin() && !it->boundary.empty() &&
                   it->delivery != BoundaryDelivery::Swallowed) {
            next = Next::Delayed;
        } else {
            next = Next::Queued;
        }
    }
    if (next == Next::Delayed) {
        // The timer alone is not enough, because another scheduled round may come first. The time
        // is therefore stored in the record, where every round looks at it. The record is searched
        // again because the lock was released in between.
        const std::int64_t notBefore = nowNs() + std::int64_t(boundaryFirstDelayMs) * 1'000'000;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (PendingSpellCheck& r : m_pendingChecks)
                if (r.requestId == requestId && r.word == word && r.layout == layout)
                    r.notBefore = notBefore;
        }
        scheduleProcessing(boundaryFirstDelayMs);
    } else if (next == Next::Queued) {
        scheduleProcessing(0);
    } else {
        processPendingCorrections();
    }
}

bool SpellCheckCoordinator::executeSpellReplacement(std::size_t eraseCount, std::string_view text,
                                                    KeyboardLayout layout)
{
    if (!m_replacementExecutor)
        return false;
    // As with the undo, the result is true only if the executor calls back before it returns.
    bool ok = false;
    m_replacementExecutor->replaceText(eraseCount, text, layout, 0, true,
                                       [&ok](bool done) { ok = done; });
    return ok;
}

// Handles the front of the queue and types at most one correction per call, then posts another
// round for the rest. A round that finds a replacement under way, an unanswered front record or a
// boundary still to wait for returns without typing a correction.
void SpellCheckCoordinator::processPendingCorrections()
{
    for (;;) {
        if (m_replacing.load())
            return;

        // Plain records first: capitalisation, then a held-back boundary.
        for (;;) {
            PendingSpellCheck front;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_pendingChecks.empty() || !m_pendingChecks.front().isPlain())
                    break;
                front = m_pendingChecks.front();
            }
            // True means that the record was removed and a new round scheduled, so this one must
            // stop here.
            if (applyCapitalization())
                return;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // The lock was free during the call above and the keyboard thread may have changed
                // the queue, so the front is removed only if it is still the same record.
                if (!m_pendingChecks.empty() &&
                    m_pendingChecks.front().requestId == front.requestId &&
                    m_pendingChecks.front().word == front.word)
                    m_pendingChecks.erase(m_pendingChecks.begin());
            }
            // No correction will type this swallowed boundary, so it is typed here with nothing
            // erased.
            if (front.delivery == BoundaryDelivery::Swallowed && !front.boundary.empty())
                executeSpellReplacement(0, front.boundary, front.layout);
        }

        // A correction whose boundary key was typed waits until that key reached the program.
        int waitMs = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_pendingChecks.empty())
                return;
            const PendingSpellCheck& r0 = m_pendingChecks.front();
            if (r0.correction && r0.notBefore != 0) {
                const std::int64_t left = r0.notBefore - nowNs();
                // At least 1 ms, because the division rounds down: 0.5 ms left would give 0 and
                // the round would go on too early.
                if (left > 0)
                    waitMs = static_cast<int>(std::max<std::int64_t>(1, left / 1'000'000));
            }
        }
        if (waitMs > 0) {
            scheduleProcessing(waitMs);
            return;
        }

        // Read before the lock is taken, so the tracker is not called under m_mutex.
        const std::string T = m_tokenTracker ? m_tokenTracker->tokenText() : std::string();
        const std::vector<TypedChar> C =
            m_tokenTracker ? m_tokenTracker->snapshotChars() : std::vector<TypedChar>{};

        std::size_t eraseCount = 0;
        std::string text;
        std::string tail;
        std::optional<std::vector<TypedChar>> tailCharacters;
        std::string typedText;
        std::string correctedText;
        std::string targetBoundary;
        std::size_t retypedAfterTarget = 0;
        KeyboardLayout targetLayout = KeyboardLayout::English;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_pendingChecks.empty())
                return;
            const PendingSpellCheck& r0 = m_pendingChecks.front();
            // Only the leading run of answered records may be typed. With correction, plain,
            // correction, waiting, readyEnd is 3 and target is 2, so one replacement covers the
            // first three words and the waiting one is retyped as it stands.
            std::size_t readyEnd = 0;
            while (readyEnd < m_pendingChecks.size() && !m_pendingChecks[readyEnd].awaitingCheck)
                ++readyEnd;
            if (readyEnd == 0)
                return;
            std::size_t target = 0;
            for (std::size_t i = 0; i < readyEnd; ++i)
                if (m_pendingChecks[i].correction)
                    target = i;
            if (!m_pendingChecks[target].correction)
                return;

            const std::string& ctx = r0.context;
            std::string all;
            std::string rest;
            for (std::size_t i = 0; i < m_pendingChecks.size(); ++i) {
                all += m_pendingChecks[i].word + m_pendingChecks[i].boundary;
                if (i > 0)
                    rest += m_pendingChecks[i].word + m_pendingChecks[i].boundary;
            }
            // The text already shows the corrected word, so the record is dropped without typing
            // and the loop looks at the next one.
            if (T == ctx + r0.correction->correctedWord + r0.boundary) {
                m_pendingChecks.erase(m_pendingChecks.begin());
                continue; // already reads corrected
            }

            bool fromEnd = false; // the tail's characters are the last ones of C
            // The tail is what was typed after the queued words. It must be erased and typed again
            // behind the correction. The tests go from the token holding all the queued text down
            // to it holding none. With "teh" and a space queued and "teh qu" in the token, the
            // tail is "qu". After a resumed prefix the tracker lacks those letters, so they are
            // put back in front.
            if (!m_resumedPrefix.empty()) {
                tail = m_resumedPrefix + T;
            } else if (T.starts_with(ctx + all)) {
                tail = T.substr(ctx.size() + all.size());
                fromEnd = true;
            } else if (!rest.empty() && T.starts_with(ctx + rest)) {
                tail = T.substr(ctx.size() + rest.size());
                fromEnd = true;
            } else if (T == ctx + r0.word && m_keystrokeCount == r0.requestId) {
                // No key was counted since the request and the boundary is not in the token yet,
                // so nothing can follow the word.
                tail.clear();
                tailCharacters = std::vector<TypedChar>{};
            } else if (T.starts_with(ctx + r0.word)) {
                tail = T.substr(ctx.size() + r0.word.size());
                // A swallowed boundary is typed as part of the replacement. Left in the tail it
                // would be typed twice and erased once too often.
                if (r0.delivery == BoundaryDelivery::Swallowed && !r0.boundary.empty() &&
                    tail.starts_with(r0.boundary))
                    tail.erase(0, r0.boundary.size());
                fromEnd = true;
            } else if (const PendingSpellCheck& last = m_pendingChecks.back();
                       T.starts_with(ctx + last.word + last.boundary)) {
                tail = T.substr(ctx.size() + last.word.size() + last.boundary.size());
                fromEnd = true;
            } else if (m_pendingChecks.size() == 1) {
                // The token has moved on from the only queued word, so all of it is tail, and its
                // tracked characters can be kept as they are.
                tail = T;
                tailCharacters = C;
            } else if (T.empty()) {
                tail.clear();
                tailCharacters = std::vector<TypedChar>{};
            } else {
                std::optional<std::size_t> found;
                for (std::size_t i = m_pendingChecks.size(); i-- > 0;) {
                    const PendingSpellCheck& r = m_pendingChecks[i];
                    // The token is now the beginning of a queued word, which suggests that the
                    // user went back into it.
                    if (r.word.starts_with(T) && (r.awaitingCheck || r.correction)) {
                        found = i;
                        break;
                    }
                }
                // A replacement would overwrite the very word being edited, so the whole queue is
                // given up. When that word lies behind the target, only its record and the later
                // ones go, and the token becomes the tail.
                if (found && *found <= target) {
                    m_pendingChecks.clear();
                    return;
                }
                if (found)
                    m_pendingChecks.erase(m_pendingChecks.begin() +
                                              static_cast<std::ptrdiff_t>(*found),
                                          m_pendingChecks.end());
                tail = T;
            }
            if (fromEnd)
                tailCharacters = tailChars(C, tail);

            // The replacement: the first record, the corrected ones up to the target, the
            // records after it unchanged, then the tail.
            const auto erasedBoundary = [](const PendingSpellCheck& r) {
                return r.delivery == BoundaryDelivery::Swallowed ? std::size_t(0)
                                                                 : utf8Length(r.boundary);
            };
            // The first record supplies its own erase count and text; a negative count is taken as
            // 0. For "teh", a typed space and tail "qu", with 3 to erase and "the" to type, this
            // makes 3 + 1 + 2 = 6 erased and "the qu" typed.
            eraseCount += static_cast<std::size_t>(std::max(0, r0.correction->eraseCount)) +
                          erasedBoundary(r0);
            text += r0.correction->textToType + r0.boundary;
            for (std::size_t i = 1; i < m_pendingChecks.size(); ++i) {
                const PendingSpellCheck& r = m_pendingChecks[i];
                const std::string shown =
                    (i <= target && r.correction) ? r.correction->correctedWord : r.word;
                text += shown + r.boundary;
                eraseCount += utf8Length(r.word) + erasedBoundary(r);
                // Text retyped behind the target lies between the corrected word and the caret, so
                // it belongs to the undo record's caret offset.
                if (i > target)
                    retypedAfterTarget += utf8Length(r.word) + utf8Length(r.boundary);
            }
            text += tail;
            eraseCount += utf8Length(tail);

            // The undo covers every word up to the target. "teh wrld" and "the world" are kept as
            // whole texts, and the target's own boundary is stored apart because the undo erases
            // and retypes it separately.
            for (std::size_t i = 0; i <= target && i < m_pendingChecks.size(); ++i) {
                const PendingSpellCheck& r = m_pendingChecks[i];
                const std::string corrected = r.correction ? r.correction->correctedWord : r.word;
                if (i == target) {
                    typedText += r.word;
                    correctedText += corrected;
                } else {
                    typedText += r.word + r.boundary;
                    correctedText += corrected + r.boundary;
                }
            }
            targetBoundary = m_pendingChecks[target].boundary;
            targetLayout = m_pendingChecks[target].layout;
            // The replacement text contains the later boundaries too, so from now on they stand on
            // the screen and must be erased like typed ones.
            for (std::size_t i = target + 1; i < m_pendingChecks.size(); ++i)
                m_pendingChecks[i].delivery = BoundaryDelivery::Typed;
            // The records go before anything is typed and do not come back if the replacement
            // fails, so a failed correction is not tried again.
            m_pendingChecks.erase(m_pendingChecks.begin(), m_pendingChecks.begin() +
                                                               static_cast<std::ptrdiff_t>(target) +
                                                               1);
            m_justCorrected = true;
        }
        setReplacing(true);

        const bool ok = executeSpellReplacement(eraseCount, text, targetLayout);
        if (ok) {
            const std::string trimmed = trimLeadingWhitespace(tail);
            if (m_tokenTracker) {
                if (!trimmed.empty()) {
                    if (tailCharacters) {
                        // The tracked characters are reused where they are known, so each keeps
                        // what was recorded when it was typed. Leading white space is cut exactly
                        // as in trimmed, because the token begins with the word.
                        std::vector<TypedChar> chars = *tailCharacters;
                        const auto firstKept =
                            std::find_if(chars.begin(), chars.end(), [](const TypedChar& c) {
                                return !isTrimmedSpace(c.codePoint);
                            });
                        chars.erase(chars.begin(), firstKept);
                        m_tokenTracker->replaceToken(std::move(chars));
                    } else {
                        // The characters are unknown here, for instance after a resumed prefix, so
                        // the token is rebuilt from the text in the target's layout.
                        m_tokenTracker->setTokenFromText(trimmed, targetLayout);
                    }
                } else {
                    m_tokenTracker->requestReset("spellCorrection");
                }
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_resumedPrefix.clear();
                // The offset starts at the number of characters behind the corrected word's
                // boundary. With tail "qu" it is 2, so two Backspaces erase the tail and the next
                // one undoes the correction.
                m_undoRecord =
                    SmartUndoRecord{typedText, correctedText, targetBoundary,
                                    static_cast<int>(utf8Length(tail) + retypedAfterTarget),
                                    static_cast<int>(targetLayout)};
            }
            m_soundPlayer.play(SoundPlayer::Edited);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_justCorrected = false;
        }
        // Lowered after success and failure alike, and before the next round is posted, since a
        // round that finds the flag up returns at once.
        m_replacing.store(false);
        postProcessing();
        return;
    }
}

// Returns true once it has taken the front record and attempted to type the new text, even if
// typing failed. On false nothing was typed and the record is left for the caller to remove.
bool SpellCheckCoordinator::applyCapitalization()
{
    PendingSpellCheck r0;
    std::string all;
    std::string rest;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pendingChecks.empty())
            return false;
        r0 = m_pendingChecks.front();
        if (!r0.isPlain() || !findLastSentenceEnd(r0.boundary))
            return false;
        // «Капитализация предложений» off, or a full stop that ends an abbreviation.
        if (!m_settings->sentencePunctuationEnabled.load() ||
            (r0.boundary.starts_with('.') && isAbbreviation(r0.word)))
            return false;
        for (std::size_t i = 0; i < m_pendingChecks.size(); ++i) {
            all += m_pendingChecks[i].word + m_pendingChecks[i].boundary;
            if (i > 0)
                rest += m_pendingChecks[i].word + m_pendingChecks[i].boundary;
        }
    }
    // Text and characters come from one snapshot, so the tail's characters match its text even if
    // a key arrives meanwhile.
    const std::vector<TypedChar> C =
        m_tokenTracker ? m_tokenTracker->snapshotChars() : std::vector<TypedChar>{};
    const std::string T = typedCharsToUtf8(C);
    const std::string& ctx = r0.context;
    std::string tail;
    std::vector<TypedChar> tailCharacters;
    // The longest match comes first. The token may hold the queued words with their context,
    // without it, or without the first word. If none fits, all of it was typed after the queue.
    if (T.starts_with(ctx + all))
        tail = T.substr(ctx.size() + all.size());
    else if (T.starts_with(all))
        tail = T.substr(all.size());
    else if (!rest.empty() && T.starts_with(ctx + rest))
        tail = T.substr(ctx.size() + rest.size());
    else if (!rest.empty() && T.starts_with(rest))
        tail = T.substr(rest.size());
    else
        tail = T;
    tailCharacters = tail == T ? C : tailChars(C, tail);

    // With "end" and ". " first, "then" and a space next and tail "we", this is "then we". It
    // becomes "Then we", so 7 characters are erased and the sentence's last word stays untouched.
    const std::string after = rest + tail;
    const std::string newAfter = capitalizeAfterSentenceEnd(after, r0.boundary);
    if (newAfter == after)
        return false;
    const std::string newTail = tailAfterCapitalization(after, newAfter, tail);
    KeyboardLayout layout = r0.layout;
    // The layout active now is preferred to the record's, as the user may have switched since
    // typing the boundary.
    if (m_inputSourceManager)
        layout = m_inputSourceManager->isRussianLayoutActive() ? KeyboardLayout::Russian
                                                               : KeyboardLayout::English;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Removed before typing, so the scheduled round does not capitalise after the same
        // boundary again.
        if (!m_pendingChecks.empty())
            m_pendingChecks.erase(m_pendingChecks.begin());
    }
    setReplacing(true);
    if (executeSpellReplacement(utf8Length(after), newAfter, layout)) {
        if (m_tokenTracker) {
            // An empty tail ends the token. An unchanged tail keeps its recorded characters, and
            // only a rewritten one is rebuilt from its text.
            if (newTail.empty())
                m_tokenTracker->requestReset("spellCapitalization");
            else if (newTail == tail)
                m_tokenTracker->replaceToken(tailCharacters);
            else
                m_tokenTracker->setTokenFromText(trimLeadingWhitespace(newTail), layout);
        }
        m_soundPlayer.play(SoundPlayer::Edited);
    }
    m_replacing.store(false);
    // The flag is already down, so the scheduled round can go on with the records that remain.
    scheduleProcessing(0);
    return true;
}

// ---------------------------------------------------------------- state

bool SpellCheckCoordinator::hasLastUndoneWord() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastUndoneWord.has_value();
}

std::optional<SmartUndoRecord> SpellCheckCoordinator::undoRecord() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy made under the lock, so the caller can read it while another thread moves or clears
    // the undo.
    return m_undoRecord;
}

std::vector<SpellCheckCoordinator::PendingSpellCheck> SpellCheckCoordinator::pendingChecks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copies the whole queue, so later changes by the keyboard or application thread do not show
    // in the result.
    return m_pendingChecks;
}

std::string SpellCheckCoordinator::resumedPrefix() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resumedPrefix;
}

bool SpellCheckCoordinator::navigationFlag() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_navigationFlag;
}

bool SpellCheckCoordinator::justCorrected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_justCorrected;
}

} // namespace tolvin
