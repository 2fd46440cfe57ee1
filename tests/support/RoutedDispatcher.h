#pragma once

// The hook callback's routing with the real key event dispatcher on a real input thread, fed by
// physical keys through winsim's keyboard hook: the services every dispatcher test wires the
// same way. Tests that use it link tolvin_typing and tolvin_platform_windows.
#include "support/InputThread.h"

#include "core/CachedSettings.h"
#include "core/ExclusionService.h"
#include "typing/HookRouter.h"
#include "input/HotkeyDefinitions.h"
#include "input/HotkeyManager.h"
#include "input/ISpeechHotkeyTarget.h"
#include "typing/KeyEventDispatcher.h"
#include "input/PromptHotkeyStorage.h"
#include "input/ReplacementLifecycle.h"
#include "input/TokenTracker.h"
#include "platform/windows/ClipboardProcessor.h"
#include "platform/windows/WinInputSourceManager.h"
#include "platform/windows/WinKeyboardHook.h"
#include "platform/windows/WinTextInjector.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tolvin::test {

// The dictation as the speech hotkeys see it: the requests in their order and a phase the test
// sets.
class RecordingSpeech : public ISpeechHotkeyTarget
{
public:
    Phase phase() const override { return currentPhase.load(); }
    void startRecording() override { add("start"); }
    void stopRecording() override { add("stop"); }
    void cancel() override { add("cancel"); }
    void startRecordingForPrompt(const PromptModel&, std::shared_ptr<PromptProcessor>) override
    {
        add("startForPrompt");
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_requests, {});
    }

    std::atomic<Phase> currentPhase{Phase::Idle};

private:
    void add(const char* request)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

class RoutedDispatcher
{
public:
    // Loads the hotkeys from the settings store and the prompt hotkeys from `promptSource` (may
    // be null), builds the dispatcher with `actions` and starts the hook; false when the hook
    // did not start.
    bool startRouting(DispatcherActions actions, std::shared_ptr<ITextExtractor> extractor,
                      const IPromptHotkeySource* promptSource = nullptr)
    {
        hotkeys->load();
        prompts = std::make_shared<PromptHotkeyStorage>(promptSource);
        prompts->rebuild();
        dispatcher = std::make_shared<KeyEventDispatcher>(
            tracker, sources, std::move(extractor), injector, clipboard, hotkeys, prompts,
            &hotkeyManager, &exclusions, nullptr, settings, &lifecycle, std::move(actions));
        router = std::make_unique<HookRouter>(dispatcher, sources, &lifecycle, &hotkeyManager,
                                              &exclusions, &tracker);
        lifecycle.keyboardHook = &hook;
        hook.setCallback([this](const KeyEvent& event) {
            const auto start = std::chrono::steady_clock::now();
            const bool swallow = router->route(event);
            if (onCallback)
                onCallback(std::chrono::steady_clock::now() - start);
            return swallow;
        });
        bool started = false;
        input.run([&] { started = hook.start(); });
        return started;
    }
    void stopRouting()
    {
        input.run([this] { hook.stop(); });
    }

    // Called on the input thread after every hook callback with its duration; set before
    // startRouting.
    std::function<void(std::chrono::steady_clock::duration)> onCallback;

    InputThread input;
    WinKeyboardHook hook;
    std::shared_ptr<WinInputSourceManager> sources = std::make_shared<WinInputSourceManager>();
    std::shared_ptr<WinTextInjector> injector = std::make_shared<WinTextInjector>();
    std::shared_ptr<ClipboardProcessor> clipboard = std::make_shared<ClipboardProcessor>();
    LayoutMaps maps;
    TokenTracker tracker{maps};
    HotkeyManager hotkeyManager;
    ExclusionService exclusions;
    ReplacementLifecycle lifecycle;
    std::shared_ptr<CachedSettings> settings = std::make_shared<CachedSettings>();
    std::shared_ptr<HotkeyDefinitions> hotkeys = std::make_shared<HotkeyDefinitions>();
    std::shared_ptr<PromptHotkeyStorage> prompts;
    std::shared_ptr<KeyEventDispatcher> dispatcher;
    std::unique_ptr<HookRouter> router;
};

} // namespace tolvin::test
