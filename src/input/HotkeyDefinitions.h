#pragma once

#include "input/HotkeyDef.h"

#include <atomic>

namespace tolvin {

// The six configured hotkeys. Loaded from the settings store on the GUI thread and read on
// the input thread for every key; each hotkey is swapped as one atomic word, so a reader
// never sees half of one (it may see a reload half done).
class HotkeyDefinitions
{
public:
    // Settings keys and the hotkeys used when a key is absent.
    static constexpr const char* CaseSwitchKey = "caseSwitchHotkey";
    static constexpr const char* TranslationKey = "translationHotkey";
    static constexpr const char* AddWordKey = "addWordHotkey";
    static constexpr const char* LayoutSwitchKey = "layoutSwitchHotkey";
    static constexpr const char* SpeechKey = "speechHotkey";
    static constexpr const char* SentencePunctuationKey = "sentencePunctuationHotkey";

    // Every hotkey starts invalid until `load`.
    HotkeyDefinitions() = default;
    HotkeyDefinitions(const HotkeyDefinitions&) = delete;
    HotkeyDefinitions& operator=(const HotkeyDefinitions&) = delete;

    // Reads the six keys from the default settings store. A stored text that does not parse,
    // an empty one included, leaves that action without a hotkey.
    void load();

    void actionHotkeys(HotkeyDef& caseSwitch, HotkeyDef& translation, HotkeyDef& addWord,
                       HotkeyDef& layoutSwitch) const;
    void speechHotkeys(HotkeyDef& speech, HotkeyDef& sentencePunctuation) const;

private:
    static_assert(std::atomic<HotkeyDef>::is_always_lock_free);

    std::atomic<HotkeyDef> m_caseSwitch{HotkeyDef{}};
    std::atomic<HotkeyDef> m_translation{HotkeyDef{}};
    std::atomic<HotkeyDef> m_addWord{HotkeyDef{}};
    std::atomic<HotkeyDef> m_layoutSwitch{HotkeyDef{}};
    std::atomic<HotkeyDef> m_speech{HotkeyDef{}};
    std::atomic<HotkeyDef> m_sentencePunctuation{HotkeyDef{}};
};

} // namespace tolvin
