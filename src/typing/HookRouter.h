#pragma once

#include "platform/KeyEvent.h"

#include <memory>

namespace tolvin {

class ExclusionService;
class HotkeyManager;
class IInputSourceManager;
class KeyEventDispatcher;
class TokenTracker;
struct ReplacementLifecycle;

// Decides, on the input thread and at once, what happens to one key event reported by the
// keyboard hook: the fixed order in which the typed-word tracker, the hotkey manager, the
// hotkeys of a running action, the dispatcher's hotkey handlers and its typing keys see it,
// and whether the key is swallowed (true) or passed to the focused program (false). It never
// waits: whatever types, copies or pastes is posted elsewhere by the handlers.
//
// The plain pointers refer to objects the entry point releases only after the hooks stopped;
// none may be null. The tracker is the dispatcher's own.
class HookRouter
{
public:
    HookRouter(std::shared_ptr<KeyEventDispatcher> dispatcher,
               std::shared_ptr<IInputSourceManager> inputSources, ReplacementLifecycle* lifecycle,
               HotkeyManager* hotkeyManager, ExclusionService* exclusions,
               TokenTracker* tokenTracker);

    // Any exception while routing lets the key pass; changes made before it stay.
    bool route(const KeyEvent& event) const noexcept;

private:
    bool routeUnguarded(const KeyEvent& event) const;
    bool routeDuringAction(const KeyEvent& event) const;
    bool offerToHandlers(const KeyEvent& event) const;

    std::shared_ptr<KeyEventDispatcher> m_dispatcher;
    std::weak_ptr<KeyEventDispatcher> m_weakDispatcher;
    std::shared_ptr<IInputSourceManager> m_inputSources;
    ReplacementLifecycle* m_lifecycle;
    HotkeyManager* m_hotkeyManager;
    ExclusionService* m_exclusions;
    TokenTracker* m_tokenTracker;
};

} // namespace tolvin
