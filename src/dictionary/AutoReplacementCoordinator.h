#pragma once

#include "input/KeyboardLayout.h"
#include "platform/KeyEvent.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolvin {

class AutoReplacer;
class ExclusionService;
class IInputSourceManager;
class ReplacementExecutor;
class TokenTracker;
struct CachedSettings;

// The bridge between the key-event dispatcher and the auto-replacer. On the input thread, for
// keys no hotkey took, it checks whether auto-replacement may run, has the auto-replacer plan a
// replacement of the word being typed, switches the focused window's layout and has the plan
// carried out, keeps the typed-word tracker and the spell-correction state in step with the
// text it changed, and for 150 ms after a switch retypes in the new layout the keys the user
// typed before the focused window took it. Every entry point that takes a key event returns
// true when the dispatcher must swallow that key.
//
// The entry points run on the input thread, one key at a time; setSymbolReplacements on the GUI
// thread. No lock of the coordinator is held while it calls another service or a callback.
// Create it with make_shared: a replacement under way keeps it alive.
class AutoReplacementCoordinator : public std::enable_shared_from_this<AutoReplacementCoordinator>
{
public:
    using TriggerMap = std::unordered_map<std::string, std::string>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // How long after an automatic layout switch keys are retyped in the new layout while the
    // focused window still reports the old one.
    static constexpr std::chrono::milliseconds expectationWindow{150};

    // setHotkeyInProgress and isHotkeyInProgress are required; the other callbacks are skipped
    // when empty. Gives the auto-replacer its executor.
    AutoReplacementCoordinator(
        std::shared_ptr<TokenTracker> tracker, std::shared_ptr<ReplacementExecutor> executor,
        std::shared_ptr<AutoReplacer> autoReplacer,
        std::shared_ptr<IInputSourceManager> inputSources,
        std::shared_ptr<ExclusionService> exclusions,
        std::shared_ptr<const CachedSettings> settings,
        std::function<void(bool)> setHotkeyInProgress, std::function<void(bool)> setLifecycleBusy,
        std::function<bool()> isHotkeyInProgress, std::function<void()> dropPendingCorrection,
        std::function<void()> clearCorrectionNavigation, std::function<void(int)> shiftUndoOffset);
    AutoReplacementCoordinator(const AutoReplacementCoordinator&) = delete;
    AutoReplacementCoordinator& operator=(const AutoReplacementCoordinator&) = delete;

    // First, for every key-down that reaches the dispatcher: while a replacement's paste is on
    // the clipboard worker, a character key, Enter, Tab, Backspace, Delete, Left or Right is
    // swallowed and goes out through the executor right after the paste, so that it cannot
    // overtake it; within 150 ms of an automatic switch, while the focused window still reports
    // the old layout, a printable key is typed in the new one and swallowed.
    bool retypeKeyInExpectedLayout(const KeyEvent& event, bool capsLock);
    // Ends the retype window: the replaced word is left (a click, a focus change, an inserted
    // dictation), and the keys after it are the user's own, in whatever layout is on.
    void disarmExpectation();
    // The space key, after the tracker took it: plans a symbol or wrong-layout replacement of
    // the word it ends. False only when the token does not end in exactly one space; whether a
    // plan exists is read through plannedLayout.
    bool planReplacement(KeyboardLayout currentLayout);
    // Carries out the plan with the layout switch. keyWithheld: the key being handled is
    // swallowed, so its character is not in the document and one character less is erased.
    // True when the replacement was started and the key is to stay swallowed; false when
    // nothing was done (no plan, the executor busy or failing at once): the key goes on as
    // typed and the layout is as it was.
    bool executePlannedWithFeedback(bool keyWithheld);
    // Every other key-down (except Backspace, Tab, Enter, Esc and Delete), after the tracker
    // took its character: converts a word typed in the wrong layout from its third letter on.
    // capitalize: the word starts a sentence.
    bool handleTypedKey(const KeyEvent& event, bool capitalize);
    // Converts the whole token into Russian when it begins with `remembered`, a text whose
    // conversion the dispatcher already found to be Russian.
    bool handleOppositeLayoutWord(const KeyEvent& event, std::string_view remembered);

    bool isReplacementAllowed() const;

    // The trigger map of the symbol replacements (GUI thread: at start-up and after every
    // settings change).
    void setSymbolReplacements(const TriggerMap& triggers);

    std::optional<KeyboardLayout> plannedLayout() const;
    std::optional<std::string> plannedReplacementText() const;
    bool checkWordEndingWithBoundary(std::string_view text) const;
    bool isConvertedWordKnown(std::string_view text) const;
    bool isConvertedWordRussian(std::string_view text) const;

    // The time source of the retype window (the steady clock unless set). Wiring: set it before
    // key events flow.
    void setClock(Clock clock);

private:
    bool executeReplacementWithLayoutSwitch(bool keyWithheld);
    void onReplacementDone(KeyboardLayout layout, bool endsWithSpace, bool ok,
                           const std::string& typedText, const std::string& replacement);
    // After a replacement failed with `erased` characters already erased: types them back
    // (best effort), the withheld key's character with them. True when they went out.
    bool retypeErasedWord(const std::string& typedText, std::size_t erased, bool keyWithheld);
    bool holdKeyBehindPaste(const KeyEvent& event, bool capsLock);
    bool autoReplacementBlocked() const;

    std::shared_ptr<TokenTracker> m_tracker;
    std::shared_ptr<ReplacementExecutor> m_executor;
    std::shared_ptr<AutoReplacer> m_autoReplacer;
    std::shared_ptr<IInputSourceManager> m_inputSources;
    std::shared_ptr<ExclusionService> m_exclusions;
    std::shared_ptr<const CachedSettings> m_settings;

    std::function<void(bool)> m_setHotkeyInProgress;
    std::function<void(bool)> m_setLifecycleBusy;
    std::function<bool()> m_isHotkeyInProgress;
    std::function<void()> m_dropPendingCorrection;
    std::function<void()> m_clearCorrectionNavigation;
    std::function<void(int)> m_shiftUndoOffset;

    // Replaced as a whole; the space key takes the current map by its pointer.
    mutable std::mutex m_symbolMutex;
    std::shared_ptr<const TriggerMap> m_symbolTriggers;

    mutable std::mutex m_expectationMutex;
    KeyboardLayout m_expectedLayout = KeyboardLayout::English;
    bool m_expectationArmed = false;
    std::chrono::steady_clock::time_point m_expectationDeadline;

    Clock m_clock;
};

} // namespace tolvin
