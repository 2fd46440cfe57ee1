#include "app/InputMonitors.h"

#include "core/ExclusionService.h"
#include "app/HookPipeline.h"
#include "app/InputThread.h"
#include "dictionary/AutoReplacer.h"
#include "dictionary/ReplacementExecutor.h"
#include "input/HotkeyManager.h"
#include "typing/KeyEventDispatcher.h"
#include "input/TokenTracker.h"
#include "platform/PlatformServices.h"

#include <string>

namespace tolvin::app {

namespace {

constexpr const char* mouseClickReason = "mouse_click";
constexpr const char* focusChangeReason = "focus_change";
constexpr const char* pointerInterruption = "pointer interruption";

} // namespace

void installSecureFieldPredicates(IFocusMonitor* focusMonitor, TokenTracker& tokenTracker,
                                  ExclusionService& exclusions)
{
    tokenTracker.setTrackingAllowedPredicate(
        [focusMonitor] { return !focusMonitor || !focusMonitor->isSecureFieldFocused(); });
    exclusions.setSecureFieldPredicate(
        [focusMonitor] { return focusMonitor && focusMonitor->isSecureFieldFocused(); });
}

bool startKeyboardPipeline(PlatformServices& platform, InputThreadRecord& inputThread,
                           const HookPipelineDeps& deps)
{
    if (deps.tokenTracker && deps.exclusions)
        installSecureFieldPredicates(platform.focusMonitor.get(), *deps.tokenTracker,
                                     *deps.exclusions);
    if (platform.keyboardHook)
        platform.keyboardHook->setCallback(makeHookCallback(deps));
    startInputThread(inputThread);
    return platform.keyboardHook && startKeyboardHook(inputThread, *platform.keyboardHook);
}

void wireInputMonitors(const InputMonitorDeps& deps)
{
    TokenTracker* tracker = deps.tokenTracker;
    if (IMouseHook* mouseHook = deps.platform.mouseHook.get()) {
        mouseHook->setCallback(
            [tracker, autoReplacer = deps.autoReplacer, dispatcher = deps.dispatcher] {
                if (tracker)
                    tracker->requestReset(mouseClickReason);
                if (autoReplacer)
                    autoReplacer->reset();
                if (dispatcher) {
                    dispatcher->discardPendingWords();
                    dispatcher->resetSentenceState(pointerInterruption);
                    dispatcher->handleInterruption(pointerInterruption, true);
                }
            });
        // A hook that fails to start leaves the program running without it.
        runOnInputThread(deps.inputThread, [mouseHook] { mouseHook->start(); });
    }

    std::unique_ptr<IFocusMonitor>* focusSlot = &deps.platform.focusMonitor;
    if (IFocusMonitor* focusMonitor = focusSlot->get()) {
        ExclusionService* exclusions = &deps.exclusions;
        focusMonitor->setFocusChangedCallback(
            [tracker, focusSlot, exclusions, autoReplacer = deps.autoReplacer,
             executor = deps.replacementExecutor, dispatcher = deps.dispatcher] {
                if (tracker)
                    tracker->requestReset(focusChangeReason);
                if (autoReplacer)
                    autoReplacer->reset();
                if (dispatcher)
                    dispatcher->discardPendingWords();
                IFocusMonitor* monitor = focusSlot->get();
                if (!monitor)
                    return;
                // Without a known path the active program stays what it was.
                std::string path = monitor->foregroundProcessPath();
                if (!path.empty())
                    exclusions->setActiveProgram(std::move(path));
            });
        focusMonitor->start();
    }
}

void detachInputCallbacks(PlatformServices& platform, HotkeyManager& hotkeyManager)
{
    hotkeyManager.setCaptureCallback({});
    hotkeyManager.setHotkeyCallback({});
    if (platform.focusMonitor) {
        platform.focusMonitor->setFocusChangedCallback({});
        platform.focusMonitor->setAuxCallback({});
    }
    if (platform.mouseHook)
        platform.mouseHook->setCallback({});
    if (platform.keyboardHook)
        platform.keyboardHook->clearCallbacks();
}

} // namespace tolvin::app
