// Selection capture and answer delivery through the real clipboard and context validator on
// winsim: the selection of a simulated edit control copied, the answer pasted over it, the
// user's clipboard (every format) back afterwards, the cues, and the failures.
#include "cloud/SelectionCapture.h"
#include "cloud/CloudFixture.h"
#include "cloud/EditorWithSelection.h"
#include "platform/windows/ClipboardProcessor.h"
#include "platform/windows/WinContextValidator.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace tolvin {
namespace {

using test::CueRecorder;

// Each test starts on a fresh desktop whose editor shows "Привет, мир" with "Привет" selected,
// while the user's clipboard holds "мой текст". Capture returns the selected text together with a
// backup of that clipboard, and delivery takes the backup so that it can be put back after the
// paste. SetUp rebuilds the editor; the clipboard processor, the validator and the cue recorder
// live as long as the fixture.
class SelectionCaptureTest : public ::testing::Test
{
protected:
    // The desktop is reset before the editor is built, so that the editor's window belongs to the
    // new desktop. `edit` is read again because a handle from an earlier editor is useless after a
    // rebuild.
    void SetUp() override
    {
        winsim::resetDesktop();
        editor.emplace();
        edit = editor->edit;
    }
    void TearDown() override { editor.reset(); }
    // Gives a table row its own desktop and editor, since the framework calls SetUp once per test.
    // The old editor goes before the desktop under it is reset. Cues recorded so far stay in
    // `cues`.
    void SetUpAgain()
    {
        TearDown();
        SetUp();
    }
    bool userClipboardIsBack() const { return editor->userClipboardIsBack(); }

    // Optional so that it can be built after the desktop reset and replaced within a test.
    std::optional<test::EditorWithSelection> editor;
    // Borrowed from `editor`; valid until that is reset or rebuilt.
    HWND edit = nullptr;
    ClipboardProcessor clipboard;
    WinContextValidator validator{nullptr};
    CueRecorder cues;
};

TEST_F(SelectionCaptureTest, SelectionIsCopiedAndTheAnswerPastedOverIt)
{
    // The last argument is the poll interval; 0 selects the form that does not poll.
    const std::optional<CapturedSelection> captured = captureSelectedText(clipboard, 100, 0);
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->text, L"Привет");
    // Between capture and delivery the clipboard holds the copied selection.
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"Привет"));

    // The backup from the capture has to be passed: the clipboard now holds "Привет", so a backup
    // taken at this point would give the user the copied selection instead of "мой текст".
    EXPECT_EQ(deliverAnswerOverSelection(clipboard, &validator, cues.player(), "Здравствуй",
                                         &captured->backup),
              CueResultPasted);
    // The editor handles the paste keystroke on its own time, so its text and the clipboard are
    // read after the input has drained.
    winsim::waitForInputIdle();
    EXPECT_EQ(winsim::controlText(edit), u"Здравствуй, мир");
    EXPECT_TRUE(userClipboardIsBack());
    EXPECT_EQ(cues.cues(), std::vector<int>{CueResultPasted});
}

TEST_F(SelectionCaptureTest, PollingFormFindsTheCopyToo)
{
    // Characters 8 to 11 of "Привет, мир", end excluded, are "мир".
    winsim::setSelection(edit, 8, 11);
    const SelectionCopyOutcome outcome = copySelectionViaClipboard(clipboard, 500, 5, true);
    EXPECT_EQ(outcome.code, SelectionCopyOutcome::Copied);
    EXPECT_EQ(outcome.text, L"мир");
    EXPECT_EQ(outcome.backup.text, L"мой текст");
}

