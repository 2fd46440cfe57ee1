// ClipboardProcessor on the desktop's clipboard, shared by another program: text and CF_HTML
// with its header offsets, sequence numbers, a program holding the clipboard open, backup and
// restore of every format without overwriting a newer copy of the user's, and temporary texts
// rendered on request (by the writing thread, also another one) and kept out of clipboard
// history. Runs on winsim and on wine.
#include "platform/windows/ClipboardProcessor.h"
#include "platform/windows/shared/MessageThread.h"
#include "platform/windows/shared/TestDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace tolvin {
namespace {

namespace desktop = test::desktop;
using desktop::wide;

// A device-independent bitmap of one blue pixel: a BITMAPINFOHEADER (40 bytes: 1 x 1, one
// plane, 24 bits, uncompressed) and one row of pixels padded to 4 bytes.
std::vector<std::uint8_t> onePixelDib()
{
    std::vector<std::uint8_t> dib(44, 0);
    // The fields are little-endian and these values fit in one byte, so setting the lowest byte of
    // each is enough.
    dib[0] = 40;    // biSize
    dib[4] = 1;     // biWidth
    dib[8] = 1;     // biHeight
    dib[12] = 1;    // biPlanes
    dib[14] = 24;   // biBitCount
    dib[20] = 4;    // biSizeImage
    // A pixel is stored as blue, green, red; the other two stay zero, and the fourth byte is the
    // padding.
    dib[40] = 0xFF; // blue
    return dib;
}

// The processor under test works on the test's own thread, while the desktop helpers play another
// program that copies, reads or holds the same clipboard. Checks read the clipboard through that
// other program where they can, so they see what was really published and not what the processor
// remembers. The desktop is reset before and after each test, since the clipboard outlives the
// fixture.
class ClipboardSharedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        desktop::reset();
        // The system gives the same number to everyone who registers this name, so the fixture and
        // the processor mean the same format.
        htmlFormat = RegisterClipboardFormatW(L"HTML Format");
        ASSERT_NE(htmlFormat, 0u);
    }
    void TearDown() override { desktop::reset(); }

    // The clipboard's text as another program reads it, up to its terminating zero.
    static std::optional<std::u16string> clipboardText()
    {
        const std::vector<std::uint8_t> bytes = desktop::clipboardData(CF_UNICODETEXT);
        // No bytes means that the format is absent. An empty text still has its terminating zero,
        // so it comes back as an empty string and the two can be told apart.
        if (bytes.empty())
            return std::nullopt;
        const std::size_t unit = sizeof(WCHAR);
        std::u16string text;
        // Stops before an incomplete last unit, so an odd number of bytes is not read past its
        // end.
        for (std::size_t i = 0; i + unit <= bytes.size(); i += unit) {
            WCHAR value = 0;
            // Copied byte by byte because the vector's data need not be aligned for a WCHAR.
            std::copy_n(bytes.data() + i, unit, reinterpret_cast<std::uint8_t*>(&value));
            if (value == 0)
                break;
            text.push_back(static_cast<char16_t>(value));
        }
        return text;
    }
    // A format's bytes without what the memory block was rounded up by.
    static std::vector<std::uint8_t> data(UINT format, std::size_t size)
    {
        std::vector<std::uint8_t> bytes = desktop::clipboardData(format);
        // Only a longer block is cut. A shorter one is returned as it is, so the comparison with
        // the expected bytes fails.
        if (bytes.size() > size)
            bytes.resize(size);
        return bytes;
    }
    // CF_HTML is UTF-8 text ended by a zero. Without that format the result is an empty string, in
    // which searches find nothing.
    std::string html()
    {
        const std::vector<std::uint8_t> bytes = desktop::clipboardData(htmlFormat);
        const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
        return std::string(bytes.begin(), end);
    }
    // Reads the ten digits after the label and its colon: "StartHTML:0000000105" gives 105. The
    // label has to be present in the document.
    static std::size_t offset(const std::string& document, const std::string& label)
    {
        const auto at = document.find(label + ":");
        return std::stoul(document.substr(at + label.size() + 1, 10));
    }
    static bool copiesText(std::u16string_view text)
    {
        return desktop::otherProgramSetsClipboard(
            {{CF_UNICODETEXT, desktop::unicodeTextBytes(text)}});
    }

    ClipboardProcessor clipboard;
    UINT htmlFormat = 0;
};

