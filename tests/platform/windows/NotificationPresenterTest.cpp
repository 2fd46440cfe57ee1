// WinNotificationPresenter through winsim's message boxes: the texts, captions and styles of the
// boxes shown on the thread pool, and the dictionary prompt's answer.
#include "platform/windows/WinNotificationPresenter.h"
#include "support/TestEnvironment.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace tolvin {
namespace {

// Checks the message boxes that WinNotificationPresenter opens by reading winsim's record of them.
// The notices and the prompt return before their box has appeared, so the test waits for the
// record to grow or for the answer to arrive before checking anything. Permission is different:
// its callback runs inside the call itself.
TEST(WinNotificationPresenter, NoticesAndThePromptAreTopmostMessageBoxes)
{
    winsim::resetDesktop();
    platform::windows::WinNotificationPresenter presenter;

    bool granted = false;
    presenter.requestPermission([&](bool answer) { granted = answer; });
    EXPECT_TRUE(granted); // before it returned

    presenter.showSimpleNotification("Обновление словаря", "Слово «Привет» добавлено в словарь");
    // Waiting for each box before asking for the next keeps the count exact at every step.
    ASSERT_TRUE(test::waitUntil([] { return winsim::messageBoxes().size() == 1; }));
    // The speech-history notice is the same box.
    presenter.showSpeechHistoryNotification("Обновление словаря",
                                            "Слово «Привет» добавлено в словарь");
    ASSERT_TRUE(test::waitUntil([] { return winsim::messageBoxes().size() == 2; }));
    for (const winsim::MessageBoxRecord& box : winsim::messageBoxes()) {
        EXPECT_EQ(box.owner, nullptr);
        EXPECT_EQ(box.caption, u"Обновление словаря");
        EXPECT_EQ(box.text, u"Слово «Привет» добавлено в словарь");
        EXPECT_EQ(box.type, UINT(MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND | MB_TOPMOST));
    }

    struct Case
    {
        int button;
        bool expected;
    };
    // Cancel is what closing a box amounts to, and it must count as a refusal, just like No.
    for (const Case c : {Case{IDYES, true}, Case{IDNO, false}, Case{IDCANCEL, false}}) {
        winsim::setMessageBoxAnswer(c.button);
        // The value -1 means no answer yet, which keeps a refusal (0) apart from silence. The
        // callback holds a reference to this local, so the loop body must not end before the
        // answer has come.
        std::atomic<int> answer{-1};
        presenter.showDictionaryPrompt("привет", [&](bool add) { answer = add ? 1 : 0; });
        ASSERT_TRUE(test::waitUntil([&] { return answer != -1; }));
        EXPECT_EQ(answer == 1, c.expected);
    }
    // A copy of the last of the three prompts, unaffected by the box added below.
    const winsim::MessageBoxRecord prompt = winsim::messageBoxes().back();
    EXPECT_EQ(prompt.caption, u"Tolvin • Обучение словаря");
    EXPECT_EQ(prompt.text, u"Вы часто заменяете на слово «привет». Добавить его в словарь?");
    EXPECT_EQ(prompt.type, UINT(MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND | MB_TOPMOST));

    // Without a callback the box is still shown.
    const std::size_t before = winsim::messageBoxes().size();
    // With no callback there is no answer to wait for, so the growing box count is the only sign
    // that the prompt was shown.
    presenter.showDictionaryPrompt("мир", nullptr);
    EXPECT_TRUE(test::waitUntil([&] { return winsim::messageBoxes().size() == before + 1; }));
}

} // namespace
} // namespace tolvin
