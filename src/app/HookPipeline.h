#pragma once

#include "platform/KeyEvent.h"

#include <functional>
#include <memory>

namespace tolvin {
class ExclusionService;
class HotkeyManager;
class IInputSourceManager;
class KeyEventDispatcher;
class TokenTracker;
struct ReplacementLifecycle;
} // namespace tolvin

namespace tolvin::app {

// What the keyboard hook's callback works over: two shared services and four objects of the
// entry point's frame, released only after the hooks have stopped.
struct HookPipelineDeps
{
    std::shared_ptr<KeyEventDispatcher> dispatcher;
    std::shared_ptr<IInputSourceManager> inputSources;
    ReplacementLifecycle* lifecycle = nullptr;
    HotkeyManager* hotkeyManager = nullptr;
    ExclusionService* exclusions = nullptr;
    TokenTracker* tokenTracker = nullptr;
};

// The keyboard hook's callback: routes each key event (HookRouter) and answers whether it is
// swallowed; it never lets an exception out. Install it with IKeyboardHook::setCallback before
// the hook starts. Throws std::invalid_argument when a dependency is missing.
std::function<bool(const KeyEvent&)> makeHookCallback(HookPipelineDeps deps);

} // namespace tolvin::app