TEST_F(ClipboardSharedTest, TextRoundTripsAsUtf16)
{
    const std::u16string text = u"Привет 😀";
    ASSERT_TRUE(clipboard.setText(wide(text)));
    EXPECT_EQ(clipboardText(), text);
    EXPECT_EQ(clipboard.getText(), std::optional<std::wstring>(wide(text)));
    // The other program's copy replaces the whole clipboard, so the text written before must not
    // be returned once just a picture is there.
    ASSERT_TRUE(desktop::otherProgramSetsClipboard({{CF_DIB, onePixelDib()}}));
    EXPECT_FALSE(clipboard.getText());
}

TEST_F(ClipboardSharedTest, HtmlCarriesTheTextEscapedBetweenTheFragmentOffsets)
{
    ASSERT_TRUE(clipboard.setHtml(wide(u"a<b\nc&d")));
    // The plain text gets Windows line ends, while the fragment keeps a single line feed and has
    // its special characters escaped.
    EXPECT_EQ(clipboardText(), u"a<b\r\nc&d");
    const std::string document = html();
    const std::string escaped = "a&lt;b\nc&amp;d";
    EXPECT_EQ(document.substr(0, 23), "Version:0.9\r\nStartHTML:");
    EXPECT_EQ(offset(document, "StartHTML"), 105u);
    EXPECT_EQ(offset(document, "StartFragment"), 174u);
    // The escaped text has 14 bytes, so the fragment ends at 188; the closing markup takes 39,
    // which puts the end of the document at 227.
    EXPECT_EQ(offset(document, "EndFragment"), 174u + escaped.size());
    EXPECT_EQ(offset(document, "EndHTML"), 213u + escaped.size());
    EXPECT_EQ(document.size(), 213u + escaped.size());
    EXPECT_EQ(document.substr(174, escaped.size()), escaped);
    EXPECT_EQ(document.substr(105, 6), "<html>");

    // A pair of CR and LF and a lone CR each count as one line break. The double quote is escaped,
    // the apostrophe is not.
    ASSERT_TRUE(clipboard.setHtml(L"x\r\ny\rz\"'>"));
    EXPECT_EQ(clipboardText(), u"x\r\ny\r\nz\"'>");
    EXPECT_NE(html().find(">x\ny\nz&quot;'&gt;</span>"), std::string::npos);

    // An empty text is still written: the fragment starts and ends at 174, and the text format is
    // present but empty.
    ASSERT_TRUE(clipboard.setHtml(L""));
    EXPECT_EQ(clipboardText(), u"");
    EXPECT_EQ(offset(html(), "EndHTML"), 213u);
    EXPECT_EQ(offset(html(), "EndFragment"), 174u);
}

TEST_F(ClipboardSharedTest, SequenceNumbersFollowEveryChange)
{
    const std::uint32_t start = clipboard.sequenceNumber();
    EXPECT_FALSE(clipboard.hasChangedSince(start));
    // Nothing has changed yet, so with a wait of zero this has to return all the same.
    clipboard.waitForChange(0);
    ASSERT_TRUE(copiesText(u"x"));
    EXPECT_TRUE(clipboard.hasChangedSince(start));
    // Taken after the other program's copy, so the next check can be met only by the processor's
    // own write.
    const std::uint32_t afterCopy = clipboard.sequenceNumber();
    ASSERT_TRUE(clipboard.setText(L"y"));
    EXPECT_TRUE(clipboard.hasChangedSince(afterCopy));
    EXPECT_FALSE(clipboard.hasChangedSince(clipboard.sequenceNumber()));
    EXPECT_TRUE(clipboard.isBackendReady());
    EXPECT_TRUE(clipboard.ensureBackendReady());
}

TEST_F(ClipboardSharedTest, AProgramHoldingTheClipboardOpenMakesEveryAccessFail)
{
    ASSERT_TRUE(copiesText(u"theirs"));
    desktop::otherProgramHoldsClipboard();
    EXPECT_FALSE(clipboard.getText());
    EXPECT_FALSE(clipboard.setText(L"mine"));
    // Taken while the clipboard cannot be opened, to see below what such a backup does later.
    const ClipboardBackup unread = clipboard.backup();
    // The release has to come first: the check below reads the clipboard too.
    desktop::otherProgramReleasesClipboard();
    EXPECT_EQ(clipboardText(), u"theirs");
    // A backup that could not read the clipboard restores nothing.
    EXPECT_FALSE(clipboard.restore(unread));
    EXPECT_EQ(clipboardText(), u"theirs");
    EXPECT_EQ(clipboard.getText(), std::optional<std::wstring>(L"theirs"));
}

