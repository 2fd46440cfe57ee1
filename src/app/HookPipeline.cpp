/*
 * Checks the hook's dependencies once at setup, then wraps a HookRouter in the callback that
 * handles each key.
 */
#include "app/HookPipeline.h"

#include "typing/HookRouter.h"

#include <stdexcept>
#include <utility>

namespace tolvin::app {

std::function<bool(const KeyEvent&)> makeHookCallback(HookPipelineDeps deps)
{
    if (!deps.dispatcher || !deps.inputSources || !deps.lifecycle || !deps.hotkeyManager ||
        !deps.exclusions || !deps.tokenTracker)
        throw std::invalid_argument(
            "makeHookCallback: a dependency of the hook pipeline is missing");
    HookRouter router(std::move(deps.dispatcher), std::move(deps.inputSources), deps.lifecycle,
                      deps.hotkeyManager, deps.exclusions, deps.tokenTracker);
    // The callback owns the router. The lambda is not mutable, so route() has to be callable on a
    // const router.
    return [router = std::move(router)](const KeyEvent& event) { return router.route(event); };
}

} // namespace tolvin::app
