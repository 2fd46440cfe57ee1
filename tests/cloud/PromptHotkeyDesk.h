#pragma once

#include "cloud/CloudFixture.h"
#include "cloud/EditorWithSelection.h"

#include "core/ClipboardWorker.h"
#include "cloud/OpenAIService.h"
#include "cloud/PromptManager.h"
#include "cloud/PromptProcessor.h"
#include "platform/windows/WinContextValidator.h"
#include "support/RoutedDispatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tolvin::test {

// The prompt hotkeys as the running program has them: the cloud stack against the loopback test
// service, a simulated editor with a selection in the foreground, the real chat service and
// prompt processor over a prompt library, and the key routing on a real input thread fed by
// physical keys through winsim.
class PromptHotkeyDesk : public CloudFixture, protected RoutedDispatcher
{
protected:
    void SetUp() override
    {
        CloudFixture::SetUp();
        editor.emplace();
        app::startClipboardWorkerThread();
        chat =
            std::make_unique<OpenAIService>(&authed, &connectivity, nullptr, service.baseUrlUtf8());
        exclusions.setActiveProgram("C:\\Windows\\notepad.exe");
    }
    void TearDown() override
    {
        settle();
        stopRouting();
        app::stopClipboardWorkerThread();
        CloudFixture::TearDown();
    }
    // Starts the routing with `actions`, the prompt processor and the library's hotkeys.
    bool startPromptRouting(DispatcherActions actions)
    {
        actions.promptProcessor =
            std::make_shared<PromptProcessor>(clipboard, promptValidator, *chat, nullptr);
        actions.promptManager = &library;
        return startRouting(std::move(actions), nullptr, &library);
    }
    // Until the hotkey action under way has ended and the editor has handled every key.
    void settle()
    {
        ASSERT_TRUE(waitUntil([this] { return !lifecycle.isHotkeyInProgress(); }, 20000));
        winsim::waitForInputIdle();
    }

    std::optional<EditorWithSelection> editor;
    WinContextValidator validator{nullptr};
    // What the prompt processor asks whether the selection is still there; set before
    // startPromptRouting.
    IContextValidator* promptValidator = &validator;
    std::unique_ptr<OpenAIService> chat;
    PromptManager library;
};

} // namespace tolvin::test
