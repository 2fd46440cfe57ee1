// ClipboardProcessor on winsim's clipboard, where winsim's control surface is needed: the open
// retries on the clock, the copy and paste keys' records, metafiles and OLE formats, formats that
// cannot be backed up, late copies and API failures, pastes into slow and elevated programs,
// clipboard monitors and a backup bounded against a program that does not answer. Text, CF_HTML, sequence numbers, a program
// holding the clipboard and restoring every format run on winsim and wine
// (shared/ClipboardSharedTest.cpp).
#include "platform/windows/ClipboardProcessor.h"
#include "platform/InputMarkers.h"
#include "support/WinsimClipboard.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace tolvin {
namespace {

// Drives ClipboardProcessor against a simulated clipboard shared with a second program, so that
// ownership, timing and failures are under the test's control. The usual path is a backup of the
// other program's data, a temporary write, a copy or paste by keys, and a restore. A restore has
// to give way to a newer copy by the user, and must not empty the clipboard when the backup is
// incomplete. Tests start on a manual clock, which the processor's own waits move forward; those
// in which a target must act during a wait switch to real time.
class ClipboardProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        winsim::setClockMode(winsim::ClockMode::Manual);
        other = winsim::startProgram(u"C:\\Windows\\mspaint.exe");
        htmlFormat = winsim::registerClipboardFormat(u"HTML Format");
    }

    ClipboardProcessor clipboard;
    winsim::Program other;
    UINT htmlFormat = 0;
};

TEST_F(ClipboardProcessorTest, OpeningRetriesTwentyTimesTwentyFiveMillisecondsApart)
{
    winsim::setClipboardText(other, u"theirs");
    // The hold ends on the simulated clock. 300 / 25 = 12 waits lead to the attempt that succeeds,
    // which with the first one makes 13.
    winsim::holdClipboard(other, 300);
    const std::uint64_t start = winsim::now();
    EXPECT_EQ(clipboard.getText(), std::optional<std::wstring>(L"theirs"));
    EXPECT_EQ(winsim::clipboardOpenAttempts(), 13u); // 0, 25, ..., 300 ms
    EXPECT_EQ(winsim::now() - start, 300u);

    // 1000 ms outlast both calls below: each gives up after 475 ms, so the second ends at 950 ms
    // with the clipboard still held.
    winsim::holdClipboard(other, 1000);
    const std::size_t attempts = winsim::clipboardOpenAttempts();
    const std::uint64_t second = winsim::now();
    EXPECT_FALSE(clipboard.getText());
    EXPECT_FALSE(clipboard.setText(L"mine"));
    // Two calls of 20 attempts. There is no wait after the last attempt, hence 19 * 25 = 475 ms
    // for each.
    EXPECT_EQ(winsim::clipboardOpenAttempts() - attempts, 40u);
    EXPECT_EQ(winsim::now() - second, 2 * 475u); // 19 sleeps each
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"theirs"));
}

TEST_F(ClipboardProcessorTest, CopyAndPasteKeysCarryTheOwnInputMarker)
{
    HWND edit = winsim::createEditControl(winsim::createWindow(other, u"Paint", u"Paint"));
    // Sent keys go to whatever has the foreground, so the edit control must have it before
    // sendCopy.
    winsim::setForegroundWindow(edit);
    winsim::setControlText(edit, u"selected text");
    // Characters 0 up to 8 are the word "selected", which is what the copy must deliver.
    winsim::setSelection(edit, 0, 8);
    ASSERT_TRUE(clipboard.sendCopy());
    // SendInput only queues the keys. Until the program has handled them, the clipboard does not
    // yet hold the copy.
    winsim::waitForInputIdle();
    EXPECT_EQ(clipboard.getText(), std::optional<std::wstring>(L"selected"));
    const auto log = winsim::inputLog();
    ASSERT_EQ(log.size(), 4u);
    // Ctrl down, C down, C up, Ctrl up. Ctrl has to enclose the letter, or the target would see a
    // plain C.
    const WORD keys[] = {VK_CONTROL, 0x43, 0x43, VK_CONTROL};
    const DWORD flags[] = {0, 0, KEYEVENTF_KEYUP, KEYEVENTF_KEYUP};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log[i].virtualKey, keys[i]);
        EXPECT_EQ(log[i].flags, flags[i]);
        // The extra info travels with each event, so a reader of the input can tell these keys
        // from typed ones; the releases must carry it as well as the presses.
        EXPECT_EQ(log[i].extraInfo, ULONG_PTR{ownInputMarker});
    }
    // The text has 13 characters, so this is a bare caret at the end: the paste appends instead of
    // replacing the selected word.
    winsim::setSelection(edit, 13, 13);
    ASSERT_TRUE(clipboard.setText(L"!"));
    ASSERT_TRUE(clipboard.sendPaste());
    winsim::waitForInputIdle();
    EXPECT_EQ(winsim::controlText(edit), u"selected text!");
    winsim::setSendInputBlocked(true);
    EXPECT_FALSE(clipboard.sendCopy());
}

