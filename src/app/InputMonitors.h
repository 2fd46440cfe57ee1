#pragma once

#include <memory>

namespace tolvin {
class AutoReplacer;
class ExclusionService;
class HotkeyManager;
class IFocusMonitor;
class KeyEventDispatcher;
class ReplacementExecutor;
class TokenTracker;
struct PlatformServices;
} // namespace tolvin

namespace tolvin::app {

struct HookPipelineDeps;
struct InputThreadRecord;

// What the mouse and focus reactions work over.
struct InputMonitorDeps
{
    PlatformServices& platform;
    InputThreadRecord& inputThread;
    TokenTracker* tokenTracker = nullptr;
    std::shared_ptr<AutoReplacer> autoReplacer;
    std::shared_ptr<KeyEventDispatcher> dispatcher;
    ExclusionService& exclusions;
    std::shared_ptr<ReplacementExecutor> replacementExecutor;
};

// Nothing is tracked while a password field has the focus, and the exclusion service reports
// the secure field to its callers. Installed before the keyboard hook starts, so that no key
// is ever seen without them. A null focus monitor means no secure field is ever focused.
void installSecureFieldPredicates(IFocusMonitor* focusMonitor, TokenTracker& tokenTracker,
                                  ExclusionService& exclusions);

// The keyboard side of the pipeline's start, in the entry point's order: the secure-field
// predicates, the hook callback (makeHookCallback over `deps`), the input thread, then the
// keyboard hook on it, so that the very first key already meets the predicates. True when the
// keyboard hook started; a bundle without one starts only the thread.
bool startKeyboardPipeline(PlatformServices& platform, InputThreadRecord& inputThread,
                           const HookPipelineDeps& deps);

// A mouse button resets the typed word and the typing services; the mouse hook is started on
// the input thread. A focus change resets them too and tells the exclusion service the program
// in the foreground; the focus monitor is started on the calling (GUI) thread. A monitor the
// bundle lacks is skipped.
void wireInputMonitors(const InputMonitorDeps& deps);

// Empties every input callback: the hotkey manager's, the focus monitor's, the mouse hook's and
// the keyboard hook's. Call after both hooks and the focus monitor have stopped.
void detachInputCallbacks(PlatformServices& platform, HotkeyManager& hotkeyManager);

} // namespace tolvin::app
