/*
 * Decides what a key does beyond reaching the program: hotkey actions, sentence capitals,
 * punctuation mending, word replacement, spell checking and list continuation. The handlers run on
 * the input thread and answer true to swallow the key; slow work goes to the lifecycle's
 * asynchronous actions or, through runDeferredStep, to the clipboard worker. While such a step is
 * under way, keys queue in m_heldEvents; its signal ends it, and the queue is replayed key by key
 * through the same routing. Typing state belongs to the input thread, so other threads leave bits
 * in m_interruptions and m_postedState that are applied before a later key is judged.
 */
#include "typing/KeyEventDispatcher.h"

#include "core/CachedSettings.h"
#include "core/ClipboardWorker.h"
#include "core/ExclusionService.h"
#include "core/SoundPlayer.h"
#include "core/Utf8.h"
#include "cloud/PromptManager.h"
#include "cloud/PromptProcessor.h"
#include "cloud/TranslationManager.h"
#include "dictionary/AutoReplacementCoordinator.h"
#include "dictionary/StickyShift.h"
#include "dictionary/WordBoundary.h"
#include "input/HotkeyDefinitions.h"
#include "input/HotkeyManager.h"
#include "input/ISpeechHotkeyTarget.h"
#include "input/PromptHotkeyStorage.h"
#include "input/ReplacementLifecycle.h"
#include "input/TokenTracker.h"
#include "input/TypedChar.h"
#include "platform/IClipboard.h"
#include "platform/IInputSourceManager.h"
#include "platform/IKeyboardHook.h"
#include "platform/ITextExtractor.h"
#include "platform/ITextInjector.h"
#include "platform/VirtualKeys.h"
#include "spell/CodePoints.h"
#include "spell/SpellCheckCoordinator.h"
#include "typing/AddWordAction.h"
#include "typing/CaseSwitchProcessor.h"
#include "typing/LayoutSwitchAction.h"
#include "typing/ListContinuation.h"
#include "typing/SentencePunctuationCoordinator.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

namespace tolvin {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

bool isNavigationKey(std::uint16_t vk)
{
    // Virtual keys 33 to 40 are Page Up, Page Down, End, Home and the four arrows. Delete is
    // outside this range, and callers that care about it test it separately.
    return vk >= 33 && vk <= 40;
}

bool isLatinOrCyrillicLetter(char32_t c)
{
    // The Russian letters А to я fill 0x410 to 0x44F without a gap, but Ё (0x401) and ё (0x451)
    // lie outside that run and need their own tests.
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0x410 && c <= 0x44F) ||
           c == 0x401 || c == 0x451;
}

bool isOpeningQuoteOrBracket(char32_t c)
{
    // The last three are the opening marks «, “ and „. They may stand between the end of a
    // sentence and its first letter, so they must not use up a pending capital.
    return c == U'"' || c == U'\'' || c == U'(' || c == U'[' || c == U'{' || c == 0xAB ||
           c == 0x201C || c == 0x201E;
}

bool isTerminator(char32_t c)
{
    return c == U'.' || c == U'!' || c == U'?' || c == 0x2026;
}

bool isWhitespace(char32_t c)
{
    return c == U'\t' || c == U'\n' || c == U'\r' || c == U' ';
}

char32_t toUpperLatinCyrillic(char32_t c)
{
    // In both alphabets a small letter lies 0x20 above its capital: а is 0x430 and А is 0x410. The
    // pair ё and Ё is 0x50 apart and is mapped by hand; other characters come back unchanged,
    // which callers use to see that there is no capital.
    if ((c >= U'a' && c <= U'z') || (c >= 0x430 && c <= 0x44F))
        return c - 0x20;
    return c == 0x451 ? 0x401 : c;
}