TEST_F(ClipboardProcessorTest, RestoreBringsBackEveryFormatTheUserHad)
{
    const std::vector<std::uint8_t> picture = {'B', 'M', 0, 1, 2, 3, 4, 5};
    const std::vector<std::uint8_t> html = {'<', 'i', '>', 0};
    // Three kinds of format together: standard text, a standard picture and one registered by
    // name.
    ASSERT_TRUE(winsim::setClipboard(other, {{CF_UNICODETEXT, winsim::unicodeTextBytes(u"mine")},
                                             {CF_DIB, picture},
                                             {htmlFormat, html}}));
    const auto original = winsim::clipboardContents();
    const ClipboardBackup saved = clipboard.backup();
    EXPECT_TRUE(saved.hasText);
    EXPECT_EQ(saved.text, L"mine");
    // The text is held twice, in its own field and among the raw formats, so the count includes
    // it.
    EXPECT_EQ(saved.formats.size(), 3u);

    ASSERT_TRUE(clipboard.setText(L"pasted result"));
    ASSERT_TRUE(clipboard.restore(saved));
    const auto restored = winsim::clipboardContents();
    // An equal count shows that nothing of the temporary text is left over, and keeps the index
    // below within both lists.
    ASSERT_EQ(restored.size(), original.size());
    for (std::size_t i = 0; i < original.size(); ++i) {
        // Order is compared too, because programs often take the first format they understand.
        EXPECT_EQ(restored[i].format, original[i].format);
        EXPECT_EQ(restored[i].bytes, original[i].bytes);
    }

    // A picture alone comes back too, and an empty clipboard stays empty.
    winsim::setClipboard(other, {{CF_DIB, picture}});
    const ClipboardBackup pictureOnly = clipboard.backup();
    EXPECT_FALSE(pictureOnly.hasText);
    clipboard.setText(L"temporary");
    ASSERT_TRUE(clipboard.restore(pictureOnly));
    ASSERT_EQ(winsim::clipboardContents().size(), 1u);
    EXPECT_EQ(winsim::clipboardContents()[0].bytes, picture);
    winsim::setClipboard(other, {});
    // A backup of an empty clipboard is a valid one: restoring it must remove the temporary text
    // rather than do nothing.
    const ClipboardBackup empty = clipboard.backup();
    clipboard.setText(L"temporary");
    ASSERT_TRUE(clipboard.restore(empty));
    EXPECT_TRUE(winsim::clipboardContents().empty());
}

