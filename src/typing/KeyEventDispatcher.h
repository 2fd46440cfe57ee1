#pragma once

#include "input/HotkeyDef.h"
#include "input/KeyboardLayout.h"
#include "platform/KeyEvent.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvin {

struct CachedSettings;
class ExclusionService;
class HotkeyDefinitions;
class HotkeyManager;
class IClipboard;
class IInputSourceManager;
class ITextExtractor;
class ITextInjector;
class PromptHotkeyStorage;
class SoundPlayer;
class TokenTracker;
struct ReplacementLifecycle;
class AutoReplacementCoordinator;
class SpellCheckCoordinator;
class CaseSwitchProcessor;
class AddWordAction;
class LayoutSwitchAction;
class TranslationManager;
class PromptProcessor;
class PromptManager;
class ISpeechHotkeyTarget;
struct PromptModel;
namespace speech {
class SentencePunctuationCoordinator;
}

// The typing assistants and hotkey actions the dispatcher drives; each may be null (the feature
// is then off). The list flag is owned by the entry point and true while a list continuation
// types; it may be null.
struct DispatcherActions
{
    std::shared_ptr<AutoReplacementCoordinator> autoReplacement;
    std::shared_ptr<SpellCheckCoordinator> spellCheck;
    std::shared_ptr<LayoutSwitchAction> layoutSwitchAction;
    std::shared_ptr<CaseSwitchProcessor> caseSwitchProcessor;
    std::shared_ptr<AddWordAction> addWordAction;
    std::shared_ptr<TranslationManager> translationManager;
    std::shared_ptr<PromptProcessor> promptProcessor;
    PromptManager* promptManager = nullptr;
    // The dictation; released at shut-down by releasePendingRefs.
    std::shared_ptr<ISpeechHotkeyTarget> speechCoordinator;
    // Released at shut-down by releasePendingRefs.
    std::shared_ptr<speech::SentencePunctuationCoordinator> sentencePunctuation;
    std::atomic<bool>* listContinuation = nullptr;
    // Releases a held Alt without the focused window's menu opening (before the add-word
    // action when its hotkey holds Alt); may be empty.
    std::function<void()> releaseAltWithoutMenu;
};

// Holds the services the input thread needs to act on a key and offers the hook callback one
// handler per hotkey and one for the remaining typing keys. Every handler runs on the input
// thread, answers at once (true: the key is taken and swallowed) and leaves any typing,
// copying or pasting to ReplacementLifecycle::executeHotkeyAsync.
//
// Created once by the entry point as a shared object: the hook callback and the input monitors
// hold shared references, deferred steps weak ones. The handlers are virtual so that the
// routing can be exercised with scripted handlers.
class KeyEventDispatcher : public std::enable_shared_from_this<KeyEventDispatcher>
{
public:
    // Shared services are kept; the tracker, hotkey manager, exclusion service, sound player and
    // lifecycle are objects of the entry point's frame that outlive the dispatcher's use.
    KeyEventDispatcher(TokenTracker& tokenTracker,
                       std::shared_ptr<IInputSourceManager> inputSources,
                       std::shared_ptr<ITextExtractor> textExtractor,
                       std::shared_ptr<ITextInjector> textInjector,
                       std::shared_ptr<IClipboard> clipboard,
                       std::shared_ptr<HotkeyDefinitions> hotkeyDefinitions,
                       std::shared_ptr<PromptHotkeyStorage> promptHotkeys,
                       HotkeyManager* hotkeyManager, ExclusionService* exclusions,
                       SoundPlayer* soundPlayer, std::shared_ptr<CachedSettings> cachedSettings,
                       ReplacementLifecycle* lifecycle, DispatcherActions actions = {});
    virtual ~KeyEventDispatcher();
    KeyEventDispatcher(const KeyEventDispatcher&) = delete;
    KeyEventDispatcher& operator=(const KeyEventDispatcher&) = delete;

    // ---- what the hook callback reads
    TokenTracker& tokenTracker() const { return m_tokenTracker; }
    const HotkeyDefinitions& hotkeyDefinitions() const { return *m_hotkeyDefinitions; }
    const PromptHotkeyStorage& promptHotkeys() const { return *m_promptHotkeys; }

