// Probe transactions and the late-copy guard on winsim's clipboard through ClipboardProcessor,
// with a simulated program whose edit control answers the probe's Ctrl+C.
#include "typing/ProbeTransaction.h"
#include "typing/ClipboardRestoreGuard.h"

#include "platform/windows/ClipboardProcessor.h"
#include "support/TestEnvironment.h"

#include <winsim/desktop.h>

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>

namespace tolvin::speech {
namespace {

using Guard = SentencePunctuationClipboardProbe::ClipboardRestoreGuard;
using Transaction = SentencePunctuationClipboardProbe::ProbeTransaction;
using test::waitUntil;

class ProbeTransactionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        target = winsim::startProgram(u"C:\\Program Files\\Editor\\editor.exe");
        user = winsim::startProgram(u"C:\\Windows\\explorer.exe");
        edit = winsim::createEditControl(winsim::createWindow(target, u"Editor", u"Editor"));
        winsim::setForegroundWindow(edit);
        winsim::setControlText(edit, u"Привет мир");
        winsim::setSelection(edit, 6, 10); // " мир"
        ASSERT_TRUE(winsim::setClipboardText(user, u"мой текст"));
    }

    // What the probe does to read the selection: an empty clipboard, Ctrl+C, the text read.
    void probeCopy(Transaction& transaction)
    {
        transaction.touched = true;
        ASSERT_TRUE(clipboard->setText(L""));
        ASSERT_TRUE(clipboard->sendCopy());
        winsim::waitForInputIdle();
        if (std::optional<std::wstring> copied = clipboard->getText(); copied && !copied->empty())
            transaction.copiedTexts.insert(*copied);
    }
    // A transaction that read " мир"; the target answers the copy once more, `lateMs` after it
    // has been restored.
    void probeWithLateAnswer(std::uint64_t lateMs)
    {
        Transaction transaction(clipboard, guard);
        probeCopy(transaction);
        ASSERT_EQ(transaction.copiedTexts, std::unordered_set<std::wstring>{L" мир"});
        winsim::setCopyBehaviour(edit, winsim::CopyBehaviour::Late, lateMs);
        ASSERT_TRUE(clipboard->sendCopy());
        winsim::waitForInputIdle();
    }
    static bool userClipboard()
    {
        return winsim::clipboardText() == std::optional<std::u16string>(u"мой текст");
    }
    static bool lateCopyOnClipboard()
    {
        return winsim::clipboardText() == std::optional<std::u16string>(u" мир");
    }

    winsim::Program target;
    winsim::Program user;
    HWND edit = nullptr;
    std::atomic<std::int64_t> clockNs{0};
    std::shared_ptr<ClipboardProcessor> clipboard = std::make_shared<ClipboardProcessor>();
    std::shared_ptr<Guard> guard =
        std::make_shared<Guard>(clipboard, [this] { return clockNs.load(); });
};

TEST_F(ProbeTransactionTest, ATransactionRestoresTheClipboardOnlyWhenItChangedIt)
{
    const DWORD before = winsim::clipboardSequenceNumber();
    {
        Transaction untouched(clipboard, guard);
        EXPECT_TRUE(untouched.backup.hasText);
        EXPECT_EQ(untouched.backup.text, L"мой текст");
        EXPECT_FALSE(untouched.takeDeferredRestore());
    }
    EXPECT_EQ(winsim::clipboardSequenceNumber(), before);

    {
        Transaction transaction(clipboard, guard);
        probeCopy(transaction);
        EXPECT_TRUE(lateCopyOnClipboard());
    }
    EXPECT_TRUE(userClipboard());

    // A deferred restore: nothing at the end of the transaction, everything when it runs.
    std::function<void()> deferred;
    {
        Transaction transaction(clipboard, guard);
        probeCopy(transaction);
        deferred = transaction.takeDeferredRestore();
        ASSERT_TRUE(deferred);
        EXPECT_FALSE(transaction.touched);
    }
    EXPECT_TRUE(lateCopyOnClipboard());
    deferred();
    EXPECT_TRUE(userClipboard());

    // Without a clipboard or a guard there is nothing to do.
    Transaction bare(nullptr, nullptr);
    bare.touched = true;
    EXPECT_FALSE(bare.takeDeferredRestore());
}