TEST_F(ClipboardProcessorTest, VectorPicturesAreKeptAndOleOnlyFormatsLeftOut)
{
    const std::vector<std::uint8_t> emf = {1, 0, 0, 0, 'E', 'M', 'F', 0x20};
    // Stands for the three LONG fields at the start of METAFILEPICT: mapping mode in bytes 0 to 3,
    // width in 4 to 7, height in 8 to 11. The metafile's own bytes follow from offset 12.
    std::vector<std::uint8_t> pict(3 * sizeof(LONG), 0);
    pict[0] = 8; // MM_ANISOTROPIC, then the extents
    pict[4] = 100;
    pict.insert(pict.end(), {'W', 'M', 'F', 1});
    const UINT olePrivate = winsim::registerClipboardFormat(u"Ole Private Data");
    const UINT dataObject = winsim::registerClipboardFormat(u"DataObject");
    const UINT rich = winsim::registerClipboardFormat(u"Rich Text Format");
    struct Case
    {
        const char* name;
        std::vector<winsim::ClipboardItem> items;
        std::vector<UINT> restored; // the formats that come back, in order
    };
    const Case cases[] = {
        {"an enhanced metafile alone", {{CF_ENHMETAFILE, emf}}, {CF_ENHMETAFILE}},
        {"both metafile formats",
         {{CF_METAFILEPICT, pict}, {CF_ENHMETAFILE, emf}},
         {CF_METAFILEPICT, CF_ENHMETAFILE}},
        {"OLE formats beside the data",
         {{dataObject, {1, 2, 3, 4}}, {rich, {'{', '}', 0}}, {olePrivate, {5, 6}}},
         {rich}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(winsim::setClipboard(other, c.items));
        const ClipboardBackup saved = clipboard.backup();
        // Leaving out the OLE formats does not make a backup incomplete; otherwise the last row
        // could not be restored at all.
        EXPECT_TRUE(saved.complete());
        ASSERT_TRUE(clipboard.setHtml(L"pasted result"));
        ASSERT_TRUE(clipboard.restore(saved));
        const auto restored = winsim::clipboardContents();
        // Also catches any format that setHtml wrote and the restore failed to clear.
        ASSERT_EQ(restored.size(), c.restored.size());
        for (std::size_t i = 0; i < restored.size(); ++i) {
            EXPECT_EQ(restored[i].format, c.restored[i]);
            // Looked up by format, since positions differ once something is left out: in the last
            // row the rich text is item 1 but comes back at index 0.
            for (const auto& item : c.items) {
                if (item.format == restored[i].format) {
                    EXPECT_EQ(restored[i].bytes, item.bytes);
                }
            }
        }
    }
}

TEST_F(ClipboardProcessorTest, ABackupMissingAFormatNeverEmptiesTheClipboard)
{
    const UINT rich = winsim::registerClipboardFormat(u"Rich Text Format");
    const std::vector<std::uint8_t> richBytes = {'{', '}', 0};
    struct Case
    {
        const char* name;
        UINT format; // a format whose data cannot be copied
    };
    // None of these is a memory block that can be copied byte for byte: owner display is painted
    // by its owner, the other two are handles to GDI objects.
    const Case cases[] = {
        {"owner display", CF_OWNERDISPLAY},
        {"a GDI object", CF_GDIOBJFIRST + 1},
        {"a bitmap without its DIB", CF_BITMAP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rich text beside it can be copied, so the backup is not empty, only partial.
        ASSERT_TRUE(winsim::setClipboard(other, {{rich, richBytes}, {c.format, {1, 2, 3, 4}}}));
        const ClipboardBackup saved = clipboard.backup();
        EXPECT_TRUE(saved.partial);
        EXPECT_FALSE(saved.complete());
        ASSERT_TRUE(clipboard.setText(L"pasted result"));
        // Restoring the rich text alone would pass off a loss as success, so the restore refuses
        // as a whole and the pasted text stays.
        EXPECT_FALSE(clipboard.restore(saved)); // reported, not hidden
        EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"pasted result"));
    }
}

TEST_F(ClipboardProcessorTest, AnAnswerToTolvinsOwnCopyIsNotTheUsersCopy)
{
    // Reading a selection: Tolvin empties the clipboard, asks for a copy, and restores after.
    HWND edit = winsim::createEditControl(winsim::createWindow(other, u"Paint", u"Paint"));
    winsim::setForegroundWindow(edit);
    winsim::setControlText(edit, u"selected text");
    winsim::setSelection(edit, 0, 8);
    winsim::setClipboardText(other, u"the user's");
    const ClipboardBackup saved = clipboard.backup();
    ASSERT_TRUE(clipboard.setText(L""));
    ASSERT_TRUE(clipboard.sendCopy());
    winsim::waitForInputIdle();
    ASSERT_EQ(clipboard.getText(), std::optional<std::wstring>(L"selected"));
    // The clipboard now belongs to the other program, just as after a copy by the user. The
    // sendCopy before it is what makes this change one that may be overwritten.
    ASSERT_TRUE(clipboard.restore(saved));
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"the user's"));

    // The program answers once more, after the restore: that copy can be undone too.
    winsim::setCopyBehaviour(edit, winsim::CopyBehaviour::Late, 100);
    ASSERT_TRUE(clipboard.sendCopy());
    winsim::waitForInputIdle();
    winsim::advanceClock(100);
    ASSERT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"selected"));
    ASSERT_TRUE(clipboard.restore(saved));
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"the user's"));

    // A write of Tolvin's own ends that: a change after it is the user's again.
    ASSERT_TRUE(clipboard.setText(L"pasted result"));
    winsim::setClipboardText(other, u"copied meanwhile");
    // True although nothing is written back: giving way to a newer copy is a success, not a
    // failure.
    EXPECT_TRUE(clipboard.restore(saved));
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"copied meanwhile"));
}

