// The prompt and translation hotkeys, pressed as physical keys through winsim's keyboard hook
// on a real input thread, start their text actions through the real key event dispatcher
// against the loopback test service.
#include "cloud/CloudFixture.h"
#include "cloud/EditorWithSelection.h"

#include "app/CachedSettings.h"
#include "app/ClipboardWorker.h"
#include "app/ExclusionService.h"
#include "cloud/DeepLClient.h"
#include "cloud/OpenAIService.h"
#include "cloud/PromptManager.h"
#include "cloud/PromptProcessor.h"
#include "cloud/TranslationManager.h"
#include "input/HookRouter.h"
#include "input/HotkeyDefinitions.h"
#include "input/HotkeyManager.h"
#include "input/KeyEventDispatcher.h"
#include "input/PromptHotkeyStorage.h"
#include "input/ReplacementLifecycle.h"
#include "input/TokenTracker.h"
#include "platform/windows/ClipboardProcessor.h"
#include "platform/windows/WinContextValidator.h"
#include "platform/windows/WinInputSourceManager.h"
#include "platform/windows/WinKeyboardHook.h"
#include "platform/windows/WinTextInjector.h"
#include "support/RoutedDispatcher.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

namespace tolvin {
namespace {

class HotkeyTextActionsTest : public test::CloudFixture, protected test::RoutedDispatcher
{
protected:
    void SetUp() override
    {
        CloudFixture::SetUp();
        editor.emplace();
        app::startClipboardWorkerThread();
        chat =
            std::make_unique<OpenAIService>(&authed, &connectivity, nullptr, service.baseUrlUtf8());
        translator = std::make_unique<DeepLClient>(&authed, &connectivity, service.baseUrlUtf8());
        library.upsertPrompt(
            {"id-1", "Вежливо", "Скажи вежливо: {{copied_text}}", "Ctrl+Alt+1", "", "gpt-5-mini"});
        exclusions.setActiveProgram("C:\\Windows\\notepad.exe");

        DispatcherActions actions;
        actions.promptProcessor =
            std::make_shared<PromptProcessor>(clipboard, &validator, *chat, nullptr);
        actions.translationManager =
            std::make_shared<TranslationManager>(clipboard, *translator, nullptr);
        actions.promptManager = &library;
        ASSERT_TRUE(startRouting(actions, nullptr, &library));
    }
    void TearDown() override
    {
        settle();
        stopRouting();
        app::stopClipboardWorkerThread();
        CloudFixture::TearDown();
    }
    void settle()
    {
        ASSERT_TRUE(test::waitUntil([this] { return !lifecycle.isHotkeyInProgress(); }, 20000));
    }

    std::optional<test::EditorWithSelection> editor;
    WinContextValidator validator{nullptr};
    std::unique_ptr<OpenAIService> chat;
    std::unique_ptr<DeepLClient> translator;
    PromptManager library;
};

TEST_F(HotkeyTextActionsTest, PromptAndTranslationHotkeysRunTheirActions)
{
    service.setChatAnswer([](const std::string& content) { return "Ответ на «" + content + "»"; });
    winsim::pressCombination({VK_LCONTROL, VK_LMENU}, '1');
    settle();
    EXPECT_EQ(editor->text(), u"Ответ на «Скажи вежливо: Привет», мир");
    EXPECT_TRUE(test::waitUntil([this] { return editor->userClipboardIsBack(); }));

    editor->select(u"Привет, мир", 0, 6);
    winsim::pressCombination({VK_LSHIFT, VK_LCONTROL}, 'T');
    settle();
    EXPECT_EQ(editor->text(), u"[EN] Привет, мир");
    EXPECT_TRUE(test::waitUntil([this] { return editor->userClipboardIsBack(); }));

    // Translation switched off in the settings snapshot: the hotkey starts nothing.
    settings->translationEnabled = false;
    editor->select(u"Привет, мир", 0, 6);
    const std::size_t sent = service.requests(test::TestService::Route::Translate).size();
    winsim::pressCombination({VK_LSHIFT, VK_LCONTROL}, 'T');
    settle();
    EXPECT_EQ(service.requests(test::TestService::Route::Translate).size(), sent);
    EXPECT_EQ(editor->text(), u"Привет, мир");
}

} // namespace
} // namespace tolvin