char32_t toLowerLatinCyrillic(char32_t c)
{
    if ((c >= U'A' && c <= U'Z') || (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    return c == 0x401 ? 0x451 : c;
}

std::string utf8FromCodePoint(char32_t c)
{
    return utf32ToUtf8(std::u32string_view(&c, 1));
}

// Compared byte by byte with a lower-cased UTF-8 tail, so entries must be lower case. They must
// also fit in the four characters that endsWithAbbreviation keeps when it shortens the tail; a
// five-character entry could lose its beginning and stop matching.
const std::string_view abbreviations[] = {"т.к.", "т.е.", "т.д.", "см.", "т.н.", "т.п."};

// The hotkey bit of a folded modifier key (16 Shift, 17 Ctrl, 18 Alt, 91 Win); 0 for others.
std::uint32_t modifierBitOf(std::uint16_t folded)
{
    switch (folded) {
    case 16: return HotkeyDef::Shift;
    case 17: return HotkeyDef::Ctrl;
    case 18: return HotkeyDef::Alt;
    case 91: return HotkeyDef::Win;
    default: return 0;
    }
}

// The first prompt-hotkey entry that `matches` and whose prompt still exists, with the prompt; an
// entry whose prompt was deleted meanwhile is skipped and a later one may still match.
std::optional<std::pair<PromptHotkeyStorage::Entry, PromptModel>>
findPrompt(const PromptHotkeyStorage* storage, const PromptManager* manager,
           const std::function<bool(const HotkeyDef&)>& matches)
{
    // The predicate lets key events and bare modifier taps share one search. The result holds its
    // own copy of the entry and of the prompt, so it does not depend on the storage after the
    // return.
    if (!storage || storage->isEmpty() || !manager)
        return std::nullopt;
    const PromptHotkeyStorage::Snapshot entries = storage->snapshot();
    if (!entries)
        return std::nullopt;
    for (const PromptHotkeyStorage::Entry& entry : *entries) {
        if (!matches(entry.hotkey))
            continue;
        if (std::optional<PromptModel> prompt = manager->findById(entry.promptId))
            return std::make_pair(entry, std::move(*prompt));
    }
    return std::nullopt;
}

} // namespace

KeyEventDispatcher::KeyEventDispatcher(
    TokenTracker& tokenTracker, std::shared_ptr<IInputSourceManager> inputSources,
    std::shared_ptr<ITextExtractor> textExtractor, std::shared_ptr<ITextInjector> textInjector,
    std::shared_ptr<IClipboard> clipboard, std::shared_ptr<HotkeyDefinitions> hotkeyDefinitions,
    std::shared_ptr<PromptHotkeyStorage> promptHotkeys, HotkeyManager* hotkeyManager,
    ExclusionService* exclusions, SoundPlayer* soundPlayer,
    std::shared_ptr<CachedSettings> cachedSettings, ReplacementLifecycle* lifecycle,
    DispatcherActions actions)
    : m_tokenTracker(tokenTracker), m_inputSources(std::move(inputSources)),
      m_textExtractor(std::move(textExtractor)), m_textInjector(std::move(textInjector)),
      m_clipboard(std::move(clipboard)), m_hotkeyDefinitions(std::move(hotkeyDefinitions)),
      m_promptHotkeys(std::move(promptHotkeys)), m_hotkeyManager(hotkeyManager),
      m_exclusions(exclusions), m_soundPlayer(soundPlayer),
      m_cachedSettings(std::move(cachedSettings)), m_lifecycle(lifecycle),
      m_actions(std::move(actions))
{
    // Without a flag from the caller the dispatcher's own is used, so that continueListDeferred
    // can dereference the pointer unchecked.
    if (!m_actions.listContinuation)
        m_actions.listContinuation = &m_ownListFlag;
    // Shared rather than a plain member because time-out timers and worker tasks keep it and may
    // outlast the dispatcher. It has its own injector reference, so the signal can be sent without
    // going through this object.
    m_step = std::make_shared<StepShared>();
    m_step->injector = m_textInjector;
}

KeyEventDispatcher::~KeyEventDispatcher() = default;

bool KeyEventDispatcher::feature(const std::atomic<bool> CachedSettings::*flag) const
{
    // Reads one switch chosen by a pointer to member. Without cached settings a feature counts as
    // switched off.
    return m_cachedSettings && (m_cachedSettings.get()->*flag).load(relaxed);
}

void KeyEventDispatcher::clearSpellCheckState()
{
    if (SpellCheckCoordinator* spell = m_actions.spellCheck.get()) {
        spell->clearPendingCorrections();
        spell->reset();
        spell->clearNavigationFlag();
        spell->clearJustCorrectedFlag();
    }
}

std::shared_ptr<ISpeechHotkeyTarget> KeyEventDispatcher::speechTarget() const
{
    // releasePendingRefs may reset the member under the same lock. The copy returned here keeps
    // the target alive for the rest of the handler that asked.
    std::lock_guard<std::mutex> lock(m_refsMutex);
    return m_actions.speechCoordinator;
}

// Sends at most one stop for a hold. With Ctrl+Space, letting go of Ctrl sends it and sets
// stopSent; the later release of Space then finds the flag and merely ends the hold.
void KeyEventDispatcher::stopSpeechRecording()
{
    const std::shared_ptr<ISpeechHotkeyTarget> speech = speechTarget();
    if (m_speechHold.stopSent || !speech)
        return;
    m_speechHold.stopSent = true;
    speech->stopRecording();
}

void KeyEventDispatcher::startTextPrompt(const PromptModel& prompt)
{
    if (!m_actions.promptProcessor)
        return;
    startHeldAction<PromptProcessingCallbacks, PromptProcessingResult>(
        [processor = m_actions.promptProcessor, prompt](PromptProcessingCallbacks callbacks) {
            processor->processPrompt(prompt, std::move(callbacks));
        });
}

// A press starts or switches the prompt's action and the matching release ends a held recording.
// Once an entry is found and hotkeys are not blocked, the key is swallowed even if nothing can be
// started, so the focused program does not receive part of the combination.
bool KeyEventDispatcher::handlePromptHotkey(const KeyEvent& event)
{
    const auto found =
        findPrompt(m_promptHotkeys.get(), m_actions.promptManager,
                   [&event](const HotkeyDef& hotkey) { return hotkey.matches(event); });
    if (!found)
        return false;
    const auto& [entry, prompt] = *found;
    if (m_exclusions && m_exclusions->blocksHotkeys())
        return false;
    const bool speechEntry = entry.kind == PromptHotkeyStorage::Entry::Kind::Speech;
    const std::shared_ptr<ISpeechHotkeyTarget> speech = speechTarget();
    if (!event.keyDown) {
        if (speechEntry) {
            // In hold mode the release ends the recording, unless a stop already went out for this
            // hold. In toggle mode it leaves the recording running. Either way the hold record is
            // emptied afterwards, so the next press begins afresh.
            if (m_speechHold.active && !m_speechHold.toggleMode && !m_speechHold.stopSent &&
                speech) {
                m_speechHold.stopSent = true;
                speech->stopRecording();
            }
            m_speechHold = {};
        }
        return true;
    }
    if (speechEntry && !feature(&CachedSettings::speechRecognitionEnabled))
        return true;
    clearSpellCheckState();
    if (!speechEntry) {
        if (!m_lifecycle->isHotkeyInProgress())
            startTextPrompt(prompt);
        return true;
    }
    if (!speech)
        return true;
    const bool toggle = feature(&CachedSettings::speechHotkeyToggleMode);
    // Without toggle mode a press during recording or processing changes nothing, so auto-repeat
    // of the held key cannot cut the recording short; the release does that.
    switch (speech->phase()) {
    case ISpeechHotkeyTarget::Phase::Recording:
        if (toggle)
            speech->stopRecording();
        break;
    case ISpeechHotkeyTarget::Phase::Processing:
        if (toggle)
            speech->cancel();
        break;
    default:
        // The values are the hotkey, active, toggle mode and stop sent. The toggle setting is
        // copied into the hold, so changing the setting while the key is down does not alter how
        // its release is treated.
        m_speechHold = {entry.hotkey, true, toggle, false};
        m_tokenTracker.requestReset("speech_prompt_hotkey");
        dropPendingWords();
        speech->startRecordingForPrompt(prompt, m_actions.promptProcessor);
    }
    return true;
}

// A tap has no key to hold down, so it works as a toggle whatever the setting says: the first tap
// starts recording, a tap while recording stops it, and a tap while processing cancels. The answer
// is true once a prompt is found, even when no speech target is present.
bool KeyEventDispatcher::startPromptForTap(std::uint16_t foldedModifierKey)
{
    const auto found = findPrompt(m_promptHotkeys.get(), m_actions.promptManager,
                                  [foldedModifierKey](const HotkeyDef& hotkey) {
                                      return hotkey.matchesModifierTap(foldedModifierKey);
                                  });
    if (!found)
        return false;
    const auto& [entry, prompt] = *found;
    if (entry.kind == PromptHotkeyStorage::Entry::Kind::Text) {
        startTextPrompt(prompt);
        return true;
    }
    if (const std::shared_ptr<ISpeechHotkeyTarget> speech = speechTarget()) {
        switch (speech->phase()) {
        case ISpeechHotkeyTarget::Phase::Recording: speech->stopRecording(); break;
        case ISpeechHotkeyTarget::Phase::Processing: speech->cancel(); break;
        default: speech->startRecordingForPrompt(prompt, m_actions.promptProcessor);
        }
    }
    return true;
}

// Works in three parts: Escape during a running recognition, then keys that belong to a hotkey
// already held, then a new press. The held hotkey is the one stored at the press, not the
// parameter, so a hotkey redefined meanwhile still ends with the key that began it.
bool KeyEventDispatcher::handleSpeechHotkey(const KeyEvent& event, const HotkeyDef& hotkey)
{
    const std::shared_ptr<ISpeechHotkeyTarget> speech = speechTarget();
    const ISpeechHotkeyTarget::Phase phase =
        speech ? speech->phase() : ISpeechHotkeyTarget::Phase::Idle;
    // Virtual key 27 is Escape. Its press cancels, and the key is swallowed in both directions
    // while the phase lasts, so it does not also close something in the focused program.
    if (speech && event.virtualKey == 27 &&
        (phase == ISpeechHotkeyTarget::Phase::Recording ||
         phase == ISpeechHotkeyTarget::Phase::Processing)) {
        if (event.keyDown)
            speech->cancel();
        return true;
    }
    const bool toggle = feature(&CachedSettings::speechHotkeyToggleMode);
    const std::uint16_t folded = HotkeyManager::foldModifierKey(event.virtualKey);

    if (m_speechHold.active) {
        const HotkeyDef& held = m_speechHold.hotkey;
        const bool combination = held.valid && !held.modifierOnly;
        const bool mainReleased =
            combination && !event.keyDown && event.virtualKey == held.virtualKey;
        const bool tapReleased =
            held.valid && held.modifierOnly && !event.keyDown && held.matchesModifierTap(folded);
        // Either part of a combination may be let go first. For Ctrl+Space, releasing Ctrl while
        // Space is down already counts as the end of the recording, because the modifier's bit is
        // among the hotkey's modifiers.
        const bool modifierReleased = combination && !event.keyDown && modifierBitOf(folded) != 0 &&
                                      (held.modifiers & modifierBitOf(folded)) != 0;
        if (!m_speechHold.toggleMode) {
            if (mainReleased || tapReleased) {
                stopSpeechRecording();
                m_speechHold = {};
                return true;
            }
            // The hold stays active here on purpose: the main key is still down, and its repeats
            // and release must still be recognised and swallowed. The modifier's own release is
            // not swallowed, so the program does not go on seeing it as pressed.
            if (modifierReleased) {
                stopSpeechRecording();
                return false;
            }
        } else if (mainReleased || tapReleased) {
            m_speechHold = {};
            return true;
        }
        // Auto-repeat of the held key. Falling through would treat it as a new press, which in
        // toggle mode would stop the recording just started.
        if (event.keyDown &&
            (combination ? event.virtualKey == held.virtualKey : held.matchesModifierTap(folded)))
            return true;
    }

    if (!speech || !hotkey.valid || !event.keyDown ||
        !feature(&CachedSettings::speechRecognitionEnabled))
        return false;
    const bool matches =
        hotkey.modifierOnly ? hotkey.matchesModifierTap(folded) : hotkey.matches(event);
    if (!matches)
        return false;
    m_speechHold = {hotkey, true, toggle, false};
    clearSpellCheckState();
    m_tokenTracker.requestReset("speech_hotkey");
    dropPendingWords();
    // The phase was read on entry, before the resets above. Outside toggle mode a new press asks
    // for a recording whatever the phase is.
    if (toggle && phase == ISpeechHotkeyTarget::Phase::Recording)
        speech->stopRecording();
    else if (toggle && phase == ISpeechHotkeyTarget::Phase::Processing)
        speech->cancel();
    else
        speech->startRecording();
    return true;
}

bool KeyEventDispatcher::handleSentencePunctuationHotkey(const KeyEvent& event,
                                                         const HotkeyDef& hotkey)
{
    std::shared_ptr<speech::SentencePunctuationCoordinator> coordinator;
    {
        std::lock_guard<std::mutex> lock(m_refsMutex);
        coordinator = m_actions.sentencePunctuation;
    }
    // Three different answers follow from a match: with the feature off or no coordinator the key
    // passes on, while a release or a press during another action is swallowed without effect.
    if (!coordinator || !hotkey.matches(event) ||
        !feature(&CachedSettings::sentencePunctuationEnabled))
        return false;
    if (!event.keyDown || m_lifecycle->isHotkeyInProgress())
        return true;
    clearSpellCheckState();
    m_tokenTracker.requestReset("sentence_punctuation_hotkey");
    dropPendingWords();
    ReplacementLifecycle* lifecycle = m_lifecycle;
    // Keys typed while the text after the caret is read and mended wait behind it.
    runDeferredStep(
        [this, coordinator, lifecycle](const StepClaim& claim) {
            IKeyboardHook* hook = lifecycle->keyboardHook.load(relaxed);
            if (hook) {
                // The hotkey's modifiers must not act on the keys the probe sends.
                hook->releaseHeldModifiers();
                hook->waitForModifiersReleased();
            }
            // A changed text now ends a sentence before the caret: the next letter after a
            // space is a capital.
            bool claimed = false;
            // This runs on the clipboard worker, so the sentence end is posted as a bit for
            // applyPostedState instead of being written to m_sentenceEnded, which belongs to the
            // input thread.
            if (coordinator->runProbe(1, [&] { return claimed = claim(); }))
                m_postedState.fetch_or(PostedSentenceEnd);
            if (hook)
                hook->restoreHeldModifiers();
            // A claim can succeed once per step. The probe may have taken it, which the variable
            // remembers; otherwise it is taken here. If neither succeeds, the time-out won and has
            // sent the signal itself, so a second one must not follow.
            if (claimed || claim())
                finishDeferredStep();
        },
        {});
    return true;
}

bool KeyEventDispatcher::handleAddWordHotkey(const KeyEvent& event, const HotkeyDef& hotkey)
{
    // Capturing the event by reference is sound because handleActionCombo calls the function
    // before it returns.
    return m_actions.addWordAction && handleActionCombo(event, hotkey, [this, &event] {
               startAddWord(event.alt || event.altRaw);
           });
}

bool KeyEventDispatcher::startAddWord(bool altHeld)
{
    if (!m_actions.addWordAction)
        return false;
    ReplacementLifecycle* lifecycle = m_lifecycle;
    // Empty unless the hotkey came with Alt down; the task then has nothing to let go before the
    // selection is copied. The hold in the capture list below is created at once, on this thread,
    // so keys wait from now on and not from when the task begins.
    std::function<void()> releaseAlt = altHeld ? m_actions.releaseAltWithoutMenu : nullptr;
    // Keys typed while the selection is copied wait for the copy.
    m_lifecycle->executeHotkeyAsync([action = m_actions.addWordAction, lifecycle, releaseAlt,
                                     hold = holdKeysDuringAction()] {
        if (releaseAlt)
            releaseAlt();
        action->performHotkeyAsync({}, [lifecycle, hold] {
            lifecycle->finishHotkeyAction();
            endFieldHold(hold);
        });
    });
    return true;
}

// The common gate for hotkeys that start one action. It answers false when the key is not the
// hotkey or hotkeys are blocked, and the program then receives it; it answers true for a press, a
// release or a repeated press it recognises, but calls start just for a press with no action
// running.
bool KeyEventDispatcher::handleActionCombo(const KeyEvent& event, const HotkeyDef& hotkey,
                                           const std::function<void()>& start)
{
    if (!hotkey.matches(event) || (m_exclusions && m_exclusions->blocksHotkeys()))
        return false;
    // The release of a handled combination, and a second press while an action runs, never
    // reach the focused program and start nothing.
    if (!event.keyDown || m_lifecycle->isHotkeyInProgress())
        return true;
    clearSpellCheckState();
    start();
    return true;
}

bool KeyEventDispatcher::handleCaseSwitchHotkey(const KeyEvent& event, const HotkeyDef& hotkey)
{
    return m_actions.caseSwitchProcessor &&
           handleActionCombo(event, hotkey, [this] { startCaseSwitch(); });
}

// Answers whether an action was handed over, not whether the text changed; the outcome arrives
// later through the callbacks.
bool KeyEventDispatcher::startCaseSwitch()
{
    if (!m_actions.caseSwitchProcessor)
        return false;
    // Keys typed while the selection is copied and replaced wait for the paste.
    startHeldAction<CaseSwitchCallbacks, CaseSwitchResult>(
        [processor = m_actions.caseSwitchProcessor](CaseSwitchCallbacks callbacks) {
            processor->performCaseSwitch(std::move(callbacks));
        });
    return true;
}

bool KeyEventDispatcher::handleTranslationHotkey(const KeyEvent& event, const HotkeyDef& hotkey)
{
    // The switch comes from the settings snapshot: the hook never reads the settings store.
    return m_actions.translationManager && feature(&CachedSettings::translationEnabled) &&
           handleActionCombo(event, hotkey, [this] { startTranslation(); });
}

bool KeyEventDispatcher::startTranslation()
{
    if (!m_actions.translationManager)
        return false;
    // Keys are held while the selection is copied and while the translation is pasted, not
    // while the service answers.
    startHeldAction<TranslationCallbacks, TranslationManagerResult>(
        [manager = m_actions.translationManager](TranslationCallbacks callbacks) {
            manager->performTranslation(std::move(callbacks));
        });
    return true;
}

// Has more refusals than the other combinations: the program may be excluded as a whole, and
// without a word being typed there must be an action for the selection. In those cases the
// combination reaches the program.
bool KeyEventDispatcher::handleLayoutSwitchCombo(const KeyEvent& event, const HotkeyDef& hotkey)
{
    if (!hotkey.matches(event))
        return false;
    if (m_exclusions && (m_exclusions->blocksHotkeys() || m_exclusions->isActiveProgramExcluded()))
        return false;
    if (!event.keyDown || m_lifecycle->isHotkeyInProgress())
        return true;
    // The action may end while the key is still down, and then the test above no longer catches
    // auto-repeat. The key remembered here does, until the router sees its release and clears it.
    if (m_lifecycle->heldComboKey.load(relaxed) == event.virtualKey)
        return true;
    if (!m_textInjector || !m_inputSources ||
        (m_tokenTracker.isEmpty() && !m_actions.layoutSwitchAction))
        return false;
    // Stored before the start, so that repeats arriving while the action runs are recognised by
    // the router as well.
    m_lifecycle->heldComboKey.store(event.virtualKey, relaxed);
    clearSpellCheckState();
    startLayoutSwitch();
    return true;
}

// Takes one of three ways, chosen by the tracked word: none means the selection is converted, a
// word that reads the same in both layouts means a plain switch, and otherwise the word is
// converted through the tracker. Each way must end in finishHotkeyAction, or later hotkeys would
// keep finding an action in progress.
bool KeyEventDispatcher::startLayoutSwitch()
{
    if (!m_textInjector || !m_inputSources ||
        (m_tokenTracker.isEmpty() && !m_actions.layoutSwitchAction))
        return false;
    ReplacementLifecycle* lifecycle = m_lifecycle;
    SoundPlayer* sound = m_soundPlayer;
    if (m_tokenTracker.isEmpty()) {
        // No word is being typed: the selection is converted, or the layout toggled.
        HotkeyManager* hotkeyManager = m_hotkeyManager;
        // While this suppression lasts, the router lets keys pass without offering them to the
        // handlers. The completion callback therefore clears it whether or not the conversion
        // succeeded.
        if (hotkeyManager)
            hotkeyManager->suppressNextTap();
        // Keys typed while the selection is copied and replaced wait for the paste.
        m_lifecycle->executeHotkeyAsync([action = m_actions.layoutSwitchAction, lifecycle, sound,
                                         hotkeyManager, hold = holdKeysDuringAction()] {
            action->performSelectionConversion(
                [](int delayMs, std::function<void()> task) {
                    // The application object is the timer's context, so the delayed task runs on
                    // the application's thread and not on the one that asked for the delay.
                    QTimer::singleShot(delayMs, QCoreApplication::instance(), std::move(task));
                },
                [lifecycle, sound, hotkeyManager, hold](bool ok) {
                    if (hotkeyManager)
                        hotkeyManager->clearTapSuppression();
                    lifecycle->finishHotkeyAction();
                    endFieldHold(hold);
                    if (ok && sound)
                        sound->play(SoundPlayer::Swap);
                });
        });
        return true;
    }
    TokenTracker* tracker = &m_tokenTracker;
    const std::vector<TypedChar> chars = m_tokenTracker.snapshotChars();
    // The comparison is between the text as typed and its conversion: "123" gives "123", and
    // erasing and retyping it would achieve nothing. No keys are held on this way, since no text
    // is copied or typed.
    if (typedCharsToUtf8(chars) == LayoutMaps().convertToOtherLayout(chars)) {
        // Nothing would change (digits, say): only the layout is switched.
        m_lifecycle->executeHotkeyAsync([sources = m_inputSources, lifecycle] {
            if (sources->isRussianLayoutActive())
                sources->switchToEnglish();
            else
                sources->switchToRussian();
            lifecycle->finishHotkeyAction();
        });
        return true;
    }
    // Keys typed while the word is erased and typed again wait for it.
    m_lifecycle->executeHotkeyAsync([tracker, injector = m_textInjector, sources = m_inputSources,
                                     lifecycle, sound, hold = holdKeysDuringAction()] {
        // The task has a plain pointer to the tracker, which must therefore outlive it; the
        // injector and the input sources are kept alive by the capture.
        tracker->convertLastTokenToOtherLayout(*injector, *sources,
                                               [lifecycle, sound, hold](bool ok) {
                                                   lifecycle->finishHotkeyAction();
                                                   endFieldHold(hold);
                                                   if (ok && sound)
                                                       sound->play(SoundPlayer::WordChanged);
                                               });
    });
    return true;
}

bool KeyEventDispatcher::handleListContinuation(const KeyEvent& event)
{
    // Plain Enter, Shift+Enter and Ctrl+Enter are taken; Ctrl+Shift+Enter and Enter with Alt or
    // Win pass. At most one modifier is left after this test, so the single choice between Ctrl
    // and Shift further down loses nothing.
    if (!event.keyDown || event.virtualKey != vkReturn || event.alt || event.win ||
        (event.ctrl && event.shift))
        return false;
    if ((m_exclusions && m_exclusions->blocksListContinuation()) ||
        !feature(&CachedSettings::listContinuationEnabled))
        return false;
    if (!m_textExtractor || !m_textInjector || !m_clipboard)
        return false;
    // Reading the field may take long: the Enter is taken now and the field read on the
    // clipboard worker, which sends the Enter itself; keys typed meanwhile wait behind it.
    m_tokenTracker.requestReset("listContinuation");
    // The swallowed Enter does not reach processTypingKey, where Enter normally ends the sentence
    // state, so that cleaning up is done here.
    dropPendingWords();
    clearSentenceState();
    clearSpellCheckState();
    const bool shift = event.shift;
    const bool ctrl = event.ctrl;
    const int modifiers = ctrl ? injectCtrl : shift ? injectShift : 0;
    // The first function is the step, the second what happens if it times out before claiming: the
    // Enter is then sent with the modifier it was pressed with, ahead of the held keys.
    runDeferredStep(
        [this, shift, ctrl](const StepClaim& claim) { continueListDeferred(shift, ctrl, claim); },
        [injector = m_textInjector, modifiers] {
            injector->pressKeyWithModifiers(InjectedKey::Enter, modifiers);
        });
    return true;
}

void KeyEventDispatcher::StepShared::signal()
{
    // The flag is set before the injected event, and the input thread looks at the flag and not
    // merely at the event. If the event gets lost, the next key that is checked for holding still
    // ends the step. The release store pairs with the exchange in holdKeyBehindDeferredStep.
    signalled.store(true, std::memory_order_release);
    if (injector)
        injector->sendStepSignal();
}

// Begins holding keys and schedules the step; must be called on the input thread. A step goes from
// Running to Claimed when it may change text, or to Abandoned when the time-out comes first, and
// back to Idle once its signal is seen.
void KeyEventDispatcher::runDeferredStep(std::function<void(const StepClaim&)> step,
                                         std::function<void()> abandon)
{
    m_stepActive = true;
    m_abandonStep = std::move(abandon);
    // The number tells steps apart. If a timer was started for step 4 and step 5 is now running,
    // the timer finds 5, sees that it is out of date and does nothing.
    const std::uint64_t generation = m_step->generation.fetch_add(1) + 1;
    m_step->state.store(StepShared::Running);
    // This flag outlasts m_stepActive: the step may be over while held keys are still being
    // replayed, and newly typed keys must queue behind those. It is cleared when the queue has run
    // empty or been dropped.
    m_deferredStep.store(true, std::memory_order_release);
    // The keys are held from here; the step, its time-out and the hand-offs to other threads
    // start once the hook callback has returned, which is what the system waits for. A step
    // another one has replaced meanwhile never starts.
    afterHookCallback([this, step = std::move(step), generation]() mutable {
        if (m_step->generation.load() == generation)
            startDeferredStep(std::move(step), generation);
    });
}

void KeyEventDispatcher::afterHookCallback(std::function<void()> work)
{
    // Tasks run in the order they were added, and one posted call serves whatever has gathered by
    // then. Callers rely on this order, for example to send an abandoned Enter before the first
    // held key.
    m_afterCallback.push_back(std::move(work));
    if (m_afterCallbackPosted)
        return;
    // The thread's own event loop runs the work as soon as the callback has returned: posting
    // to it wakes no other thread. A thread without an event loop does it at once.
    if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance()) {
        m_afterCallbackPosted = true;
        // The weak reference expires with the dispatcher, so a call still waiting in the loop's
        // queue at that time does nothing instead of using a destroyed object.
        QMetaObject::invokeMethod(
            loop,
            [this, alive = std::weak_ptr<const bool>(m_lifetime)] {
                if (alive.lock())
                    runAfterHookCallback();
            },
            Qt::QueuedConnection);
        return;
    }
    runAfterHookCallback();
}