TEST_F(ClipboardSharedTest, RestoreBringsBackEveryFormatTheUserHad)
{
    const std::vector<std::uint8_t> picture = onePixelDib();
    const std::vector<std::uint8_t> markup = {'<', 'i', '>', 0};
    // A format that no one else knows; its bytes have to be carried over without being understood.
    const UINT privateFormat = RegisterClipboardFormatW(L"Tolvin Test Private");
    ASSERT_TRUE(
        desktop::otherProgramSetsClipboard({{CF_UNICODETEXT, desktop::unicodeTextBytes(u"mine")},
                                            {CF_DIB, picture},
                                            {htmlFormat, markup},
                                            {privateFormat, {7, 7}}}));
    const ClipboardBackup saved = clipboard.backup();
    EXPECT_TRUE(saved.hasText);
    EXPECT_EQ(saved.text, L"mine");
    EXPECT_TRUE(saved.complete());

    // One backup serves both rounds, so restoring must not use it up. The HTML write matters
    // because it fills a format that the user had filled as well.
    for (bool asHtml : {false, true}) {
        SCOPED_TRACE(asHtml ? "after an HTML write" : "after a text write");
        ASSERT_TRUE(asHtml ? clipboard.setHtml(L"pasted result")
                           : clipboard.setText(L"pasted result"));
        ASSERT_TRUE(clipboard.restore(saved));
        EXPECT_EQ(clipboardText(), u"mine");
        EXPECT_EQ(data(CF_DIB, picture.size()), picture);
        EXPECT_EQ(data(htmlFormat, markup.size()), markup);
        EXPECT_EQ(data(privateFormat, 2), (std::vector<std::uint8_t>{7, 7}));
    }

    // A picture alone comes back too, and an empty clipboard stays empty.
    ASSERT_TRUE(desktop::otherProgramSetsClipboard({{CF_DIB, picture}}));
    const ClipboardBackup pictureOnly = clipboard.backup();
    EXPECT_FALSE(pictureOnly.hasText);
    ASSERT_TRUE(clipboard.setText(L"temporary"));
    ASSERT_TRUE(clipboard.restore(pictureOnly));
    EXPECT_EQ(data(CF_DIB, picture.size()), picture);
    // The temporary text has to be gone, not merely joined by the picture: restoring replaces the
    // whole clipboard.
    EXPECT_FALSE(clipboardText());
    ASSERT_TRUE(desktop::otherProgramSetsClipboard({}));
    // An empty clipboard that could be read is a valid backup, unlike one that could not be read,
    // and restoring it clears the temporary text.
    const ClipboardBackup empty = clipboard.backup();
    ASSERT_TRUE(clipboard.setText(L"temporary"));
    ASSERT_TRUE(clipboard.restore(empty));
    EXPECT_FALSE(clipboardText());
    EXPECT_TRUE(desktop::clipboardData(CF_DIB).empty());
}

TEST_F(ClipboardSharedTest, RestoreKeepsWhatTheUserCopiedAfterTolvinsOwnWrite)
{
    ASSERT_TRUE(copiesText(u"before"));
    const ClipboardBackup saved = clipboard.backup();
    ASSERT_TRUE(clipboard.setText(L"pasted result"));
    ASSERT_TRUE(copiesText(u"copied meanwhile"));
    // Succeeds although nothing is written back: the newer copy is the right content now.
    EXPECT_TRUE(clipboard.restore(saved));
    EXPECT_EQ(clipboardText(), u"copied meanwhile");

    // Without a write of Tolvin's since the backup (a copy of the selection by the target
    // program), the user's clipboard comes back.
    const ClipboardBackup probe = clipboard.backup();
    ASSERT_TRUE(copiesText(u"the selection"));
    ASSERT_TRUE(clipboard.restore(probe));
    EXPECT_EQ(clipboardText(), u"copied meanwhile");

    // Restoring twice after one's own write is fine.
    const ClipboardBackup again = clipboard.backup();
    ASSERT_TRUE(clipboard.setText(L"x"));
    // This restore changes the clipboard itself. The second one must not take that change for a
    // new copy by the user and fail.
    ASSERT_TRUE(clipboard.restore(again));
    ASSERT_TRUE(clipboard.restore(again));
    EXPECT_EQ(clipboardText(), u"copied meanwhile");
}

