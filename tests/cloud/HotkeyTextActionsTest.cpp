// The prompt and translation hotkeys, pressed as physical keys through winsim's keyboard hook
// on a real input thread, start their text actions through the real key event dispatcher
// against the loopback test service.
#include "cloud/PromptHotkeyDesk.h"

#include "cloud/DeepLClient.h"
#include "cloud/TranslationManager.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

namespace tolvin {
namespace {

class HotkeyTextActionsTest : public test::PromptHotkeyDesk
{
protected:
    void SetUp() override
    {
        PromptHotkeyDesk::SetUp();
        translator = std::make_unique<DeepLClient>(&authed, &connectivity, service.baseUrlUtf8());
        library.upsertPrompt(
            {"id-1", "Вежливо", "Скажи вежливо: {{copied_text}}", "Ctrl+Alt+1", "", "gpt-5-mini"});

        DispatcherActions actions;
        actions.translationManager =
            std::make_shared<TranslationManager>(clipboard, *translator, nullptr);
        ASSERT_TRUE(startPromptRouting(actions));
    }

    std::unique_ptr<DeepLClient> translator;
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
