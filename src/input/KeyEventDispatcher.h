#pragma once

#include "input/HotkeyDef.h"
#include "input/KeyboardLayout.h"
#include "platform/KeyEvent.h"

#include <memory>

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

// Holds the services the input thread needs to act on a key and offers the hook callback one
// handler per hotkey and one for the remaining typing keys. Every handler runs on the input
// thread, answers at once (true: the key is taken and swallowed) and leaves any typing,
// copying or pasting to ReplacementLifecycle::executeHotkeyAsync.
//
// Created once by the entry point as a shared object: the hook callback and the input monitors
// hold shared references, deferred steps weak ones. The handlers are virtual so that the
// routing can be exercised with scripted handlers.
class KeyEventDispatcher
{
public:
    // Shared services are kept; the tracker, hotkey manager, exclusion service, sound player and
    // lifecycle are objects of the entry point's frame that outlive the dispatcher's use.
    KeyEventDispatcher(
        TokenTracker& tokenTracker, std::shared_ptr<IInputSourceManager> inputSources,
        std::shared_ptr<ITextExtractor> textExtractor, std::shared_ptr<ITextInjector> textInjector,
        std::shared_ptr<IClipboard> clipboard, std::shared_ptr<HotkeyDefinitions> hotkeyDefinitions,
        std::shared_ptr<PromptHotkeyStorage> promptHotkeys, HotkeyManager* hotkeyManager,
        ExclusionService* exclusions, SoundPlayer* soundPlayer,
        std::shared_ptr<CachedSettings> cachedSettings, ReplacementLifecycle* lifecycle);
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

    // ---- typing keys
    // Every modifier key, down and up.
    virtual void handleModifierKey(const KeyEvent& event,
                                   const std::weak_ptr<KeyEventDispatcher>& self);
    // Every key-down of another key.
    virtual void cancelPendingProbe(const KeyEvent& event);
    // Every key no hotkey took, key-downs and key-ups; true: swallow.
    virtual bool processTypingKey(const KeyEvent& event, KeyboardLayout layout,
                                  const std::weak_ptr<KeyEventDispatcher>& self);

    // ---- interruptions (pointer clicks, focus changes, dictation); reasons are static labels
    virtual void discardPendingWords();
    virtual void resetSentenceState(const char* reason);
    virtual void handleInterruption(const char* reason, bool afterPointer);

    // Drops the references to services released before the dispatcher at shut-down.
    virtual void releasePendingRefs();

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
};

} // namespace tolvin
