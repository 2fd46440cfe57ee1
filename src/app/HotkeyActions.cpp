/*
 * Builds the callback that turns a modifier tap into at most one action. The callback first rules
 * out excluded programs and a hotkey already in progress, then tries the actions in a fixed order,
 * which decides when two hotkeys share a tap.
 */
#include "app/HotkeyActions.h"

#include "core/CachedSettings.h"
#include "core/ExclusionService.h"
#include "input/HotkeyDefinitions.h"
#include "typing/KeyEventDispatcher.h"
#include "input/ReplacementLifecycle.h"

namespace tolvin::app {

namespace {

bool isAltKey(std::uint16_t key)
{
    return key == 0x12 || key == 0xA4 || key == 0xA5;
}

} // namespace

std::function<void(std::uint16_t)> makeHotkeyDispatcher(HotkeyActionDeps deps)
{
    return [deps = std::move(deps)](std::uint16_t key) {
        // Every call keeps the services alive until it returns.
        const HotkeyActionDeps held = deps;
        // A null `exclusions` skips this check. The lifecycle, dispatcher and hotkey definitions
        // are used without a test, so they must be set.
        if (held.exclusions &&
            (held.exclusions->hangsOnLayoutSwitch() || held.exclusions->isActiveProgramExcluded()))
            return;
        if (held.lifecycle->isHotkeyInProgress())
            return;
        KeyEventDispatcher& dispatcher = *held.dispatcher;
        if (dispatcher.startPromptForTap(key))
            return;

        // A speech tap ends here, so no later action with the same hotkey starts as well.
        HotkeyDef speech;
        HotkeyDef sentencePunctuation;
        held.hotkeyDefinitions->speechHotkeys(speech, sentencePunctuation);
        if (speech.matchesModifierTap(key))
            return;

        HotkeyDef caseSwitch;
        HotkeyDef translation;
        HotkeyDef addWord;
        HotkeyDef layoutSwitch;
        held.hotkeyDefinitions->actionHotkeys(caseSwitch, translation, addWord, layoutSwitch);
        if (addWord.matchesModifierTap(key)) {
            dispatcher.startAddWord(isAltKey(key));
            return;
        }
        if (caseSwitch.matchesModifierTap(key)) {
            dispatcher.startCaseSwitch();
            return;
        }
        // The switch comes from the settings snapshot: nothing reads the settings store on the
        // input thread.
        if (translation.matchesModifierTap(key) && held.cachedSettings &&
            held.cachedSettings->translationEnabled.load(std::memory_order_relaxed) &&
            dispatcher.startTranslation())
            return;
        // A translation tap that starts nothing, for example because translation is disabled,
        // falls through to here and can still switch the layout.
        if (layoutSwitch.matchesModifierTap(key))
            dispatcher.startLayoutSwitch();
    };
}

} // namespace tolvin::app