TEST_F(ProbeTransactionTest, RestoreAndVerifyChecksWhatTheClipboardHoldsAfterwards)
{
    ClipboardBackup withText;
    withText.hasText = true;
    withText.text = L"назад";
    EXPECT_TRUE(guard->restoreAndVerify(withText));
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"назад"));

    const ClipboardBackup empty; // the user had no text
    EXPECT_TRUE(guard->restoreAndVerify(empty));
    EXPECT_FALSE(winsim::clipboardText());

    winsim::setApiFailure("EmptyClipboard", true);
    EXPECT_FALSE(guard->restoreAndVerify(withText));
    winsim::setApiFailure("EmptyClipboard", false);
    EXPECT_FALSE(std::make_shared<Guard>(nullptr)->restoreAndVerify(withText));
}

TEST_F(ProbeTransactionTest, ProbeArtifactsAreProbeTextsWithinTheWatch)
{
    ClipboardBackup backup;
    backup.hasText = true;
    backup.text = L"мой";
    const Guard::TextSet copied = {L"мой", L"мир"};
    struct Case
    {
        const char* name;
        std::optional<std::wstring> current;
        std::int64_t now;
        bool artifact;
    };
    const Case cases[] = {
        {"a probe text", L"мир", 10, true},         {"at the deadline", L"мир", 20, true},
        {"past the deadline", L"мир", 21, false},   {"no text", std::nullopt, 10, false},
        {"the user's own text", L"мой", 10, false}, {"something else", L"новое", 10, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Guard::isProbeArtifact(c.current, backup, copied, c.now, 20), c.artifact)
            << c.name;
}

TEST_F(ProbeTransactionTest, ALateCopyAfterTheRestoreIsUndone)
{
    const DWORD before = winsim::clipboardSequenceNumber();
    probeWithLateAnswer(500);
    ASSERT_TRUE(userClipboard()); // restored at the end of the transaction
    const DWORD restored = winsim::clipboardSequenceNumber();
    EXPECT_GT(restored, before);
    // The late copy lands half a second later; the guard puts the user's text back.
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(waitUntil(
        [&] { return winsim::clipboardSequenceNumber() > restored + 1 && userClipboard(); }));
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(winsim::controlText(edit), u"Привет мир");
}

TEST_F(ProbeTransactionTest, TheUsersOwnCopyDuringTheWatchIsLeftAlone)
{
    // On the manual clock the late answer lands only when the clock is moved, so the guard's
    // checks see the user's copy alone first.
    winsim::setClockMode(winsim::ClockMode::Manual);
    probeWithLateAnswer(300);
    ASSERT_TRUE(userClipboard());
    winsim::setClipboardText(user, u"скопировал сам");
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"скопировал сам"));
    // The watch saw a text that is not the probe's and ended, so even the late copy stays.
    winsim::advanceClock(300);
    ASSERT_TRUE(lateCopyOnClipboard());
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(lateCopyOnClipboard());
}

TEST_F(ProbeTransactionTest, TheWatchEndsAfterTwoSeconds)
{
    probeWithLateAnswer(300);
    ASSERT_TRUE(userClipboard());
    clockNs += Guard::watchDurationNs + 1;
    ASSERT_TRUE(waitUntil(lateCopyOnClipboard));
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(lateCopyOnClipboard());
}

TEST_F(ProbeTransactionTest, TheNextTransactionRepairsALateCopyBeforeItsBackup)
{
    // On the manual clock the late answer lands exactly when the clock is moved, before any
    // check of the guard has run (no events are processed here).
    winsim::setClockMode(winsim::ClockMode::Manual);
    probeWithLateAnswer(100);
    ASSERT_TRUE(userClipboard());
    winsim::advanceClock(100);
    ASSERT_TRUE(lateCopyOnClipboard());
    Transaction next(clipboard, guard);
    EXPECT_TRUE(next.backup.hasText);
    EXPECT_EQ(next.backup.text, L"мой текст");
    EXPECT_TRUE(userClipboard());
}

} // namespace
} // namespace tolvin::speech
