#include "typing/HookRouter.h"

#include "core/AbortDiagnostics.h"
#include "core/ExclusionService.h"
#include "input/HotkeyDefinitions.h"
#include "input/HotkeyManager.h"
#include "typing/KeyEventDispatcher.h"
#include "input/PromptHotkeyStorage.h"
#include "input/ReplacementLifecycle.h"
#include "input/TokenTracker.h"
#include "platform/IInputSourceManager.h"

#include <utility>

namespace tolvin {

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Where the hook callback is, for the abort handler's line. Plain relaxed stores: the record
// is only read when the process is going down.
void markStage(const char* stage)
{
    app::abortDiagnostics().lastHookStage.store(stage, relaxed);
}

void markEvent(const KeyEvent& event)
{
    static thread_local const std::uint32_t threadId = app::currentThreadIdForDiagnostics();
    app::AbortDiagnosticRecord& record = app::abortDiagnostics();
    record.hookThreadId.store(threadId, relaxed);
    record.lastVirtualKey.store(event.virtualKey, relaxed);
    record.keyDown.store(event.keyDown ? 1 : 0, relaxed);
    record.lastHookStage.store("enter", relaxed);
}

struct ConfiguredHotkeys
{
    HotkeyDef caseSwitch;
    HotkeyDef translation;
    HotkeyDef addWord;
    HotkeyDef layoutSwitch;
    HotkeyDef speech;
    HotkeyDef sentencePunctuation;

    explicit ConfiguredHotkeys(const HotkeyDefinitions& definitions)
    {
        definitions.actionHotkeys(caseSwitch, translation, addWord, layoutSwitch);
        definitions.speechHotkeys(speech, sentencePunctuation);
    }

    bool anyMatches(const KeyEvent& event) const
    {
        return caseSwitch.matches(event) || translation.matches(event) || addWord.matches(event) ||
               layoutSwitch.matches(event) || speech.matches(event) ||
               sentencePunctuation.matches(event);
    }
};

} // namespace

HookRouter::HookRouter(std::shared_ptr<KeyEventDispatcher> dispatcher,
                       std::shared_ptr<IInputSourceManager> inputSources,
                       ReplacementLifecycle* lifecycle, HotkeyManager* hotkeyManager,
                       ExclusionService* exclusions, TokenTracker* tokenTracker)
    : m_dispatcher(std::move(dispatcher)), m_weakDispatcher(m_dispatcher),
      m_inputSources(std::move(inputSources)), m_lifecycle(lifecycle),
      m_hotkeyManager(hotkeyManager), m_exclusions(exclusions), m_tokenTracker(tokenTracker)
{}

bool HookRouter::route(const KeyEvent& event) const noexcept
{
    markEvent(event);
    bool swallow = false;
    try {
        swallow = routeUnguarded(event);
        // A replayed key has been routed: the next held one follows it.
        if (event.origin == KeyOrigin::Replayed)
            m_dispatcher->continueReplay();
    } catch (...) {
        // Nothing is reported from here: the hook must answer at once; the key passes.
        markStage("exception");
        if (event.origin == KeyOrigin::Replayed) {
            try {
                m_dispatcher->continueReplay();
            } catch (...) {
            }
        }
        return false;
    }
    markStage("done");
    return swallow;
}

