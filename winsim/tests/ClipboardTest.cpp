// The clipboard: one opener at a time, simulated holders that let go on the clock, formats in
// global memory owned by the clipboard once set, and the sequence number.
#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

class ClipboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        winsim::setClockMode(winsim::ClockMode::Manual);
        other = winsim::startProgram(u"C:\\paint.exe");
    }
    winsim::Program other;
};

TEST_F(ClipboardTest, AnotherProgramHoldingTheClipboardBlocksOpeningUntilItLetsGo)
{
    winsim::holdClipboard(other, 300);
    EXPECT_FALSE(OpenClipboard(nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    Sleep(299); // the manual clock moves with Sleep
    EXPECT_FALSE(OpenClipboard(nullptr));
    Sleep(1);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_FALSE(winsim::setClipboardText(other, u"late")); // now Tolvin holds it
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());
    EXPECT_TRUE(winsim::setClipboardText(other, u"late"));
    EXPECT_EQ(winsim::clipboardOpenAttempts(), 3u);
}

TEST_F(ClipboardTest, FormatsSequenceNumbersAndMemoryOwnership)
{
    const UINT html = RegisterClipboardFormatW(L"HTML Format");
    EXPECT_GE(html, 0xC000u);
    EXPECT_EQ(RegisterClipboardFormatW(L"html format"), html);
    EXPECT_EQ(winsim::registerClipboardFormat(u"HTML Format"), html);

    const std::vector<std::uint8_t> picture = {'B', 'M', 1, 2, 3};
    const DWORD start = GetClipboardSequenceNumber();
    ASSERT_TRUE(winsim::setClipboard(other, {{CF_DIB, picture}, {html, {'<', 'b', '>', 0}}}));
    EXPECT_GT(GetClipboardSequenceNumber(), start);
    EXPECT_EQ(CountClipboardFormats(), 2);
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));

    EXPECT_EQ(GetClipboardData(CF_DIB), nullptr); // not open
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(EnumClipboardFormats(0), UINT{CF_DIB});
    EXPECT_EQ(EnumClipboardFormats(CF_DIB), html);
    EXPECT_EQ(EnumClipboardFormats(html), 0u);
    HANDLE dib = GetClipboardData(CF_DIB);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(GlobalSize(dib), picture.size());
    EXPECT_EQ(GlobalFree(dib), dib); // the clipboard's memory is not the program's to free

    const DWORD beforeWrite = GetClipboardSequenceNumber();
    ASSERT_TRUE(EmptyClipboard());
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 3 * sizeof(WCHAR));
    auto* units = static_cast<WCHAR*>(GlobalLock(memory));
    units[0] = L'h';
    units[1] = L'i';
    units[2] = 0;
    EXPECT_FALSE(GlobalUnlock(memory));
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, memory), memory);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_EQ(GetClipboardSequenceNumber(), beforeWrite + 2); // emptied, then one format set
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"hi"));
    EXPECT_EQ(winsim::clipboardContents().size(), 1u);
}

TEST_F(ClipboardTest, FailuresCanBeScripted)
{
    winsim::setApiFailure("GlobalAlloc", true);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 4), nullptr);
    winsim::setApiFailure("GlobalAlloc", false);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 4);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(GlobalFree(memory), nullptr);
    EXPECT_EQ(GlobalLock(memory), nullptr); // freed
}

} // namespace