TEST_F(ClipboardProcessorTest, FailuresReportFalse)
{
    // The two switches hit different steps of a write, the emptying and the memory for the new
    // data. Each is turned off before the next goes on, so every false has one cause.
    winsim::setApiFailure("EmptyClipboard", true);
    EXPECT_FALSE(clipboard.setHtml(L"x"));
    EXPECT_FALSE(clipboard.restore(ClipboardBackup{}));
    winsim::setApiFailure("EmptyClipboard", false);
    winsim::setApiFailure("GlobalAlloc", true);
    EXPECT_FALSE(clipboard.setText(L"x"));
    winsim::setApiFailure("GlobalAlloc", false);
    EXPECT_TRUE(clipboard.setText(L"x")); // the clipboard was closed on every path
}

TEST_F(ClipboardProcessorTest, ASlowTargetGetsThePastedTextBeforeTheUsersClipboardComesBack)
{
    // A program that handles the paste 500 ms after the keys. Without a way to see its read
    // (delayed rendering refused), the usual pause restores the clipboard before it reads, and
    // it pastes the user's old text.
    struct Case
    {
        const char* name;
        bool delayedRenderingRefused;
        IClipboard::PasteRead read;
        std::u16string pasted;
    };
    const Case cases[] = {{"read seen", false, IClipboard::PasteRead::Taken, u"ours"},
                          {"read unseen", true, IClipboard::PasteRead::Unknown, u"mine"}};
    // The target must handle its paste while waitForPaste blocks this thread, which a clock moved
    // by hand would not allow.
    winsim::setClockMode(winsim::ClockMode::RealTime);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winsim::EditOptions slow;
        slow.pasteDelayMs = 500;
        HWND edit = winsim::createEditControl(winsim::createWindow(other, u"Busy", u"Busy"), slow);
        winsim::setForegroundWindow(edit);
        const auto users = test::copyRichClipboard(other, u"mine");
        // A null handle in SetClipboardData promises data for later. With that refused, the text
        // has to be there at once, and no request shows when it is read.
        winsim::setApiFailure("SetClipboardData(NULL)", c.delayedRenderingRefused);

        const ClipboardBackup saved = clipboard.backup();
        ASSERT_TRUE(clipboard.setTemporaryText(L"ours", true));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(clipboard.sendPaste());
        // 150 ms is the pause for a read that cannot be seen. In the first row the read can be
        // seen, so the wait goes on until the target asks at about 500 ms; in the second it ends
        // after the pause.
        EXPECT_EQ(clipboard.waitForPaste(150), c.read);
        const auto waited = std::chrono::steady_clock::now() - start;
        // Second row: the user's text is back at about 150 ms, the target reads at 500 ms and so
        // pastes "mine". In the first row it has already taken "ours".
        ASSERT_TRUE(clipboard.restore(saved));
        EXPECT_TRUE(test::clipboardIs(users));
        if (c.read == IClipboard::PasteRead::Taken)
            EXPECT_GE(waited, std::chrono::milliseconds(500));
        else
            EXPECT_LT(waited, std::chrono::milliseconds(500));
        // The target's own time comes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // In the second row the paste is still to come at this point. The five seconds only bound
        // a failing test; the loop ends as soon as text appears.
        while (winsim::controlText(edit).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(winsim::controlText(edit), c.pasted);
        winsim::setApiFailure("SetClipboardData(NULL)", false);
    }
}