bool HookRouter::routeUnguarded(const KeyEvent& typed) const
{
    // A reset asked for by another thread comes before anything looks at the token.
    m_tokenTracker->applyPendingReset();
    m_dispatcher->applyInterruptions();

    // Keys typed while a step of the dispatcher's waits on the clipboard worker go out after
    // it; a replayed key is routed as the key it was when typed.
    markStage("deferredStep");
    KeyEvent event = typed;
    if ((typed.origin != KeyOrigin::Typed || m_dispatcher->hasDeferredStep()) &&
        m_dispatcher->holdKeyBehindDeferredStep(event))
        return true;

    // A program that hangs when layouts switch or keys are injected: no feature touches it.
    if (m_exclusions->hangsOnLayoutSwitch())
        return false;

    // A hotkey being recorded in the settings: its keys start nothing and reach no program.
    markStage("hotkeyManager");
    if (m_hotkeyManager->handleKeyEvent(event))
        return true;

    markStage("modifier");
    const bool modifier = TokenTracker::isModifierKey(event.virtualKey);
    if (modifier)
        m_dispatcher->handleModifierKey(event, m_weakDispatcher);
    else if (event.keyDown)
        m_dispatcher->cancelPendingProbe(event);

    markStage("layout");
    const KeyboardLayout layout =
        m_inputSources->isRussianLayoutActive() ? KeyboardLayout::Russian : KeyboardLayout::English;

    markStage("tracker");
    if (event.keyDown) {
        // Holds back or retypes a key while an automatic replacement finishes.
        if (m_tokenTracker->handleKeyEvent(event, layout))
            return true;
        if (m_tokenTracker->hasReadyAction() && m_tokenTracker->completeReadyAction())
            m_lifecycle->autoReplacementInProgress.store(false, relaxed);
    } else {
        std::uint16_t held = event.virtualKey;
        m_lifecycle->heldComboKey.compare_exchange_strong(held, 0, relaxed);
    }

    // Keys typed while an automatic replacement's paste is under way (that replacement counts
    // as a running action) are held behind the paste, before such keys would otherwise pass.
    markStage("retypeBehindReplacement");
    if (event.keyDown && m_dispatcher->retypeKeyBehindReplacement(event))
        return true;

    if (m_lifecycle->hotkeyInProgress.load(relaxed))
        return routeDuringAction(event);

    if (m_hotkeyManager->isTapSuppressed())
        return false;
    if (offerToHandlers(event))
        return true;

    markStage("processTypingKey");
    return m_dispatcher->processTypingKey(event, layout, m_weakDispatcher);
}

bool HookRouter::routeDuringAction(const KeyEvent& event) const
{
    markStage("hotkeyInProgress");
    // Auto-repeat of the layout-switch combination's main key.
    const std::uint16_t held = m_lifecycle->heldComboKey.load(relaxed);
    if (held != 0 && held == event.virtualKey)
        return true;
    // A second press of a hotkey, and its release, never reach the focused program while an
    // action runs, and start nothing.
    if (ConfiguredHotkeys(m_dispatcher->hotkeyDefinitions()).anyMatches(event))
        return true;
    const PromptHotkeyStorage& prompts = m_dispatcher->promptHotkeys();
    if (!prompts.isEmpty()) {
        const PromptHotkeyStorage::Snapshot entries = prompts.snapshot();
        if (entries) {
            for (const PromptHotkeyStorage::Entry& entry : *entries)
                if (entry.hotkey.matches(event))
                    return true;
        }
    }
    // Everything else passes untouched: no typing assistant sees it.
    return false;
}

bool HookRouter::offerToHandlers(const KeyEvent& event) const
{
    markStage("hotkeyHandlers");
    const ConfiguredHotkeys hotkeys(m_dispatcher->hotkeyDefinitions());
    KeyEventDispatcher& dispatcher = *m_dispatcher;
    return dispatcher.handlePromptHotkey(event) ||
           dispatcher.handleSpeechHotkey(event, hotkeys.speech) ||
           dispatcher.handleSentencePunctuationHotkey(event, hotkeys.sentencePunctuation) ||
           dispatcher.handleAddWordHotkey(event, hotkeys.addWord) ||
           dispatcher.handleCaseSwitchHotkey(event, hotkeys.caseSwitch) ||
           dispatcher.handleTranslationHotkey(event, hotkeys.translation) ||
           dispatcher.handleLayoutSwitchCombo(event, hotkeys.layoutSwitch) ||
           dispatcher.handleListContinuation(event);
}

} // namespace tolvin
