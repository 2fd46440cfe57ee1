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

    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 3 * sizeof(WCHAR));
    auto* units = static_cast<WCHAR*>(GlobalLock(memory));
    units[0] = L'h';
    units[1] = L'i';
    units[2] = 0;
    EXPECT_FALSE(GlobalUnlock(memory));
    // Opened without a window and emptied, the clipboard has no owner: data is refused.
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, memory), nullptr);
    EXPECT_TRUE(CloseClipboard());

    // With a window of its own: the number moves when it is emptied and again when the changed
    // clipboard is closed, not while it is open.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"ClipboardTestOwner";
    RegisterClassExW(&wc);
    HWND owner = CreateWindowExW(0, L"ClipboardTestOwner", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(OpenClipboard(owner));
    const DWORD beforeWrite = GetClipboardSequenceNumber();
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(GetClipboardSequenceNumber(), beforeWrite + 1);
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, memory), memory);
    EXPECT_EQ(GetClipboardSequenceNumber(), beforeWrite + 1);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_EQ(GetClipboardSequenceNumber(), beforeWrite + 2);
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"hi"));
    EXPECT_EQ(winsim::clipboardContents().size(), 1u);

    // Opened and closed without a change: the number stays.
    ASSERT_TRUE(OpenClipboard(owner));
    EXPECT_TRUE(CloseClipboard());
    EXPECT_EQ(GetClipboardSequenceNumber(), beforeWrite + 2);
    EXPECT_TRUE(DestroyWindow(owner));
}

TEST_F(ClipboardTest, MetafilesAreGdiObjectsReadAndMadeFromTheirBits)
{
    const std::vector<std::uint8_t> emf = {1, 0, 0, 0, 'E', 'M', 'F', 9};
    std::vector<std::uint8_t> pict(3 * sizeof(LONG), 0);
    const LONG mm = 8; // MM_ANISOTROPIC
    std::memcpy(pict.data(), &mm, sizeof(LONG));
    pict.insert(pict.end(), {'W', 'M', 'F'});
    ASSERT_TRUE(winsim::setClipboard(other, {{CF_ENHMETAFILE, emf}, {CF_METAFILEPICT, pict}}));

    ASSERT_TRUE(OpenClipboard(nullptr));
    auto* enhanced = static_cast<HENHMETAFILE>(GetClipboardData(CF_ENHMETAFILE));
    ASSERT_NE(enhanced, nullptr);
    EXPECT_EQ(GlobalSize(enhanced), 0u); // not global memory
    const UINT size = GetEnhMetaFileBits(enhanced, 0, nullptr);
    ASSERT_EQ(size, emf.size());
    std::vector<std::uint8_t> bits(size);
    EXPECT_EQ(GetEnhMetaFileBits(enhanced, size, bits.data()), size);
    EXPECT_EQ(bits, emf);
    EXPECT_FALSE(DeleteEnhMetaFile(enhanced)); // the clipboard's own

    HANDLE pictureMemory = GetClipboardData(CF_METAFILEPICT);
    ASSERT_EQ(GlobalSize(pictureMemory), sizeof(METAFILEPICT));
    METAFILEPICT picture{};
    std::memcpy(&picture, GlobalLock(pictureMemory), sizeof(METAFILEPICT));
    GlobalUnlock(pictureMemory);
    EXPECT_EQ(picture.mm, mm);
    EXPECT_EQ(GetMetaFileBitsEx(picture.hMF, 0, nullptr), 3u);
    EXPECT_TRUE(CloseClipboard());

    HENHMETAFILE made = SetEnhMetaFileBits(static_cast<UINT>(emf.size()), emf.data());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(GetMetaFileBitsEx(reinterpret_cast<HMETAFILE>(made), 0, nullptr), 0u); // wrong kind
    EXPECT_TRUE(DeleteEnhMetaFile(made));
    EXPECT_EQ(GetEnhMetaFileBits(made, 0, nullptr), 0u);
    EXPECT_EQ(winsim::clipboardContents()[1].bytes, pict);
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