void KeyEventDispatcher::runAfterHookCallback()
{
    // A task may itself call afterHookCallback. The flag is cleared first so that such work is
    // posted anew, and the list is swapped out so that adding to it does not disturb the loop
    // below. A posted call that finds its work already done meets an empty list.
    m_afterCallbackPosted = false;
    std::vector<std::function<void()>> work;
    work.swap(m_afterCallback);
    for (const std::function<void()>& task : work) {
        // A failing task ends itself only: the next ones, and the event loop, go on.
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[KeyEventDispatcher] event=afterCallbackFailed error=\"%s\"\n",
                         e.what());
        } catch (...) {
            std::fprintf(stderr, "[KeyEventDispatcher] event=afterCallbackFailed\n");
        }
    }
}

// Starts the time-out and hands the step to the clipboard worker. The time-out does not interrupt
// the step; it just makes its claim fail, so a step must claim before it changes text and must
// stop if the claim is refused.
void KeyEventDispatcher::startDeferredStep(std::function<void(const StepClaim&)> step,
                                           std::uint64_t generation)
{
    const std::shared_ptr<StepShared> shared = m_step;
    // Both the claim and the time-out try to replace Running with their own state, and the
    // exchange lets one of them win. The expected value is a fresh local in each call because a
    // failed exchange overwrites it.
    StepClaim claim = [shared, generation] {
        int running = StepShared::Running;
        return shared->generation.load() == generation &&
               shared->state.compare_exchange_strong(running, StepShared::Claimed);
    };
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // The time-out runs on the application's thread, so that a stuck clipboard worker
        // cannot keep the keys held.
        const int timeoutMs = m_stepTimeoutMs.load();
        QMetaObject::invokeMethod(
            app,
            [app, shared, generation, timeoutMs] {
                QTimer::singleShot(timeoutMs, app, [shared, generation, timeoutMs] {
                    int running = StepShared::Running;
                    if (shared->generation.load() != generation ||
                        !shared->state.compare_exchange_strong(running, StepShared::Abandoned))
                        return;
                    std::fprintf(stderr,
                                 "[KeyEventDispatcher] event=deferredStepTimeout timeoutMs=%d "
                                 "action=sendHeldKeys\n",
                                 timeoutMs);
                    // Sent after the state has become Abandoned, so that endDeferredStep sees how
                    // the step ended and sends the key it had taken.
                    shared->signal();
                });
            },
            Qt::QueuedConnection);
    }
    app::runOnClipboardWorker(
        [step = std::move(step), claim = std::move(claim)] { step(claim); });
}

