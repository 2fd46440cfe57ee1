#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tolvin {
struct CachedSettings;
class ExclusionService;
class HotkeyDefinitions;
class KeyEventDispatcher;
struct ReplacementLifecycle;
} // namespace tolvin

namespace tolvin::app {

struct HotkeyActionDeps
{
    ReplacementLifecycle* lifecycle = nullptr;
    ExclusionService* exclusions = nullptr;
    std::shared_ptr<HotkeyDefinitions> hotkeyDefinitions;
    std::shared_ptr<KeyEventDispatcher> dispatcher;
    std::shared_ptr<CachedSettings> cachedSettings;
};

// The hotkey manager's callback for lone modifier taps (the key code of the tapped modifier):
// starts the prompt, add-word, case-switch, translation or layout-switch action whose hotkey is
// that tap. Runs on the input thread and only posts work; the speech hotkey's taps are the key
// event dispatcher's.
std::function<void(std::uint16_t)> makeHotkeyDispatcher(HotkeyActionDeps deps);

} // namespace tolvin::app
