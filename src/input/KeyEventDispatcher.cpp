#include "input/KeyEventDispatcher.h"

#include "app/CachedSettings.h"
#include "input/HotkeyDefinitions.h"
#include "input/PromptHotkeyStorage.h"
#include "input/TokenTracker.h"
#include "platform/IClipboard.h"
#include "platform/IInputSourceManager.h"
#include "platform/ITextExtractor.h"
#include "platform/ITextInjector.h"

#include <utility>

namespace tolvin {

KeyEventDispatcher::KeyEventDispatcher(
    TokenTracker& tokenTracker, std::shared_ptr<IInputSourceManager> inputSources,
    std::shared_ptr<ITextExtractor> textExtractor, std::shared_ptr<ITextInjector> textInjector,
    std::shared_ptr<IClipboard> clipboard, std::shared_ptr<HotkeyDefinitions> hotkeyDefinitions,
    std::shared_ptr<PromptHotkeyStorage> promptHotkeys, HotkeyManager* hotkeyManager,
    ExclusionService* exclusions, SoundPlayer* soundPlayer,
    std::shared_ptr<CachedSettings> cachedSettings, ReplacementLifecycle* lifecycle)
    : m_tokenTracker(tokenTracker), m_inputSources(std::move(inputSources)),
      m_textExtractor(std::move(textExtractor)), m_textInjector(std::move(textInjector)),
      m_clipboard(std::move(clipboard)), m_hotkeyDefinitions(std::move(hotkeyDefinitions)),
      m_promptHotkeys(std::move(promptHotkeys)), m_hotkeyManager(hotkeyManager),
      m_exclusions(exclusions), m_soundPlayer(soundPlayer),
      m_cachedSettings(std::move(cachedSettings)), m_lifecycle(lifecycle)
{}

KeyEventDispatcher::~KeyEventDispatcher() = default;

// The hotkey actions join these handlers with the actions themselves; until then no hotkey is
// taken here and the key goes on to the typing keys.
bool KeyEventDispatcher::handlePromptHotkey(const KeyEvent&)
{
    return false;
}

bool KeyEventDispatcher::handleSpeechHotkey(const KeyEvent&, const HotkeyDef&)
{
    return false;
}

bool KeyEventDispatcher::handleSentencePunctuationHotkey(const KeyEvent&, const HotkeyDef&)
{
    return false;
}

bool KeyEventDispatcher::handleAddWordHotkey(const KeyEvent&, const HotkeyDef&)
{
    return false;
}

bool KeyEventDispatcher::handleCaseSwitchHotkey(const KeyEvent&, const HotkeyDef&)
{
    return false;
}

bool KeyEventDispatcher::handleTranslationHotkey(const KeyEvent&, const HotkeyDef&)
{
    return false;
}

bool KeyEventDispatcher::handleLayoutSwitchCombo(const KeyEvent&, const HotkeyDef&)
{
    return false;
}

// List continuation comes with its planner; until then Enter passes.
bool KeyEventDispatcher::handleListContinuation(const KeyEvent&)
{
    return false;
}

// The punctuation probes waiting for a Shift release come with the typing assistants.
void KeyEventDispatcher::handleModifierKey(const KeyEvent&,
                                           const std::weak_ptr<KeyEventDispatcher>&)
{}

void KeyEventDispatcher::cancelPendingProbe(const KeyEvent&) {}

// The typed word is tracked here; the typing assistants (spell-check undo, automatic
// replacement, sentence capitalisation, sticky Shift, the spell check at word boundaries) are
// added around this step with their services. Until then every key passes.
bool KeyEventDispatcher::processTypingKey(const KeyEvent& event, KeyboardLayout layout,
                                          const std::weak_ptr<KeyEventDispatcher>&)
{
    if (TokenTracker::isModifierKey(event.virtualKey) || !event.keyDown)
        return false;
    m_tokenTracker.onKeyDown(event, layout);
    return false;
}

// The pending words and the sentence state belong to the typing assistants; until they exist
// there is nothing to forget.
void KeyEventDispatcher::discardPendingWords() {}

void KeyEventDispatcher::resetSentenceState(const char*) {}

void KeyEventDispatcher::handleInterruption(const char*, bool) {}

// The speech and sentence-punctuation coordinators are handed to the dispatcher with their
// features; until then it holds no reference to drop.
void KeyEventDispatcher::releasePendingRefs() {}

} // namespace tolvin