void KeyEventDispatcher::continueListDeferred(bool shift, bool ctrl, const StepClaim& claim)
{
    // The slow reading comes before the claim, which leaves the time-out free to win while the
    // field does not answer. After a successful claim the time-out no longer acts, and this
    // function must get to finishDeferredStep.
    std::optional<FocusedFieldText> field = m_textExtractor->focusedFieldText();
    // Abandoned meanwhile: the Enter went out as pressed, followed by the held keys.
    if (!claim())
        return;
    std::optional<ListContinuationPlan> plan;
    if (field)
        plan = planListContinuation(field->text, field->caret);
    if (plan) {
        plan->execute(shift, *m_textInjector, *m_clipboard, *m_lifecycle,
                      *m_actions.listContinuation, ctrl);
    } else {
        // No list item: the user's Enter as it was pressed.
        m_lifecycle->setBusy(true);
        if (ctrl)
            m_textInjector->pressKeyWithModifiers(InjectedKey::Enter, injectCtrl);
        else if (shift)
            m_textInjector->pressKeyWithModifiers(InjectedKey::Enter, injectShift);
        else
            m_textInjector->pressKey(InjectedKey::Enter);
        m_lifecycle->setBusy(false);
    }
    finishDeferredStep();
}

void KeyEventDispatcher::finishDeferredStep()
{
    // The marker of a continued item is typed on the application's thread after a zero-delay
    // timer; the signal follows it there, so the held keys land after the marker.
    QObject* app = QCoreApplication::instance();
    if (app)
        QTimer::singleShot(0, app, [shared = m_step] { shared->signal(); });
    else
        m_step->signal();
}

// Runs on the input thread when the signal is noticed. The taken key is queued before
// continueReplay queues the first held key, and afterHookCallback preserves that order. A further
// signal finds no active step and changes nothing.
void KeyEventDispatcher::endDeferredStep()
{
    if (!m_stepActive)
        return;
    m_stepActive = false;
    const int state = m_step->state.exchange(StepShared::Idle);
    std::function<void()> abandon = std::move(m_abandonStep);
    // A moved-from function object may still hold something, so it is emptied explicitly.
    m_abandonStep = nullptr;
    // The key the step took goes out as pressed before the held keys, after the callback.
    if (state == StepShared::Abandoned && abandon)
        afterHookCallback(std::move(abandon));
    pressChordModifiersAgain();
    continueReplay();
}

// Mends a chord cut in two by the start of the hold, for example Shift down passed earlier while A
// down, A up and Shift up were held. Replayed alone, that A could miss its Shift if the step let
// it go; the queue becomes Shift down, A down, A up, Shift up. Nothing is added when the
// modifier's first held event is a press, or a release with no ordinary key before it.
void KeyEventDispatcher::pressChordModifiersAgain()
{
    // Left and right Shift and Ctrl, as the hook reports them.
    for (const std::uint16_t modifier : {std::uint16_t{0xA0}, std::uint16_t{0xA1},
                                         std::uint16_t{0xA2}, std::uint16_t{0xA3}}) {
        bool keyTypedWithIt = false;
        for (const KeyEvent& held : m_heldEvents) {
            if (held.virtualKey == modifier) {
                if (!held.keyDown && keyTypedWithIt) {
                    KeyEvent down = held;
                    down.keyDown = true;
                    // The first two codes are Shift and the others Ctrl. The event is a copy of a
                    // release, whose flags may already show the modifier as up, so the flag is set
                    // to suit a press.
                    if (modifier <= 0xA1)
                        down.shift = down.shiftRaw = true;
                    else
                        down.ctrl = down.ctrlRaw = true;
                    // The push may invalidate the iterators of the surrounding loop, so the loop
                    // must be left right after it.
                    m_heldEvents.push_front(down);
                }
                break;
            }
            keyTypedWithIt = keyTypedWithIt ||
                             (held.keyDown && !TokenTracker::isModifierKey(held.virtualKey));
        }
    }
}

// Keys are held behind a deferred step whose work is the action itself: the step only takes
// its claim to the clipboard worker, and the action's end (in whichever order the two come)
// claims the hold and sends the signal behind what the action typed.
struct KeyEventDispatcher::FieldHold
{
    std::shared_ptr<StepShared> step;
    std::mutex mutex;
    // Empty until the step has reached the worker. Together with the flag below it records which
    // of the two came first, and the mutex guards both.
    StepClaim claim;
    bool ended = false;

