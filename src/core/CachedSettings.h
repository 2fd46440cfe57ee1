#pragma once

#include <atomic>
#include <cstdint>

namespace tolvin {

enum class SpellCheckSensitivity : std::int32_t { Low = 0, Medium = 1, High = 2 };

// The feature switches that code on the input thread consults while it decides whether a key
// is swallowed. The GUI thread copies them from the settings store at start-up and after every
// settings change; readers load single fields at any time, without a lock. A reader that runs
// during a reload may see some fields new and others still old.
struct CachedSettings
{
    std::atomic<bool> autoReplacementEnabled{true};
    std::atomic<bool> stickyShiftNormalizationEnabled{true};
    std::atomic<bool> translationEnabled{true};
    std::atomic<bool> listContinuationEnabled{true};
    std::atomic<bool> spellCheckEnabled{false};
    std::atomic<std::int32_t> spellCheckMinWordLength{5};
    std::atomic<SpellCheckSensitivity> spellCheckSensitivity{SpellCheckSensitivity::Medium};
    std::atomic<bool> speechRecognitionEnabled{false};
    std::atomic<bool> speechHotkeyToggleMode{false};
    std::atomic<bool> sentencePunctuationEnabled{false};
    // Written only by the user-interface shell's focus handler; reload leaves it alone.
    std::atomic<bool> settingsWindowFocused{false};

    // Re-reads the ten settings fields from the settings store (GUI thread only).
    static void reload(CachedSettings& settings);
};

} // namespace tolvin