    // ---- hotkey handlers, in the order the hook callback offers a key to them
    virtual bool handlePromptHotkey(const KeyEvent& event);
    virtual bool handleSpeechHotkey(const KeyEvent& event, const HotkeyDef& hotkey);
    virtual bool handleSentencePunctuationHotkey(const KeyEvent& event, const HotkeyDef& hotkey);
    virtual bool handleAddWordHotkey(const KeyEvent& event, const HotkeyDef& hotkey);
    virtual bool handleCaseSwitchHotkey(const KeyEvent& event, const HotkeyDef& hotkey);
    virtual bool handleTranslationHotkey(const KeyEvent& event, const HotkeyDef& hotkey);
    virtual bool handleLayoutSwitchCombo(const KeyEvent& event, const HotkeyDef& hotkey);
    virtual bool handleListContinuation(const KeyEvent& event);

    // ---- the actions the hotkeys start, also for the modifier taps reported by the hotkey
    // manager; each marks a hotkey action as running and returns at once (false: the action is
    // not available and nothing was started)
    bool startCaseSwitch();
    // altHeld: Alt is part of the hotkey and is released without the window menu first.
    bool startAddWord(bool altHeld);
    // Converts the typed word, or with none the selection, to the other layout.
    bool startLayoutSwitch();
    // Translates the selection; false without a translation service.
    bool startTranslation();
    // The prompt whose hotkey is a tap of this folded modifier: a text prompt runs on the
    // selection, a speech prompt starts, stops or cancels its dictation. False when no prompt
    // has that tap.
    bool startPromptForTap(std::uint16_t foldedModifierKey);

    // ---- typing keys
    // Every modifier key, down and up.
    virtual void handleModifierKey(const KeyEvent& event,
                                   const std::weak_ptr<KeyEventDispatcher>& self);
    // Every key-down of another key.
    virtual void cancelPendingProbe(const KeyEvent& event);
    // Every key no hotkey took, key-downs and key-ups; true: swallow.
    virtual bool processTypingKey(const KeyEvent& event, KeyboardLayout layout,
                                  const std::weak_ptr<KeyEventDispatcher>& self);

    // ---- interruptions (pointer clicks, focus changes, dictation); reasons are static labels.
    // Callable from any thread: each is recorded and carried out on the input thread before
    // the next key is looked at (applyInterruptions).
    virtual void discardPendingWords();
    virtual void resetSentenceState(const char* reason);
    virtual void handleInterruption(const char* reason, bool afterPointer);
    // Input thread: carries out the interruptions recorded since the last key, after the work
    // the previous key's callback left, should it still be waiting.
    void applyInterruptions();
    // Input thread: runs the work the hook callback left for after it returned (see
    // afterHookCallback); called by its posted run, and before the next key is routed.
    void runAfterHookCallback();

    // Drops the references to services released before the dispatcher at shut-down.
    virtual void releasePendingRefs();
    // Asks the dictation to stop, at most once per recording.
    void stopSpeechRecording();

    // Asked first for every key while hasDeferredStep() and for every replayed key and step
    // signal: while a step the dispatcher moved off the input thread (list continuation, the
    // Backspace over a sentence end, the punctuation probes) has not typed yet, and while a
    // hotkey action selects, copies, pastes or types in the focused field, every key event
    // typed meanwhile (modifiers, key-ups and chords included) is held, but for a key-up with
    // nothing held ahead of it, which passes; once the step is done they are sent again one at
    // a time as the same keys and routed like typed keys, in order.
    // A replayed key that is let through is replaced by the record of the key as it was typed.
    // True: swallow.
    virtual bool holdKeyBehindDeferredStep(KeyEvent& event);
    // After the routing of a replayed key: the next held key is sent once the hook callback has
    // returned, or the hold ends.
    void continueReplay();
    // How long a deferred step may take before it is abandoned: the key it took goes out as
    // pressed and the held keys follow.
    void setDeferredStepTimeout(std::chrono::milliseconds timeout)
    {
        m_stepTimeoutMs.store(static_cast<int>(timeout.count()));
    }
    static constexpr std::chrono::milliseconds defaultDeferredStepTimeout{750};
    // Asked for every key-down before the routing lets keys pass during a running action: the
    // auto-replacement coordinator's retyping of keys typed during its paste or right after its
    // layout switch. True: swallow.
    virtual bool retypeKeyBehindReplacement(const KeyEvent& event);
    bool hasDeferredStep() const { return m_deferredStep.load(std::memory_order_acquire); }