TEST_F(ClipboardProcessorTest, APasteNobodyReadsIsNotTakenAlthoughSendInputSaidYes)
{
    // An elevated target: the paste keys are dropped, SendInput answers as if they went.
    winsim::setClockMode(winsim::ClockMode::RealTime);
    // Nobody will read here, so the wait runs to its full time-out; a short one keeps the test
    // quick.
    clipboard.setPasteTimeouts(std::chrono::milliseconds(200), std::chrono::milliseconds(10));
    HWND edit = winsim::createEditControl(winsim::createWindow(other, u"Admin", u"Admin"));
    winsim::setForegroundWindow(edit);
    winsim::setHigherIntegrity(other, true);
    ASSERT_TRUE(clipboard.setTemporaryText(L"ours", false));
    EXPECT_TRUE(clipboard.sendPaste());
    // The text was only promised and no program asked for it, so the answer can be a firm NotTaken
    // rather than Unknown.
    EXPECT_EQ(clipboard.waitForPaste(50), IClipboard::PasteRead::NotTaken);
    EXPECT_EQ(winsim::controlText(edit), u"");
}

TEST_F(ClipboardProcessorTest, AMonitorReadingFirstIsServedAndTheTargetsReadNoLongerSeen)
{
    winsim::setClockMode(winsim::ClockMode::RealTime);
    clipboard.setPasteTimeouts(std::chrono::milliseconds(300), std::chrono::milliseconds(10));
    const winsim::Program monitor = winsim::startProgram(u"C:\\Tools\\cliphistory.exe");
    winsim::createWindow(monitor, u"Monitor", u"Monitor");
    winsim::EditOptions busy;
    // The delay lets the monitor's read below come first.
    busy.pasteDelayMs = 100;
    HWND edit =
        winsim::createEditControl(winsim::createWindow(other, u"Editor", u"Editor"), busy);
    winsim::setForegroundWindow(edit);
    ASSERT_TRUE(clipboard.setTemporaryText(L"ours", false));
    ASSERT_TRUE(clipboard.sendPaste());
    // The monitor asks before the target gets to it (the target then reads the rendered text
    // without asking): served, not counted, and at the time-out the read is unknown, not missing.
    EXPECT_EQ(winsim::readClipboard(monitor, CF_UNICODETEXT),
              std::optional(winsim::unicodeTextBytes(u"ours")));
    // The target pastes at about 100 ms, well inside the 300 ms time-out, so its text is already
    // there when the wait returns. Reporting NotTaken here would deny a paste that did happen.
    EXPECT_EQ(clipboard.waitForPaste(50), IClipboard::PasteRead::Unknown);
    EXPECT_EQ(winsim::controlText(edit), u"ours");
}

TEST_F(ClipboardProcessorTest, ABackupDoesNotWaitOnAProgramThatDoesNotAnswer)
{
    winsim::setClockMode(winsim::ClockMode::RealTime);
    winsim::createWindow(other, u"Paint", u"Paint");
    const std::vector<std::uint8_t> picture = {'B', 'M', 9};
    // The last field leaves the picture to be rendered on request, which a hung program does not
    // answer. The text beside it is there at once.
    winsim::ClipboardItem late{CF_DIB, picture, true};
    ASSERT_TRUE(winsim::setClipboard(
        other, {{CF_UNICODETEXT, winsim::unicodeTextBytes(u"mine")}, late}));
    winsim::setProgramHung(other, true);
    const auto start = std::chrono::steady_clock::now();
    const ClipboardBackup partial = clipboard.backup();
    // The bound covers the whole backup, including the attempt to get the picture.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_FALSE(partial.complete());
    // Writing back the text alone would destroy the promised picture, which the program may still
    // deliver.
    EXPECT_FALSE(clipboard.restore(partial)); // never empties what it could not keep

    winsim::setProgramHung(other, false);
    // The same clipboard gives a complete backup once the program answers: the refused restore
    // left it untouched, promise included.
    const ClipboardBackup whole = clipboard.backup();
    ASSERT_TRUE(whole.complete());
    ASSERT_EQ(whole.formats.size(), 2u);
    // Formats keep the clipboard's order, so index 1 is the picture, now with its real bytes.
    EXPECT_EQ(whole.formats[1].bytes, picture);
}

} // namespace
} // namespace tolvin