TEST_F(ClipboardSharedTest, CopyAndPasteKeysReachTheFocusedControl)
{
    HWND edit = desktop::openEditor();
    desktop::setText(edit, u"selected text");
    // The caret is behind the text, so the pasted "!" lands at the end.
    ASSERT_TRUE(clipboard.setText(L"!"));
    ASSERT_TRUE(clipboard.sendPaste());
    EXPECT_EQ(desktop::text(edit), u"selected text!");
    // Empties the text first, so that what is read at the end can come only from the copy. Units 0
    // to 8 are the word "selected".
    ASSERT_TRUE(clipboard.setText(L""));
    desktop::select(edit, 0, 8);
    ASSERT_TRUE(clipboard.sendCopy());
    // The editor copies when it handles the keys, which may be after sendCopy has returned.
    desktop::settle();
    EXPECT_EQ(clipboard.getText(), std::optional<std::wstring>(L"selected"));
}

TEST_F(ClipboardSharedTest, ATemporaryTextIsRenderedWhenReadAndStaysOutOfClipboardHistory)
{
    const UINT exclude = RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing");
    const UINT history = RegisterClipboardFormatW(L"CanIncludeInClipboardHistory");
    const UINT cloud = RegisterClipboardFormatW(L"CanUploadToCloudClipboard");
    // For the history and cloud formats a DWORD of zero means no; for the exclusion format its
    // presence is enough, so below that one is just checked for being there.
    const std::vector<std::uint8_t> zero(sizeof(DWORD), 0);
    ASSERT_TRUE(copiesText(u"the user's"));
    const ClipboardBackup saved = clipboard.backup();

    for (bool asHtml : {false, true}) {
        SCOPED_TRACE(asHtml ? "with HTML" : "text only");
        // With HTML the plain text gets Windows line ends as in setHtml; without it the line feed
        // stays as given.
        ASSERT_TRUE(clipboard.setTemporaryText(L"a<b\nc", asHtml));
        // Another program reads it: this thread's owner window renders it meanwhile.
        EXPECT_EQ(clipboardText(), asHtml ? u"a<b\r\nc" : u"a<b\nc");
        EXPECT_EQ(html().find("a&lt;b\nc") != std::string::npos, asHtml);
        EXPECT_FALSE(desktop::clipboardData(exclude).empty());
        EXPECT_EQ(data(history, zero.size()), zero);
        EXPECT_EQ(data(cloud, zero.size()), zero);
        // No paste was sent: a read proves nothing.
        EXPECT_EQ(clipboard.pasteRead(), IClipboard::PasteRead::Unknown);

        // The user's own content comes back without the marks.
        ASSERT_TRUE(clipboard.restore(saved));
        EXPECT_EQ(clipboardText(), u"the user's");
        EXPECT_TRUE(desktop::clipboardData(exclude).empty());
        EXPECT_TRUE(desktop::clipboardData(history).empty());
        EXPECT_TRUE(desktop::clipboardData(cloud).empty());
    }
}

TEST_F(ClipboardSharedTest, TheFocusedProgramsReadIsTheProofThatThePasteTookTheText)
{
    ASSERT_TRUE(copiesText(u"the user's"));
    const ClipboardBackup saved = clipboard.backup();
    HWND edit = desktop::openEditor();
    // The text is promised now and rendered when someone asks for it, which is how the processor
    // learns that it was read.
    ASSERT_TRUE(clipboard.setTemporaryText(L"dictated", false));
    EXPECT_EQ(clipboard.pasteRead(), IClipboard::PasteRead::Unknown); // no paste yet
    ASSERT_TRUE(clipboard.sendPaste());
    // The editor has the focus and reads after the paste was sent. Both together give Taken; a
    // read without a paste stays Unknown.
    EXPECT_EQ(clipboard.waitForPaste(100), IClipboard::PasteRead::Taken);
    EXPECT_EQ(desktop::text(edit), u"dictated");
    ASSERT_TRUE(clipboard.restore(saved));
    EXPECT_EQ(clipboardText(), u"the user's");
}

TEST_F(ClipboardSharedTest, AnotherThreadsTemporaryTextIsRenderedByThatThread)
{
    ASSERT_TRUE(copiesText(u"the user's"));
    test::MessageThread worker;
    // Lives in the test's frame because the first run fills it and the second one restores from
    // it.
    ClipboardBackup saved;
    worker.run([&] {
        saved = clipboard.backup();
        EXPECT_TRUE(clipboard.setTemporaryText(L"from the worker", true));
    });
    // The worker waits for messages: it answers the reader's request.
    EXPECT_EQ(clipboardText(), u"from the worker");
    EXPECT_NE(html().find("from the worker"), std::string::npos);
    // Restored on the thread that wrote the text, since that thread owns the window which answers
    // for it.
    worker.run([&] { EXPECT_TRUE(clipboard.restore(saved)); });
    EXPECT_EQ(clipboardText(), u"the user's");
}

} // namespace
} // namespace tolvin