    // Sentence-capitalisation state, for the input monitors and tests (input thread).
    bool sentenceEnded() const { return m_sentenceEnded; }

protected:
    TokenTracker& m_tokenTracker;
    std::shared_ptr<IInputSourceManager> m_inputSources;
    std::shared_ptr<ITextExtractor> m_textExtractor;
    std::shared_ptr<ITextInjector> m_textInjector;
    std::shared_ptr<IClipboard> m_clipboard;
    std::shared_ptr<HotkeyDefinitions> m_hotkeyDefinitions;
    std::shared_ptr<PromptHotkeyStorage> m_promptHotkeys;
    HotkeyManager* m_hotkeyManager;
    ExclusionService* m_exclusions;
    SoundPlayer* m_soundPlayer;
    std::shared_ptr<CachedSettings> m_cachedSettings;
    ReplacementLifecycle* m_lifecycle;
    DispatcherActions m_actions;

private:
    bool decideSentenceCapitalization(const KeyEvent& event, KeyboardLayout layout,
                                      const std::string& before,
                                      const std::weak_ptr<KeyEventDispatcher>& self);
    // The Backspace rule of sentence capitalisation; true: the Backspace is taken.
    bool decideBackspace(bool navBefore, const std::string& before,
                         const std::weak_ptr<KeyEventDispatcher>& self);
    // Sentence state the clipboard worker reports back; the input thread takes it over at the
    // next key (its own fields are never written from another thread).
    void applyPostedState();
    bool endsWithAbbreviation(char32_t c);
    bool processTypedCharacter(std::optional<char32_t> c, bool space, bool deletion,
                               const std::string& before, KeyboardLayout layout);
    void spellCheckBoundary(KeyboardLayout layout);
    void clearSpellCheckState();
    // The steps the selection-action combinations share around `start`.
    bool handleActionCombo(const KeyEvent& event, const HotkeyDef& hotkey,
                           const std::function<void()>& start);
    void clearSentenceState();
    void startTextPrompt(const PromptModel& prompt);
    std::shared_ptr<speech::SentencePunctuationCoordinator> punctuationCoordinator() const;
    void startTerminalPunctuationProbeAsync(bool mode, bool markRun,
                                            const std::weak_ptr<KeyEventDispatcher>& self);
    void dropPendingWords();
    bool feature(const std::atomic<bool> CachedSettings::*flag) const;
    // What a deferred step is told: `claim` must answer true before the step types anything
    // (false: the step was abandoned and must do nothing more).
    using StepClaim = std::function<bool()>;
    // Reads the focused field on the clipboard worker and continues the list or sends the
    // user's Enter itself; then the keys held meanwhile follow.
    void continueListDeferred(bool shift, bool ctrl, const StepClaim& claim);
    // Starts holding keys: `step` runs on the clipboard worker and ends with finishDeferredStep;
    // `abandon` (may be empty) runs on the input thread when the step timed out, before the
    // held keys are sent, and sends the key the step took as it was pressed.
    void runDeferredStep(std::function<void(const StepClaim&)> step,
                         std::function<void()> abandon);
    // Hands the step of that generation to the clipboard worker and arms its time-out (input
    // thread, after the hook callback).
    void startDeferredStep(std::function<void(const StepClaim&)> step, std::uint64_t generation);
    // Work the hook callback leaves to its thread for after it has returned (sending input,
    // handing a step to another thread); it runs in order, at the latest before the next key.
    void afterHookCallback(std::function<void()> work);
    // Sends the next held key, or ends the hold when none is left.
    void sendNextHeldKey();
    // Called by a step that typed: the held keys follow what it typed.
    void finishDeferredStep();

