// The prompt and translation hotkeys, pressed as physical keys through winsim's keyboard hook
// on a real input thread, start their text actions through the real key event dispatcher
// against the loopback test service.
#include "cloud/PromptHotkeyDesk.h"

#include "cloud/DeepLClient.h"
#include "cloud/TranslationManager.h"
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

// The text prompt and the translation hold the keys typed while they copy the selection and
// while they put the answer in, but not while the service answers: those keys reach the field at
// once. The prompt's delivery waits at the question whether the selection is still there.
TEST_F(HotkeyTextActionsTest, KeysWaitOnlyWhileATextActionTouchesTheField)
{
    dispatcher->setDeferredStepTimeout(std::chrono::seconds(20));
    test::Gate worker;
    test::Gate answer;
    std::mutex mutex;
    std::string asked;
    const auto ask = [&](const std::string& text) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            asked = text;
        }
        answer.pass();
    };
    service.setChatAnswer([&](const std::string& content) {
        ask(content);
        return std::string("Ответ");
    });
    service.setTranslation([&](const std::string& text, const std::string&) {
        ask(text);
        return std::string("Hello");
    });
    struct Case
    {
        const char* name;
        std::initializer_list<WORD> modifiers;
        WORD key;
        std::string asked;
        bool gatedDelivery;
        std::u16string expected;
    };
    const Case cases[] = {
        {"prompt", {VK_LCONTROL, VK_LMENU}, '1', "Скажи вежливо: Привет", true, u"Ответy, мир"},
        {"translation", {VK_LSHIFT, VK_LCONTROL}, 'T', "Привет", false, u"Hello, мир"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor->select(u"Привет, мир", 0, 6);
        // The copy: the clipboard worker is busy, the key typed waits until the selection is
        // copied.
        ASSERT_TRUE(test::occupyClipboardWorker(worker));
        answer.shut();
        gatedValidator.gate.shut();
        winsim::pressCombination(c.modifiers, c.key);
        winsim::pressKeys("x");
        EXPECT_EQ(editor->text(), u"Привет, мир");
        worker.open();

        // The service's answer: the held key follows the copy, and keys go through at once.
        ASSERT_TRUE(answer.waitForArrival());
        {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(asked, c.asked);
        }
        EXPECT_TRUE(test::waitUntil([this] { return editor->text() == u"x, мир"; }))
            << winsim::toUtf8(editor->text());
        winsim::pressCombination({VK_LSHIFT}, VK_HOME); // "x" selected for the answer
        EXPECT_TRUE(test::waitUntil([this] {
            const winsim::Selection selected = winsim::selection(editor->edit);
            return selected.start == 0 && selected.end == 1;
        }));
        answer.open();

        // The delivery: a key typed while the answer is put in lands after it.
        if (c.gatedDelivery) {
            ASSERT_TRUE(gatedValidator.gate.waitForArrival());
            winsim::pressKeys("y");
            EXPECT_EQ(editor->text(), u"x, мир");
        }
        gatedValidator.gate.open();
        settle();
        EXPECT_TRUE(test::waitUntil([&] {
            return !dispatcher->hasDeferredStep() && editor->text() == c.expected;
        })) << winsim::toUtf8(editor->text());
        EXPECT_TRUE(test::waitUntil([this] { return editor->userClipboardIsBack(); }));
    }
    EXPECT_FALSE(worker.timedOut || answer.timedOut || gatedValidator.gate.timedOut);
}

} // namespace
} // namespace tolvin
