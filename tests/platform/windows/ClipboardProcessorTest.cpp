// ClipboardProcessor on winsim's clipboard, where winsim's control surface is needed: the open
// retries on the clock, the copy and paste keys' records, metafiles and OLE formats, formats that
// cannot be backed up, late copies and API failures. Text, CF_HTML, sequence numbers, a program
// holding the clipboard and restoring every format run on winsim and wine
// (shared/ClipboardSharedTest.cpp).
#include "platform/windows/ClipboardProcessor.h"
#include "platform/InputMarkers.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <cstring>

namespace tolvin {
namespace {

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
    winsim::holdClipboard(other, 300);
    const std::uint64_t start = winsim::now();
    EXPECT_EQ(clipboard.getText(), std::optional<std::wstring>(L"theirs"));
    EXPECT_EQ(winsim::clipboardOpenAttempts(), 13u); // 0, 25, ..., 300 ms
    EXPECT_EQ(winsim::now() - start, 300u);

    winsim::holdClipboard(other, 1000);
    const std::size_t attempts = winsim::clipboardOpenAttempts();
    const std::uint64_t second = winsim::now();
    EXPECT_FALSE(clipboard.getText());
    EXPECT_FALSE(clipboard.setText(L"mine"));
    EXPECT_EQ(winsim::clipboardOpenAttempts() - attempts, 40u);
    EXPECT_EQ(winsim::now() - second, 2 * 475u); // 19 sleeps each
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"theirs"));
}

TEST_F(ClipboardProcessorTest, CopyAndPasteKeysCarryTheOwnInputMarker)
{
    HWND edit = winsim::createEditControl(winsim::createWindow(other, u"Paint", u"Paint"));
    winsim::setForegroundWindow(edit);
    winsim::setControlText(edit, u"selected text");
    winsim::setSelection(edit, 0, 8);
    ASSERT_TRUE(clipboard.sendCopy());
    winsim::waitForInputIdle();
    EXPECT_EQ(clipboard.getText(), std::optional<std::wstring>(L"selected"));
    const auto log = winsim::inputLog();
    ASSERT_EQ(log.size(), 4u);
    const WORD keys[] = {VK_CONTROL, 0x43, 0x43, VK_CONTROL};
    const DWORD flags[] = {0, 0, KEYEVENTF_KEYUP, KEYEVENTF_KEYUP};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log[i].virtualKey, keys[i]);
        EXPECT_EQ(log[i].flags, flags[i]);
        EXPECT_EQ(log[i].extraInfo, ULONG_PTR{ownInputMarker});
    }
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
    ASSERT_TRUE(winsim::setClipboard(other, {{CF_UNICODETEXT, winsim::unicodeTextBytes(u"mine")},
                                             {CF_DIB, picture},
                                             {htmlFormat, html}}));
    const auto original = winsim::clipboardContents();
    const ClipboardBackup saved = clipboard.backup();
    EXPECT_TRUE(saved.hasText);
    EXPECT_EQ(saved.text, L"mine");
    EXPECT_EQ(saved.formats.size(), 3u);

    ASSERT_TRUE(clipboard.setText(L"pasted result"));
    ASSERT_TRUE(clipboard.restore(saved));
    const auto restored = winsim::clipboardContents();
    ASSERT_EQ(restored.size(), original.size());
    for (std::size_t i = 0; i < original.size(); ++i) {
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
    const ClipboardBackup empty = clipboard.backup();
    clipboard.setText(L"temporary");
    ASSERT_TRUE(clipboard.restore(empty));
    EXPECT_TRUE(winsim::clipboardContents().empty());
}

TEST_F(ClipboardProcessorTest, VectorPicturesAreKeptAndOleOnlyFormatsLeftOut)
{
    const std::vector<std::uint8_t> emf = {1, 0, 0, 0, 'E', 'M', 'F', 0x20};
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
        EXPECT_TRUE(saved.complete());
        ASSERT_TRUE(clipboard.setHtml(L"pasted result"));
        ASSERT_TRUE(clipboard.restore(saved));
        const auto restored = winsim::clipboardContents();
        ASSERT_EQ(restored.size(), c.restored.size());
        for (std::size_t i = 0; i < restored.size(); ++i) {
            EXPECT_EQ(restored[i].format, c.restored[i]);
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
    const Case cases[] = {
        {"owner display", CF_OWNERDISPLAY},
        {"a GDI object", CF_GDIOBJFIRST + 1},
        {"a bitmap without its DIB", CF_BITMAP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(winsim::setClipboard(other, {{rich, richBytes}, {c.format, {1, 2, 3, 4}}}));
        const ClipboardBackup saved = clipboard.backup();
        EXPECT_TRUE(saved.partial);
        EXPECT_FALSE(saved.complete());
        ASSERT_TRUE(clipboard.setText(L"pasted result"));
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
    EXPECT_TRUE(clipboard.restore(saved));
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"copied meanwhile"));
}

TEST_F(ClipboardProcessorTest, FailuresReportFalse)
{
    winsim::setApiFailure("EmptyClipboard", true);
    EXPECT_FALSE(clipboard.setHtml(L"x"));
    EXPECT_FALSE(clipboard.restore(ClipboardBackup{}));
    winsim::setApiFailure("EmptyClipboard", false);
    winsim::setApiFailure("GlobalAlloc", true);
    EXPECT_FALSE(clipboard.setText(L"x"));
    winsim::setApiFailure("GlobalAlloc", false);
    EXPECT_TRUE(clipboard.setText(L"x")); // the clipboard was closed on every path
}

} // namespace
} // namespace tolvin
