// The prompt and translation hotkeys, pressed as physical keys through winsim's keyboard hook
// on a real input thread, start their text actions through the real key event dispatcher
// against the loopback test service.
#include "cloud/PromptHotkeyDesk.h"

#include "cloud/DeepLClient.h"
#include "cloud/TranslationManager.h"
#include "core/ClipboardWorker.h"
#include "support/Gate.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

namespace tolvin {
namespace {

// The real validator, held at a gate before it answers whether the selection is still there.
class GatedValidator : public IContextValidator
{
public:
    explicit GatedValidator(IContextValidator& real) : m_real(real) {}
    bool isSecureFieldFocused() override { return m_real.isSecureFieldFocused(); }
    std::string foregroundWindowClass() override { return m_real.foregroundWindowClass(); }
    bool checkValidTextContext() const override { return m_real.checkValidTextContext(); }
    bool hasTextSelection() override
    {
        gate.pass();
        return m_real.hasTextSelection();
    }

    test::Gate gate;

private:
    IContextValidator& m_real;
};

class HotkeyTextActionsTest : public test::PromptHotkeyDesk
{
protected:
    void SetUp() override
    {
        PromptHotkeyDesk::SetUp();
        promptValidator = &gatedValidator;
        translator = std::make_unique<DeepLClient>(&authed, &connectivity, service.baseUrlUtf8());
        library.upsertPrompt(
            {"id-1", "Вежливо", "Скажи вежливо: {{copied_text}}", "Ctrl+Alt+1", "", "gpt-5-mini"});

        DispatcherActions actions;
        actions.translationManager =
            std::make_shared<TranslationManager>(clipboard, *translator, nullptr);
        ASSERT_TRUE(startPromptRouting(actions));
    }

    std::unique_ptr<DeepLClient> translator;
    GatedValidator gatedValidator{validator};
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

// A text prompt holds the keys typed while it copies the selection and while it puts the answer
// in, but not while the service answers: those keys reach the field at once.
TEST_F(HotkeyTextActionsTest, KeysWaitOnlyWhileAPromptTouchesTheField)
{
    dispatcher->setDeferredStepTimeout(std::chrono::seconds(20));
    test::Gate worker;
    test::Gate answer;
    std::mutex mutex;
    std::string asked;
    service.setChatAnswer([&](const std::string& content) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            asked = content;
        }
        answer.pass();
        return std::string("Ответ");
    });

    // The copy: the clipboard worker is busy, the key typed waits until the selection is copied.
    worker.shut();
    app::runOnClipboardWorker([&worker] { worker.pass(); });
    ASSERT_TRUE(worker.waitForArrival());
    answer.shut();
    gatedValidator.gate.shut();
    winsim::pressCombination({VK_LCONTROL, VK_LMENU}, '1');
    winsim::pressKeys("x");
    EXPECT_EQ(editor->text(), u"Привет, мир");
    worker.open();

    // The service's answer: the held key follows the copy, and keys go through at once.
    ASSERT_TRUE(answer.waitForArrival());
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(asked, "Скажи вежливо: Привет");
    }
    EXPECT_TRUE(test::waitUntil([this] { return editor->text() == u"x, мир"; }))
        << winsim::toUtf8(editor->text());
    winsim::pressCombination({VK_LSHIFT}, VK_HOME); // "x" selected for the answer
    EXPECT_TRUE(test::waitUntil([this] {
        return winsim::selection(editor->edit).start == 0 && winsim::selection(editor->edit).end == 1;
    }));
    answer.open();

    // The delivery: a key typed while the answer is put in lands after it.
    ASSERT_TRUE(gatedValidator.gate.waitForArrival());
    winsim::pressKeys("y");
    EXPECT_EQ(editor->text(), u"x, мир");
    gatedValidator.gate.open();
    settle();
    EXPECT_TRUE(test::waitUntil([this] {
        return !dispatcher->hasDeferredStep() && editor->text() == u"Ответy, мир";
    })) << winsim::toUtf8(editor->text());
    EXPECT_TRUE(test::waitUntil([this] { return editor->userClipboardIsBack(); }));
    EXPECT_FALSE(worker.timedOut || answer.timedOut || gatedValidator.gate.timedOut);
}

} // namespace
} // namespace tolvin