    void claimed(const StepClaim& stepClaim)
    {
        // Worker first: the claim is stored, and endFieldHold uses it later. Action first: ended
        // is already set, so nobody will come for the claim, and it is used here. The lock is let
        // go before input is sent.
        std::unique_lock<std::mutex> lock(mutex);
        if (!ended) {
            claim = stepClaim;
            return;
        }
        lock.unlock();
        if (stepClaim())
            step->signal();
    }
};

// Must run on the input thread, since it reads and changes the step state without a lock. A null
// result means that this action owns no hold, and endFieldHold accepts it.
std::shared_ptr<KeyEventDispatcher::FieldHold> KeyEventDispatcher::holdKeysDuringAction()
{
    // A step under way already holds every key (and owns the time-out).
    if (m_stepActive)
        return nullptr;
    auto hold = std::make_shared<FieldHold>();
    hold->step = m_step;
    // Nothing is abandoned at the time-out: the action goes on, and the keys go out.
    runDeferredStep([hold](const StepClaim& claim) { hold->claimed(claim); }, {});
    return hold;
}

// The counterpart for other threads: it blocks the caller until the hook's thread has begun the
// hold or the wait has run out. The action goes on in both cases; a null result means just that
// keys are not held for it.
std::shared_ptr<KeyEventDispatcher::FieldHold> KeyEventDispatcher::holdKeysFromWorker()
{
    IKeyboardHook* hook = m_lifecycle->keyboardHook.load(relaxed);
    if (!hook)
        return nullptr;
    // Shared by both threads because the barrier callback may come after the caller has stopped
    // waiting, when locals of this function no longer exist.
    struct Start
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        bool gaveUp = false;
        std::shared_ptr<FieldHold> hold;
    };
    auto start = std::make_shared<Start>();
    const std::thread::id caller = std::this_thread::get_id();
    // The hold starts on the hook's thread once it has seen the barrier sent now: keys it sees
    // after that are held, and those it saw before are ahead of whatever the action sends next.
    hook->runAfterInjectedInput([weak = weak_from_this(), start, caller] {
        std::lock_guard<std::mutex> lock(start->mutex);
        start->done = true;
        // Run at once on the caller's thread when the barrier could not be sent: no hold then,
        // nor when the caller no longer waits for it.
        const std::shared_ptr<KeyEventDispatcher> self =
            std::this_thread::get_id() == caller || start->gaveUp ? nullptr : weak.lock();
        if (self)
            start->hold = self->holdKeysDuringAction();
        start->changed.notify_all();
    });
    // Locked after the barrier is requested, because the callback may run at once on this thread
    // and takes the same mutex. The predicate covers that case too: if done is already set, there
    // is no wait. As done and hold are written under one lock, the waiter sees both.
    std::unique_lock<std::mutex> lock(start->mutex);
    if (!start->changed.wait_for(lock,
                                 std::chrono::milliseconds(ReplacementLifecycle::barrierFallbackMs),
                                 [&start] { return start->done; })) {
        start->gaveUp = true;
        std::fprintf(stderr, "[KeyEventDispatcher] event=fieldHoldNotStarted reason=noBarrier\n");
    }
    return start->hold;
}

// Can be called repeatedly for the same hold, which heldActionCallbacks relies on: the first call
// marks it ended and later ones return. The claim is moved out so that the signal is sent without
// the lock.
void KeyEventDispatcher::endFieldHold(const std::shared_ptr<FieldHold>& hold)
{
    if (!hold)
        return;
    StepClaim claim;
    {
        std::lock_guard<std::mutex> lock(hold->mutex);
        if (hold->ended)
            return;
        hold->ended = true;
        claim = std::move(hold->claim);
    }
    // Not claimed yet: the step claims and signals when it reaches the worker. Abandoned (the
    // time-out): the keys went out already.
    if (claim && claim())
        hold->step->signal();
}

// The callbacks, and with them the hold, are made while the task object is being built, so keys
// wait before the action begins. The task moves them out when it runs and can therefore run just
// once.
template <typename Callbacks, typename Result, typename Run>
void KeyEventDispatcher::startHeldAction(Run run)
{
    m_lifecycle->executeHotkeyAsync(
        [run = std::move(run), callbacks = heldActionCallbacks<Callbacks, Result>(
                                   holdKeysDuringAction())]() mutable { run(std::move(callbacks)); });
}

// Ties the holding of keys to the stages of an action. The two holds live in a shared pair because
// the second is created long after the callbacks were handed over, yet the result callback must
// find it.
template <typename Callbacks, typename Result>
Callbacks KeyEventDispatcher::heldActionCallbacks(std::shared_ptr<FieldHold> hold)
{
    Callbacks callbacks = makeHotkeyCallbacks<Callbacks, Result>(*m_lifecycle);
    // The hold of the capture, then, for the actions that wait for a service, the delivery's.
    auto holds = std::make_shared<std::pair<std::shared_ptr<FieldHold>, std::shared_ptr<FieldHold>>>(
        std::move(hold), nullptr);
    // Callback types with a delivery stage let the keys go once the selection is captured and hold
    // them again before the paste. Types without it keep the first hold until the result.
    if constexpr (requires(Callbacks& c) { c.onBeforeDelivery; }) {
        callbacks.onSelectionCaptured = [holds] { endFieldHold(holds->first); };
        callbacks.onBeforeDelivery = [weak = weak_from_this(), holds] {
            if (const std::shared_ptr<KeyEventDispatcher> self = weak.lock())
                holds->second = self->holdKeysFromWorker();
        };
    }
    callbacks.onResult = [life = m_lifecycle, holds](const Result&) {
        // Ended first: the modifiers the user holds are down again before the held keys.
        life->finishHotkeyAction();
        // Both are ended here whatever happened before: the first may have ended at the capture
        // already, and the second is null if the action failed before delivery. Either case does
        // nothing.
        endFieldHold(holds->first);
        endFieldHold(holds->second);
    };
    return callbacks;
}

// Called when a step ends and again by the router after a replayed key has been routed. One key is
// in flight at a time, because that key may itself start a step, and those behind it must then
// still be in the queue.
void KeyEventDispatcher::continueReplay()
{
    if (m_stepActive || m_replayInFlight)
        return;
    if (m_heldEvents.empty()) {
        m_deferredStep.store(false, std::memory_order_release);
        return;
    }
    // Sending input is left for after the hook callback; keys typed meanwhile queue up behind.
    afterHookCallback([this] { sendNextHeldKey(); });
}

void KeyEventDispatcher::sendNextHeldKey()
{
    // Checked again because a step or another replay may have begun between queuing this call and
    // running it.
    if (m_stepActive || m_replayInFlight)
        return;
    while (!m_heldEvents.empty()) {
        KeyEvent next = m_heldEvents.front();
        m_heldEvents.pop_front();
        // A sent key is remembered together with its time. The first lets the returning event be
        // matched with the original, the second lets holdKeyBehindDeferredStep notice that it did
        // not come back.
        if (m_textInjector && m_textInjector->replayKey(next)) {
            m_replayInFlight = next;
            m_replaySentAt = std::chrono::steady_clock::now();
            return;
        }
        // Nothing can be sent (input refused): the held keys cannot reach the program.
        std::fprintf(stderr, "[KeyEventDispatcher] event=replayFailed dropped=%zu\n",
                     m_heldEvents.size() + 1);
        m_heldEvents.clear();
    }
    m_deferredStep.store(false, std::memory_order_release);
}

// Answers true when the key must not go further now. The argument is also an output: a returning
// replayed key is replaced by the event stored when it was typed, so the handlers see its
// modifiers of that moment and not the present ones.
bool KeyEventDispatcher::holdKeyBehindDeferredStep(KeyEvent& event)
{
    // Looked at before the kind of event, so an ordinary key arriving after a lost signal also
    // ends the step.
    if (m_step->signalled.exchange(false, std::memory_order_acq_rel))
        endDeferredStep();
    switch (event.origin) {
    case KeyOrigin::StepSignal:
        return true;
    case KeyOrigin::Replayed: {
        if (!m_replayInFlight)
            return false; // not ours: it passes as it is
        KeyEvent original = *m_replayInFlight;
        m_replayInFlight.reset();
        if (m_stepActive) {
            // A key replayed before it started another step: it waits again, first in line.
            m_heldEvents.push_front(original);
            return true;
        }
        original.origin = KeyOrigin::Replayed;
        event = original;
        return false;
    }
    case KeyOrigin::Typed: break;
    }
    if (!m_deferredStep.load(std::memory_order_relaxed))
        return false;
    // The test is made when another key is typed, as no timer watches a replay. An active step is
    // left out because it has a time-out of its own.
    if (m_replayInFlight && !m_stepActive &&
        std::chrono::steady_clock::now() - m_replaySentAt >
            std::chrono::milliseconds(m_stepTimeoutMs.load())) {
        // The replayed key never came back (input to the focused window is refused): holding
        // on would swallow the keyboard. The user's keys pass again from here.
        std::fprintf(stderr, "[KeyEventDispatcher] event=replayLost dropped=%zu\n",
                     m_heldEvents.size() + 1);
        m_replayInFlight.reset();
        m_heldEvents.clear();
        m_deferredStep.store(false, std::memory_order_release);
        return false;
    }
    // A key-up with nothing held ahead of it overtakes nothing; held, it would leave its key
    // down for the program meanwhile (a hotkey's Shift let go, still down under the action's
    // copy keys, makes the copy a different command).
    if (!event.keyDown && m_stepActive && m_heldEvents.empty() && !m_replayInFlight)
        return false;
    m_heldEvents.push_back(event);
    return true;
}

