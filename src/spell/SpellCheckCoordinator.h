#pragma once

#include "dictionary/CorrectionResult.h"
#include "input/KeyboardLayout.h"
#include "platform/KeyEvent.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

class AutoCorrectionManager;
class ExclusionService;
class IInputSourceManager;
class ITextInjector;
class ReplacementExecutor;
class SmartDictionaryService;
class SoundPlayer;
class TokenTracker;
struct CachedSettings;

// The correction that a Backspace (or Delete) right after it can take back.
struct SmartUndoRecord
{
    std::string typedText;
    std::string correctedText;
    std::string boundary;
    // Characters between the end of the boundary and the caret; the undo needs 0.
    int caretOffset = 0;
    int layout = 0;
};

// Corrects misspelt words while the user types. On the input thread it only hands a finished
// word over: a cached correction is queued at once, anything else is checked on the default
// task runner. The queued words are worked off in typing order on the GUI thread, where a
// correction erases and retypes the word (and what was typed after it) through the replacement
// executor, and correct words pass the sentence-start capitalisation. Each applied correction
// arms the smart undo, which runs on the input thread when Backspace follows at once.
// Create with make_shared.
class SpellCheckCoordinator : public std::enable_shared_from_this<SpellCheckCoordinator>
{
public:
    enum class BoundaryDelivery : int { Typed = 0, Swallowed = 1 };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct PendingSpellCheck
    {
        std::string word;
        std::string boundary;
        std::string context;
        KeyboardLayout layout = KeyboardLayout::English;
        std::uint64_t requestId = 0;
        bool awaitingCheck = false;
        std::optional<CorrectionResult> correction;
        BoundaryDelivery delivery = BoundaryDelivery::Typed;
        std::int64_t notBefore = 0; // steady-clock nanoseconds; 0 = no delay

        bool isPlain() const { return !awaitingCheck && !correction; }
    };

    SpellCheckCoordinator(std::shared_ptr<TokenTracker> tokenTracker,
                          std::shared_ptr<ITextInjector> textInjector,
                          std::shared_ptr<IInputSourceManager> inputSourceManager,
                          std::shared_ptr<ReplacementExecutor> replacementExecutor,
                          std::shared_ptr<AutoCorrectionManager> autoCorrectionManager,
                          SmartDictionaryService& smartDictionary,
                          std::shared_ptr<CachedSettings> settings, ExclusionService& exclusions,
                          SoundPlayer& soundPlayer, std::function<void(bool)> setBusy);
    SpellCheckCoordinator(const SpellCheckCoordinator&) = delete;
    SpellCheckCoordinator& operator=(const SpellCheckCoordinator&) = delete;

    // The steady clock (tests); wiring, set before key events flow.
    void setClock(Clock clock);

    // ---- input thread
    // The key-event dispatcher's word-boundary step for the tracked text: splits
    // it into context, word and boundary and hands them over. True: swallow the key.
    bool handleTrackedTextBoundary(const std::string& trackedText, KeyboardLayout layout);
    bool handleSpellCheckBoundary(const std::string& word, const std::string& boundary,
                                  KeyboardLayout layout, const std::string& context,
                                  BoundaryDelivery delivery);
    void expireStaleState();
    void countKeystroke();
    std::uint64_t keystrokeCount() const;
    void dropCorrectionForCurrentToken();
    void clearPendingCorrections();
    void clearNavigationFlag();
    void clearJustCorrectedFlag();
    void reset();
    bool isUndoKey(const KeyEvent& key) const;
    bool handleSmartUndoKey(const KeyEvent& key, KeyboardLayout current,
                            const std::string& tokenBefore);
    void noteKeyAfterCorrection(const KeyEvent& key);
    void adjustUndoOffset(int delta);

    // ---- GUI thread
    void scheduleProcessing(int delayMs);
    void processPendingCorrections();
    void applyCheckResult(std::uint64_t requestId, const std::string& word, KeyboardLayout layout,
                          std::optional<CorrectionResult> answer);
    bool executeSpellReplacement(std::size_t eraseCount, std::string_view text,
                                 KeyboardLayout layout);
    bool applyCapitalization();

    // ---- state, for the dispatcher and tests
    bool hasLastUndoneWord() const;
    std::optional<SmartUndoRecord> undoRecord() const;
    std::vector<PendingSpellCheck> pendingChecks() const;
    std::string resumedPrefix() const;
    bool navigationFlag() const;
    bool justCorrected() const;
    bool isReplacing() const { return m_replacing.load(); }

private:
    std::int64_t nowNs() const;
    void queuePlainCheckLocked(const std::string& word, const std::string& boundary,
                               const std::string& context, KeyboardLayout layout,
                               std::uint64_t requestId);
    void clearStateLocked();
    void postProcessing();
    void setReplacing(bool on);

    std::shared_ptr<TokenTracker> m_tokenTracker;
    // Kept for the wiring; every keystroke the coordinator sends goes through the executor.
    std::shared_ptr<ITextInjector> m_textInjector;
    std::shared_ptr<IInputSourceManager> m_inputSourceManager;
    std::shared_ptr<ReplacementExecutor> m_replacementExecutor;
    std::shared_ptr<AutoCorrectionManager> m_autoCorrectionManager;
    SmartDictionaryService& m_smartDictionary;
    std::shared_ptr<CachedSettings> m_settings;
    ExclusionService& m_exclusions;
    SoundPlayer& m_soundPlayer;
    std::function<void(bool)> m_setBusy;

    mutable std::mutex m_mutex;
    std::uint64_t m_keystrokeCount = 0;
    std::vector<PendingSpellCheck> m_pendingChecks;
    std::atomic<bool> m_replacing{false};
    std::atomic<std::int64_t> m_replacingSince{0};
    std::optional<SmartUndoRecord> m_undoRecord;
    std::optional<std::string> m_lastUndoneWord;
    std::string m_resumedPrefix;
    bool m_navigationFlag = false;
    bool m_justCorrected = false;
    Clock m_clock;
};

} // namespace tolvin