TEST_F(SelectionCaptureTest, FailedCopiesPutTheUserClipboardBack)
{
    // Each row breaks the copy in one way and names the outcome code expected from both the
    // polling and the non-polling form.
    struct Case
    {
        const char* name;
        // Run after SetUpAgain. The lambdas read `edit` when they are called, so they act on the
        // rebuilt editor and not on the one that existed when the table was made.
        std::function<void()> arrange;
        int code;
    };
    const std::vector<Case> cases = {
        {"the program ignores the copy keystroke",
         [&] { winsim::setCopyBehaviour(edit, winsim::CopyBehaviour::Ignore); },
         SelectionCopyOutcome::NothingArrived},
        {"nothing is selected", [&] { winsim::setSelection(edit, 3, 3); },
         SelectionCopyOutcome::NothingArrived},
        {"the copy keystroke cannot be sent", [] { winsim::setSendInputBlocked(true); },
         SelectionCopyOutcome::CopyNotSent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpAgain();
        c.arrange();
        // Four failing copies run on the same desktop, two per form, so a clipboard left wrong by
        // one of them would show in the next check.
        for (const std::int64_t poll : {0, 5}) {
            const SelectionCopyOutcome outcome =
                copySelectionViaClipboard(clipboard, 100, poll, true);
            EXPECT_EQ(outcome.code, c.code);
            EXPECT_TRUE(userClipboardIsBack());
            // This form has no restore flag and no code: a failure is an empty optional, with the
            // user's clipboard already put back.
            EXPECT_FALSE(captureSelectedText(clipboard, 100, poll));
            EXPECT_TRUE(userClipboardIsBack());
        }
        // Lifted at the end of the row so that the block does not reach the next row or the check
        // after the loop.
        winsim::setSendInputBlocked(false);
    }
    // Without restore the emptied clipboard stays.
    winsim::setCopyBehaviour(edit, winsim::CopyBehaviour::Ignore);
    EXPECT_EQ(copySelectionViaClipboard(clipboard, 100, 0, false).code,
              SelectionCopyOutcome::NothingArrived);
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u""));
}

// Positions 1 to 4 of "a   b" are the three spaces. A selection of blanks is still a selection, so
// it must come back untrimmed and not be taken for an empty copy.
TEST_F(SelectionCaptureTest, SelectionOfSpacesIsCaptured)
{
    winsim::setControlText(edit, u"a   b");
    winsim::setSelection(edit, 1, 4);
    const auto captured = captureSelectedText(clipboard, 100, 0);
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->text, L"   ");
}

TEST_F(SelectionCaptureTest, AnswerStaysOnTheClipboardWithoutASelection)
{
    const auto captured = captureSelectedText(clipboard, 100, 0);
    ASSERT_TRUE(captured);
    winsim::setSelection(edit, 11, 11); // the user clicked away meanwhile
    // With a bare caret at the end of the text a paste would insert the answer there. It is left
    // on the clipboard instead, which means the user's backup is not restored in this case.
    EXPECT_EQ(deliverAnswerOverSelection(clipboard, &validator, cues.player(), "Ответ",
                                         &captured->backup),
              CueResultOnClipboard);
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"Ответ"));
    EXPECT_EQ(winsim::controlText(edit), u"Привет, мир");
    // Without a validator alike.
    EXPECT_EQ(deliverAnswerOverSelection(clipboard, nullptr, nullptr, "Другой", &captured->backup),
              CueResultOnClipboard);
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"Другой"));
    // One cue for two deliveries: the second was given no player, yet returned the same code.
    EXPECT_EQ(cues.cues(), std::vector<int>{CueResultOnClipboard});
}

TEST_F(SelectionCaptureTest, DictatedAnswerTakesItsOwnBackupAtDelivery)
{
    // Nothing was captured beforehand, so the clipboard still holds the user's own text. With a
    // null backup the delivery saves that text itself before it puts the answer there.
    EXPECT_EQ(deliverAnswerOverSelection(clipboard, &validator, cues.player(), "Итог", nullptr),
              CueResultPasted);
    winsim::waitForInputIdle();
    EXPECT_EQ(winsim::controlText(edit), u"Итог, мир");
    EXPECT_TRUE(userClipboardIsBack());
}

TEST_F(SelectionCaptureTest, PasteThatCannotBeSentRestoresAndPlaysTheFailureCue)
{
    const auto captured = captureSelectedText(clipboard, 100, 0);
    ASSERT_TRUE(captured);
    // Blocked after the capture, because the copy needs a keystroke too. This delivery fails at
    // the paste; the one below fails earlier, when the answer is to be placed on the clipboard.
    winsim::setSendInputBlocked(true);
    EXPECT_EQ(deliverAnswerOverSelection(clipboard, &validator, cues.player(), "Ответ",
                                         &captured->backup),
              CueFailure);
    winsim::setSendInputBlocked(false);
    EXPECT_TRUE(userClipboardIsBack());
    EXPECT_EQ(winsim::controlText(edit), u"Привет, мир");

    winsim::setApiFailure("SetClipboardData", true);
    EXPECT_EQ(deliverAnswerOverSelection(clipboard, &validator, cues.player(), "Ответ",
                                         &captured->backup),
              CueFailure);
    winsim::setApiFailure("SetClipboardData", false);
    // One failure cue per failed delivery, whichever step failed.
    EXPECT_EQ(cues.cues(), (std::vector<int>{CueFailure, CueFailure}));
}

} // namespace
} // namespace tolvin