bool KeyEventDispatcher::retypeKeyBehindReplacement(const KeyEvent& event)
{
    return m_actions.autoReplacement &&
           m_actions.autoReplacement->retypeKeyInExpectedLayout(event, event.capsLock);
}

std::shared_ptr<speech::SentencePunctuationCoordinator>
KeyEventDispatcher::punctuationCoordinator() const
{
    std::lock_guard<std::mutex> lock(m_refsMutex);
    return m_actions.sentencePunctuation;
}

// Expects an enabled feature and no step under way; handleModifierKey checks this before calling.
// The weak reference is locked on the worker, and if the dispatcher is gone the probe is skipped.
void KeyEventDispatcher::startTerminalPunctuationProbeAsync(
    bool mode, bool markRun, const std::weak_ptr<KeyEventDispatcher>& self)
{
    ReplacementLifecycle* lifecycle = m_lifecycle;
    // Keys typed while the text after the caret is read and mended wait behind it.
    runDeferredStep(
        [self, mode, markRun, lifecycle](const StepClaim& claim) {
            const std::shared_ptr<KeyEventDispatcher> dispatcher = self.lock();
            if (!dispatcher)
                return;
            // The terminator's own Shift is let go before the probe sends its keys.
            if (IKeyboardHook* hook = lifecycle->keyboardHook.load(relaxed))
                hook->waitForModifiersReleased();
            bool claimed = false;
            if (const auto coordinator = dispatcher->punctuationCoordinator()) {
                const bool changed =
                    coordinator->runProbe(mode ? 1 : 0, [&] { return claimed = claim(); });
                int ran = 3;
                // The state moves from 3 to 4 just if it is still 3. An interruption may have set
                // it to 0 while the probe was running, and that must not be overwritten.
                if (markRun)
                    coordinator->punctuationState.compare_exchange_strong(ran, 4);
                if (changed && dispatcher->m_soundPlayer)
                    dispatcher->m_soundPlayer->play(SoundPlayer::Edited);
            }
            if (claimed || claim())
                dispatcher->finishDeferredStep();
        },
        {});
}

// Acts while a terminator typed with Shift waits for the Shift to be let go. For "!" typed as
// Shift+1 with the 1 released first, processTypingKey stores a token, and the release of Shift
// brings the event that starts the probe here.
void KeyEventDispatcher::handleModifierKey(const KeyEvent& event,
                                           const std::weak_ptr<KeyEventDispatcher>& self)
{
    const std::uint64_t token = m_pendingProbe.load();
    if (token == 0)
        return;
    const auto coordinator = punctuationCoordinator();
    const std::uint16_t folded = HotkeyManager::foldModifierKey(event.virtualKey);
    // The release of Shift itself may still carry its own flag.
    const bool shiftHeld = (event.shift || event.shiftRaw) && !(folded == 16 && !event.keyDown);
    if (shiftHeld) {
        // Another modifier while Shift is still held: the probe is off.
        if (folded != 16 && m_pendingProbe.exchange(0) != 0 && coordinator)
            coordinator->punctuationState = 0;
        return;
    }
    // Shift is let go: the probe starts now, and keys typed from here on wait behind it.
    std::uint64_t expected = token;
    // An interruption on another thread may have cleared the token since it was read. The exchange
    // then fails, and a probe for a place the user has left does not start.
    if (!m_pendingProbe.compare_exchange_strong(expected, 0) || !coordinator)
        return;
    // Tested now and not just at the key press, because the feature, the program or a running
    // action may have changed while Shift was held.
    if (feature(&CachedSettings::sentencePunctuationEnabled) &&
        !(m_exclusions && m_exclusions->blocksSentencePunctuation()) &&
        !m_lifecycle->isHotkeyInProgress() && !m_stepActive)
        startTerminalPunctuationProbeAsync(m_shiftProbeMode, true, self);
    else
        coordinator->punctuationState = 0;
}

// An ordinary key pressed before Shift was let go means the user is typing on, so the waiting
// probe is given up and the state returns to 0.
void KeyEventDispatcher::cancelPendingProbe(const KeyEvent& event)
{
    if (!event.keyDown || m_pendingProbe.exchange(0) == 0)
        return;
    if (const auto coordinator = punctuationCoordinator())
        coordinator->punctuationState = 0;
}

// Records the character as well as answering, so it must see a character once, and also those that
// cannot end an abbreviation. Whitespace starts a new tail.
bool KeyEventDispatcher::endsWithAbbreviation(char32_t c)
{
    if (isWhitespace(c)) {
        m_recentText.clear();
        return false;
    }
    m_recentText += utf8FromCodePoint(toLowerLatinCyrillic(c));
    // The limit is in bytes: nine Russian letters take 18 and cause a cut to the last four
    // characters, which hold the longest abbreviation. Cutting by code points splits no character,
    // and more than 16 bytes of UTF-8 are at least five code points, so the subtraction cannot go
    // below zero.
    if (m_recentText.size() > 16) {
        const std::u32string points = utf8ToUtf32(m_recentText);
        m_recentText = utf32ToUtf8(std::u32string_view(points).substr(points.size() - 4));
    }
    if (c != U'.')
        return false;
    for (const std::string_view abbreviation : abbreviations)
        if (m_recentText.size() >= abbreviation.size() &&
            m_recentText.compare(m_recentText.size() - abbreviation.size(), abbreviation.size(),
                                 abbreviation) == 0)
            return true;
    return false;
}

// Decides whether a Backspace may join two sentences and should be handled with the text after the
// caret. It answers true when the worker has taken over the deletion. The caller has already made
// sure that the injector exists, since both the step and its abandonment use it.
bool KeyEventDispatcher::decideBackspace(bool navBefore, const std::string& before,
                                         const std::weak_ptr<KeyEventDispatcher>& self)
{
    // Auto-repeat is examined once, until the key-up.
    if (m_backspaceHandled) {
        m_afterNavigation = false;
        return false;
    }
    m_backspaceHandled = true;
    // Read before clearSentenceState, which sets m_probeKey to 0. A value here means that the
    // terminator's own key is still waiting for its release.
    const bool probePending = m_probeKey != 0;
    clearSentenceState();
    const auto coordinator = punctuationCoordinator();
    if (!coordinator)
        return false;
    if (probePending) {
        coordinator->punctuationState = 0;
        return false;
    }
    // Inside a word the Backspace deletes a letter of it: nothing to mend after the caret.
    const bool singlePunctuation = before == "!" || before == "," || before == "." ||
                                   before == "?" || before == "\xE2\x80\xA6"; // "…"
    // With "word" typed just before the caret the key passes as an ordinary Backspace. An empty
    // token, a caret just moved, or a lone mark such as "." goes on to the examination.
    if (!before.empty() && !navBefore && !singlePunctuation) {
        coordinator->punctuationState = 0;
        return false;
    }
    // As used here, 1 is a Backspace being examined, 2 one that was taken over and 3 a terminator
    // waiting for its probe; none of them starts another examination. 0 and 4, the latter set
    // after a terminator's probe, do.
    const int state = coordinator->punctuationState.load();
    if (state == 1 || state == 2 || state == 3)
        return false;
    coordinator->punctuationState = 1;
    // Reading the field (and the probe's copies) may take long: the Backspace is taken now and
    // the clipboard worker deletes it, itself or with the mended text after the caret; keys
    // typed meanwhile wait behind it.
    runDeferredStep(
        [this, self, coordinator](const StepClaim& claim) {
            const std::shared_ptr<KeyEventDispatcher> alive = self.lock();
            if (!alive)
                return;
            // The former value is kept and put back on each way out, as another action may have
            // set it already.
            const bool wasBusy = m_lifecycle->busy.load(relaxed);
            m_lifecycle->setBusy(true);
            bool claimed = false;
            const bool handled =
                coordinator->handleSentenceStartLetter([&] { return claimed = claim(); });
            // Reached without a claim only when the time-out came first. The worker must then not
            // delete anything, because the abandon function sends the Backspace.
            if (!claimed && !claim()) {
                // Abandoned: the Backspace went out as pressed, followed by the held keys.
                coordinator->punctuationState = 0;
                m_lifecycle->setBusy(wasBusy);
                return;
            }
            if (coordinator->lastDeletedPunctuation.load())
                m_postedState.fetch_or(PostedAfterNavigation);
            if (handled) {
                coordinator->punctuationState = 2;
                if (coordinator->lastChangeMade.load() && m_soundPlayer)
                    m_soundPlayer->play(SoundPlayer::Edited);
            } else {
                coordinator->punctuationState = 0;
                // Not taken over: the user's Backspace as it was pressed.
                m_textInjector->pressKey(InjectedKey::Backspace);
            }
            m_lifecycle->setBusy(wasBusy);
            finishDeferredStep();
        },
        [injector = m_textInjector] { injector->pressKey(InjectedKey::Backspace); });
    return true;
}

// Takes over what the worker posted, on the input thread and before the key is judged. The
// exchange empties the bits in the same moment, so a post arriving later is kept for the next
// press.
void KeyEventDispatcher::applyPostedState()
{
    const unsigned posted = m_postedState.exchange(0);
    if (posted & PostedSentenceEnd) {
        m_sentenceEnded = true;
        m_spaceAfterEnd = false;
    }
    if (posted & PostedAfterNavigation)
        m_afterNavigation = true;
}