    // ---- keys held while a hotkey action works on the focused field
    // One hold: from its start until its end (or the deferred-step time-out) the keys typed are
    // held as behind a deferred step, then sent again in order behind what the action typed.
    struct FieldHold;
    // Input thread: keys typed from now on are held until the hold ends.
    std::shared_ptr<FieldHold> holdKeysDuringAction();
    // Clipboard worker, for a phase of an action that comes later (the delivery of a service's
    // answer): returns once keys typed from now on are held, or after about 100 ms; null when
    // nothing can be held (no hook, or the hook's thread does not answer).
    std::shared_ptr<FieldHold> holdKeysFromWorker();
    // Any thread, after the action has typed and ended: the held keys go out. Null and ended
    // holds are left alone.
    static void endFieldHold(const std::shared_ptr<FieldHold>& hold);
    // The completion record of an action that reports through callbacks, ending the action in
    // the lifecycle and then the hold; the services' answers are waited for with the keys let
    // through (only the capture of the selection and the delivery hold them).
    template <typename Callbacks, typename Result>
    Callbacks heldActionCallbacks(std::shared_ptr<FieldHold> hold);
    // Starts an action that reports through such a record: `run` gets the record on the
    // clipboard worker; keys typed from now on are held while the action touches the field.
    template <typename Callbacks, typename Result, typename Run>
    void startHeldAction(Run run);
    // The step's signal was seen (input thread): the held keys go out.
    void endDeferredStep();
    // Before the held keys go out: a Shift or Ctrl that was down when the hold began and let go
    // during it is pressed again first when keys were typed with it, so that they go out with it
    // (the program's keys, or the user's release, let it go meanwhile); its held release follows
    // them.
    void pressChordModifiersAgain();

    // ---- typing-assistant state (input thread)
    bool m_sentenceEnded = false;
    bool m_spaceAfterEnd = false;
    bool m_pendingBoundary = false;
    std::string m_recentText;
    std::optional<std::string> m_pendingWord;
    std::optional<std::string> m_preservedWord;
    bool m_afterNavigation = false;
    bool m_backspaceHandled = false;
    // The terminal-punctuation probes: the terminator (or comma) typed right after the caret was
    // moved, whose key-up starts a probe.
    std::uint16_t m_probeKey = 0;
    bool m_probeMode = true;
    bool m_probeAfterNavigation = false;
    std::uint16_t m_commaProbeKey = 0;
    bool m_commaProbeAfterNavigation = false;
    // A probe waiting for the release of Shift (0: none), and the source of its tokens.
    std::atomic<std::uint64_t> m_pendingProbe{0};
    std::atomic<std::uint64_t> m_probeCounter{1};
    bool m_shiftProbeMode = true;
    bool m_swallowBoundary = false;
    enum PostedState : unsigned { PostedSentenceEnd = 1, PostedAfterNavigation = 2 };
    std::atomic<unsigned> m_postedState{0};
    // Interruptions recorded by other threads, carried out by applyInterruptions.
    enum Interruption : unsigned {
        DiscardWords = 1,
        ResetSentence = 2,
        Interrupted = 4,
        InterruptedAfterPointer = 8,
    };
    std::atomic<unsigned> m_interruptions{0};

    // ---- the speech hotkey that started the current recording (input thread)
    struct SpeechHold
    {
        HotkeyDef hotkey;
        bool active = false;
        bool toggleMode = true;
        bool stopSent = false;
    };
    SpeechHold m_speechHold;
    std::shared_ptr<ISpeechHotkeyTarget> speechTarget() const;
    mutable std::mutex m_refsMutex;

    // ---- keys held behind a deferred step
    // What the step's threads share: the step (clipboard worker), its time-out (application
    // thread) and the input thread.
    struct StepShared
    {
        enum State : int { Idle, Running, Claimed, Abandoned };
        std::atomic<int> state{Idle};
        std::atomic<std::uint64_t> generation{0};
        // Set before the signal key is sent; the input thread also takes it at the next key,
        // should the signal not get through.
        std::atomic<bool> signalled{false};
        std::shared_ptr<ITextInjector> injector;
        void signal();
    };
    std::shared_ptr<StepShared> m_step;
    std::atomic<int> m_stepTimeoutMs{static_cast<int>(defaultDeferredStepTimeout.count())};
    // True from the start of a step until its held keys have all been sent again.
    std::atomic<bool> m_deferredStep{false};
    // Input thread only.
    bool m_stepActive = false;
    std::function<void()> m_abandonStep;
    std::deque<KeyEvent> m_heldEvents;
    std::optional<KeyEvent> m_replayInFlight;
    std::chrono::steady_clock::time_point m_replaySentAt;
    std::atomic<bool> m_ownListFlag{false};
    // Work left by the hook callback and not yet run, and whether its run is posted.
    std::vector<std::function<void()>> m_afterCallback;
    bool m_afterCallbackPosted = false;
    // Expires with the dispatcher: posted work finding it gone does nothing.
    std::shared_ptr<const bool> m_lifetime = std::make_shared<const bool>(true);
};

} // namespace tolvin