// Follows the typing with two flags. In "Hi. we" the dot sets m_sentenceEnded, the space sets
// m_spaceAfterEnd, and the w is swallowed and typed as W. In "3.14" the 1 follows without a space,
// which clears the state. It answers true when the key was replaced or taken over.
bool KeyEventDispatcher::decideSentenceCapitalization(const KeyEvent& event, KeyboardLayout layout,
                                                      const std::string& before,
                                                      const std::weak_ptr<KeyEventDispatcher>& self)
{
    if (!event.keyDown || TokenTracker::isModifierKey(event.virtualKey))
        return false;
    const bool navigation = isNavigationKey(event.virtualKey);
    // The mark covers one key after a caret movement. It matters because after a movement there
    // may be text behind the caret, whereas in the flow of typing there is none to mend.
    const bool navBefore = navigation ? false : m_afterNavigation;
    m_afterNavigation = navigation;
    const auto coordinator = punctuationCoordinator();
    const auto punctuationIdle = [&coordinator] {
        if (coordinator)
            coordinator->punctuationState = 0;
    };
    if (!m_textInjector)
        return false;
    if (event.ctrl || event.alt || event.win) {
        clearSentenceState();
        return false;
    }
    if (!feature(&CachedSettings::sentencePunctuationEnabled) ||
        (m_exclusions && m_exclusions->blocksSentencePunctuation())) {
        clearSentenceState();
        m_recentText.clear();
        return false;
    }
    const std::uint16_t vk = event.virtualKey;
    if (vk == vkTab || vk == vkReturn || vk == vkEscape || navigation || vk == vkDelete) {
        clearSentenceState();
        punctuationIdle();
        return false;
    }
    if (vk == vkBack)
        return decideBackspace(navBefore, before, self);
    const std::optional<char32_t> c =
        LayoutMaps().keyToChar(vk, layout, event.shift, event.capsLock);
    // The three marks named here are left out because the terminator branch below records them
    // itself; doing both would put them into the tail twice.
    if (c && !(*c == U'.' || *c == U'!' || *c == U'?'))
        endsWithAbbreviation(*c);
    else if (!c && vk == vkSpace)
        m_recentText.clear();
    if (!c) {
        clearSentenceState();
        punctuationIdle();
        return false;
    }
    // The character typed before is still undecided between a comma and a letter. Whitespace
    // settles that the sentence state is over; with another character it stays pending.
    if (m_pendingBoundary) {
        if (isWhitespace(*c))
            clearSentenceState();
        else
            punctuationIdle();
        return false;
    }
    if (isTerminator(*c)) {
        // For "т.е." the first dot counts as a sentence end, the е without a space clears it, and
        // the second dot completes the entry. The space after it then leads to no capital.
        if (endsWithAbbreviation(*c)) {
            clearSentenceState();
            punctuationIdle();
            return false;
        }
        m_sentenceEnded = true;
        m_spaceAfterEnd = false;
        if (coordinator) {
            const int state = coordinator->punctuationState.load();
            // The press only arms the probe; processTypingKey starts it at the release, when the
            // mark has reached the text. A state other than 0 or 2 means earlier work has not been
            // settled.
            if (state == 0 || state == 2) {
                coordinator->punctuationState = 3;
                m_probeKey = vk;
                m_probeMode = true;
                m_probeAfterNavigation = navBefore;
            }
        }
        return false;
    }
    if (*c == U',') {
        // The comma key gives the letter б in the Russian layout, so after ". " it may begin a
        // word typed in the other layout. With automatic replacement at work the decision is left
        // to the following keys.
        if (m_sentenceEnded && m_spaceAfterEnd &&
            feature(&CachedSettings::autoReplacementEnabled) &&
            !feature(&CachedSettings::settingsWindowFocused) &&
            !(m_exclusions && m_exclusions->blocksAutoReplacement())) {
            m_sentenceEnded = false;
            m_spaceAfterEnd = false;
            m_pendingBoundary = true;
            punctuationIdle();
            return false;
        }
        clearSentenceState();
        punctuationIdle();
        m_commaProbeKey = vk;
        m_commaProbeAfterNavigation = navBefore;
        return false;
    }
    punctuationIdle();
    if (!m_sentenceEnded)
        return false;
    if (isWhitespace(*c)) {
        m_spaceAfterEnd = true;
        return false;
    }
    if (!m_spaceAfterEnd) {
        clearSentenceState();
        return false;
    }
    // The state is kept, so in the sequence dot, space, quotation mark, letter the letter still
    // becomes a capital.
    if (isOpeningQuoteOrBracket(*c))
        return false;
    clearSentenceState();
    const char32_t capital = toUpperLatinCyrillic(*c);
    // A digit, or a letter already typed as a capital, passes unchanged. The state was cleared
    // just before, so the word after it is not capitalized instead.
    if (!isLatinOrCyrillicLetter(*c) || capital == *c || !m_textInjector)
        return false;
    // The key is taken now; the capital is typed once the hook callback has returned.
    afterHookCallback([injector = m_textInjector, capital = utf8FromCodePoint(capital)] {
        if (!injector->typeText(capital))
            std::fprintf(stderr, "[KeyEventDispatcher] event=capitalNotTyped\n");
    });
    // The tracker took the key as typed: it learns the capital that is on screen.
    std::vector<TypedChar> chars = m_tokenTracker.snapshotChars();
    if (!chars.empty() && chars.back().codePoint == *c) {
        chars.back().codePoint = capital;
        chars.back().upperCase = true;
        m_tokenTracker.replaceToken(std::move(chars));
    }
    return true;
}

// Settles, at the next key, a word whose last character could be punctuation or a letter of the
// other layout. It runs before the tracker gets the new key, as the token must still equal the
// stored word. True tells the caller to leave out the sentence logic for this key.
bool KeyEventDispatcher::processTypedCharacter(std::optional<char32_t> c, bool space, bool deletion,
                                               const std::string& before, KeyboardLayout layout)
{
    if (!m_pendingWord)
        return false;
    const std::string word = *m_pendingWord;
    m_pendingWord.reset();
    AutoReplacementCoordinator* replacement = m_actions.autoReplacement.get();
    // A token that differs from the stored word means the word was left or edited, and what was
    // stored no longer applies.
    if (deletion || before != word || !replacement)
        return false;
    if (!c && !space)
        return false;
    // The new character still makes a known word in the other layout, so the mark before it was a
    // letter and no boundary is reported.
    if (c && !space && replacement->isConvertedWordKnown(word + utf8FromCodePoint(*c)))
        return false;
    if (replacement->isConvertedWordRussian(word)) {
        m_preservedWord = word;
        return true;
    }
    if (m_actions.spellCheck)
        m_actions.spellCheck->handleTrackedTextBoundary(word, layout);
    const char32_t last = lastCodePoint(word);
    // The mark proved to be real punctuation. For "end." followed by a space both flags are set
    // here, because the sentence logic is skipped for this very space and would not count it.
    if (isTerminator(last) && feature(&CachedSettings::sentencePunctuationEnabled) &&
        !(m_exclusions && m_exclusions->blocksSentencePunctuation())) {
        m_sentenceEnded = true;
        m_spaceAfterEnd = space;
        return true;
    }
    return false;
}

// Reports through m_swallowBoundary whether the checker took over the boundary key. The flag is
// set here but not cleared, so the caller resets it first. Nothing is done while the checker is
// replacing text itself.
void KeyEventDispatcher::spellCheckBoundary(KeyboardLayout layout)
{
    SpellCheckCoordinator* spell = m_actions.spellCheck.get();
    if (!spell || spell->isReplacing())
        return;
    const std::string text = m_tokenTracker.tokenText();
    if (endsWithWordBoundary(text) && spell->handleTrackedTextBoundary(text, layout)) {
        spell->clearNavigationFlag();
        m_swallowBoundary = true;
        return;
    }
    spell->clearNavigationFlag();
}

// The order matters: settle the earlier word, offer the undo, give the key to the tracker, then
// sentence logic, automatic replacement, stuck Shift and spelling. The first stage that answers
// true swallows the key and ends the chain. Features before the tracker see the old token, those
// after it the token with this key.
bool KeyEventDispatcher::processTypingKey(const KeyEvent& event, KeyboardLayout layout,
                                          const std::weak_ptr<KeyEventDispatcher>& self)
{
    if (TokenTracker::isModifierKey(event.virtualKey))
        return false;
    SpellCheckCoordinator* spell = m_actions.spellCheck.get();
    AutoReplacementCoordinator* replacement = m_actions.autoReplacement.get();
    const bool autoReplace = feature(&CachedSettings::autoReplacementEnabled);
    const bool assisting = autoReplace && replacement && !event.ctrl && !event.alt && !event.win;

    if (!event.keyDown) {
        if (event.virtualKey == vkBack)
            m_backspaceHandled = false;
        const auto coordinator = punctuationCoordinator();
        if (m_probeKey != 0 && event.virtualKey == m_probeKey) {
            m_probeKey = 0;
            const bool afterNavigation = std::exchange(m_probeAfterNavigation, false);
            const bool mode = std::exchange(m_probeMode, true);
            if (coordinator) {
                // Typed in the flow of text nothing follows the caret: no probe.
                if (!afterNavigation) {
                    coordinator->punctuationState = 0;
                } else if (event.shift || event.shiftRaw) {
                    // Shift is still down, so the probe waits for handleModifierKey. There a token
                    // of 0 means that nothing is waiting, so the counter must not hand out 0.
                    m_shiftProbeMode = mode;
                    m_pendingProbe = m_probeCounter.fetch_add(1);
                } else {
                    startTerminalPunctuationProbeAsync(mode, true, self);
                }
            }
        }
        if (m_commaProbeKey != 0 && event.virtualKey == m_commaProbeKey) {
            m_commaProbeKey = 0;
            if (std::exchange(m_commaProbeAfterNavigation, false) && coordinator)
                startTerminalPunctuationProbeAsync(false, false, self);
        }

        // A replacement that was planned at the press but has not been carried out runs at the
        // release, unless the word was converted or another replacement is in progress.
        if (assisting && !m_lifecycle->autoReplacementInProgress.load(relaxed) &&
            !m_tokenTracker.wasConverted() && replacement->plannedLayout())
            replacement->executePlannedWithFeedback(event.fromHook);
        return false;
    }

    applyPostedState();
    // The token without the current key; it must be read before onKeyDown changes it. The text is
    // built only if something below will use it.
    const std::string before =
        (spell || m_pendingWord || (event.virtualKey == vkBack && punctuationCoordinator()))
            ? m_tokenTracker.tokenText()
            : std::string();
    if (spell) {
        spell->expireStaleState();
        spell->countKeystroke();
        if (m_tokenTracker.isEmpty()) {
            spell->clearJustCorrectedFlag();
            spell->clearNavigationFlag();
        }
        if (spell->hasLastUndoneWord())
            spell->noteKeyAfterCorrection(event);
    }
    const bool inReplacement = m_lifecycle->autoReplacementInProgress.load(relaxed);
    // The coordinator's retyping of keys in the expected layout was asked by the routing
    // (retypeKeyBehindReplacement) before any handler saw the key.

    const std::uint16_t vk = event.virtualKey;
    const std::optional<char32_t> c =
        LayoutMaps().keyToChar(vk, layout, event.shift, event.capsLock);
    const bool deletion = vk == vkBack || vk == vkDelete;
    const bool charStep = processTypedCharacter(c, vk == vkSpace, deletion, before, layout);

    if (spell && spell->isUndoKey(event) && spell->handleSmartUndoKey(event, layout, before)) {
        clearSentenceState();
        return true;
    }

    m_tokenTracker.onKeyDown(event, layout);
    const bool converted = m_tokenTracker.wasConverted();
    if (!m_cachedSettings)
        std::fputs("cachedSettings is NULL!\n", stdout);
    const bool ownWindow = feature(&CachedSettings::settingsWindowFocused);
    const bool forced = m_tokenTracker.isForcedConversion();

    bool boundaryAllowed = false;
    bool boundaryWord = false;
    // While a replacement runs, in the settings window, or with a word already converted, no new
    // replacement is considered. After a forced conversion the space alone may still lead to one.
    if (assisting && !converted && !ownWindow && !inReplacement) {
        boundaryAllowed = !forced || vk == vkSpace;
        if (!deletion) {
            const std::string text = m_tokenTracker.tokenText();
            if (replacement->checkWordEndingWithBoundary(text) &&
                !(m_exclusions && m_exclusions->blocksAutoReplacement())) {
                // Remembered for the next key, which shows whether the last character was a mark
                // or a letter. Until then this key gets neither a replacement nor the sentence
                // logic.
                m_pendingWord = text;
                boundaryWord = true;
            }
        }
    }

    // The undo may answer only now that the tracker has the key.
    if (spell && spell->handleSmartUndoKey(event, layout, before))
        return true;
    if (!boundaryWord && !charStep && decideSentenceCapitalization(event, layout, before, self))
        return true;

    if (spell) {
        if (m_tokenTracker.snapshotChars().size() == 1) {
            spell->clearJustCorrectedFlag();
            spell->clearNavigationFlag();
        }
        if (vk == vkSpace)
            spell->clearNavigationFlag();
    }

    if (boundaryAllowed && !boundaryWord) {
        bool execute = false;
        // The space ends the word, so the plan made here is carried out in the same call. Editing
        // keys do neither, and other characters are offered to the coordinator as part of a word
        // still being typed.
        if (vk == vkSpace) {
            replacement->planReplacement(layout);
            execute = replacement->plannedLayout().has_value();
        } else if (vk == vkBack || vk == vkTab || vk == vkReturn || vk == vkEscape ||
                   vk == vkDelete) {
            execute = false;
        } else {
            if (m_preservedWord && replacement->handleOppositeLayoutWord(event, *m_preservedWord)) {
                dropPendingWords();
                clearSentenceState();
                return true;
            }
            if (replacement->handleTypedKey(event, m_sentenceEnded && m_spaceAfterEnd)) {
                m_preservedWord.reset();
                clearSentenceState();
                return true;
            }
        }
        if (execute) {
            m_preservedWord.reset();
            // Read before the plan is executed. The sentence state gathered from the keys as typed
            // is dropped, and the last character of the replacement decides instead: a text ending
            // in "." starts waiting for a space.
            const std::optional<std::string> text = replacement->plannedReplacementText();
            clearSentenceState();
            if (text) {
                if (isTerminator(lastCodePoint(*text))) {
                    m_sentenceEnded = true;
                    m_spaceAfterEnd = false;
                }
            }
            if (replacement->executePlannedWithFeedback(event.fromHook))
                return true;
        }
    }

    if (!deletion && feature(&CachedSettings::stickyShiftNormalizationEnabled) &&
        !(m_exclusions && m_exclusions->isSecureFieldFocused())) {
        const std::vector<TypedChar> chars = m_tokenTracker.snapshotChars();
        if (isStickyShiftToken(chars)) {
            const std::string fixed = fixStickyShiftWord(typedCharsToUtf8(chars));
            // The current key is already in the token but not yet on the screen. With "HEl" in the
            // token, the two letters on screen give way to "Hel", and the key is swallowed because
            // the new text contains it. If the replacement fails, the key goes on to the spelling
            // check.
            if (m_textInjector && m_textInjector->replaceText(2, fixed)) {
                m_tokenTracker.setConvertedToken(fixed, layout, false);
                if (spell) {
                    spell->adjustUndoOffset(0);
                    spell->dropCorrectionForCurrentToken();
                }
                return true;
            }
        }
    }

    if (deletion)
        return false;
    m_swallowBoundary = false;
    spellCheckBoundary(layout);
    return m_swallowBoundary;
}

// Merely sets a bit, so it can be called from another thread; applyInterruptions does the work
// before the next key. Several requests before that key merge into one.
void KeyEventDispatcher::discardPendingWords()
{
    m_interruptions.fetch_or(DiscardWords);
}

void KeyEventDispatcher::resetSentenceState(const char*)
{
    m_interruptions.fetch_or(ResetSentence);
}

void KeyEventDispatcher::applyInterruptions()
{
    // A key routed before the previous callback's work ran (the system may call the hook again
    // before the thread's posted work): that work comes first, in order.
    if (!m_afterCallback.empty())
        runAfterHookCallback();
    // The plain read keeps the usual case cheap, with nothing requested. The exchange then takes
    // the requests together, and one arriving after it waits for the next key.
    if (m_interruptions.load(std::memory_order_relaxed) == 0)
        return;
    const unsigned requests = m_interruptions.exchange(0);
    if (requests & DiscardWords) {
        m_pendingWord.reset();
        m_preservedWord.reset();
        // The word an automatic replacement switched the layout for is left: keys typed next,
        // in another place or after the user's own layout change, are not retyped in its
        // layout.
        if (m_actions.autoReplacement)
            m_actions.autoReplacement->disarmExpectation();
        if (m_actions.spellCheck)
            m_actions.spellCheck->reset();
    }
    if (requests & (ResetSentence | Interrupted))
        clearSentenceState();
    if (requests & Interrupted) {
        dropPendingWords();
        // A click moves the caret as an arrow key does, so the next key is treated as following a
        // navigation. Other interruptions remove the mark.
        m_afterNavigation = (requests & InterruptedAfterPointer) != 0;
        m_backspaceHandled = false;
    }
}

// Forgets the sentence end and disarms probes that still wait for their key's release. It leaves
// m_recentText, m_pendingProbe and the stored words alone; callers that need those dropped must do
// it themselves.
void KeyEventDispatcher::clearSentenceState()
{
    m_sentenceEnded = false;
    m_spaceAfterEnd = false;
    m_pendingBoundary = false;
    m_probeKey = 0;
    m_commaProbeKey = 0;
    m_probeAfterNavigation = false;
    m_commaProbeAfterNavigation = false;
    m_probeMode = true;
}

void KeyEventDispatcher::dropPendingWords()
{
    m_pendingWord.reset();
    m_preservedWord.reset();
}

void KeyEventDispatcher::handleInterruption(const char*, bool afterPointer)
{
    // What other threads may touch at once; the rest waits for the input thread.
    m_pendingProbe = 0;
    m_postedState = 0;
    if (const auto coordinator = punctuationCoordinator())
        coordinator->punctuationState = 0;
    unsigned expected = m_interruptions.load();
    unsigned wanted;
    do {
        // A loop instead of a simple OR because the pointer bit must also be removable: after a
        // click followed by another kind of interruption the last one counts, and the bit is
        // cleared. Requests set by other calls are kept.
        wanted = (expected & ~unsigned{InterruptedAfterPointer}) | Interrupted |
                 (afterPointer ? unsigned{InterruptedAfterPointer} : 0u);
    } while (!m_interruptions.compare_exchange_weak(expected, wanted));
}

void KeyEventDispatcher::releasePendingRefs()
{
    // Handlers that copied a reference earlier keep the object until they finish. Later ones get a
    // null pointer and test for it.
    std::lock_guard<std::mutex> lock(m_refsMutex);
    m_actions.speechCoordinator.reset();
    m_actions.sentencePunctuation.reset();
}

} // namespace tolvin
