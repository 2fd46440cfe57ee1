// The clipboard: one opener at a time, simulated holders that let go on the clock, formats in
// global memory owned by the clipboard once set, and the sequence number.
#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Runs the Win32 clipboard calls on a simulated desktop where the test thread is one program and
// `other` is a second one, driven through winsim functions. A write goes open, empty, set, close,
// and the tests watch the sequence number, the owner and who may free the memory along the way.
// For delayed formats the owner's window procedure, ownerProc, supplies the data when a reader
// asks or the window is destroyed, and logs what it was asked in g_owner. Holders let go on the
// manual clock; one test switches to real time because a thread has to block.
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
    // 299 ms leave the holder one short of its 300; the next Sleep reaches the limit exactly, and
    // the clipboard is free at that moment.
    Sleep(299); // the manual clock moves with Sleep
    EXPECT_FALSE(OpenClipboard(nullptr));
    Sleep(1);
    ASSERT_TRUE(OpenClipboard(nullptr));
    // The simulated program is bound by the same exclusive opening, so its write fails until the
    // close below.
    EXPECT_FALSE(winsim::setClipboardText(other, u"late")); // now Tolvin holds it
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());
    EXPECT_TRUE(winsim::setClipboardText(other, u"late"));
    // Two refused calls and one that succeeded. Neither the closes nor the other program's writes
    // count.
    EXPECT_EQ(winsim::clipboardOpenAttempts(), 3u);
}

TEST_F(ClipboardTest, FormatsSequenceNumbersAndMemoryOwnership)
{
    // Registered names ignore case and share one table with the simulator's own function, so all
    // three calls give the same number, in the range from 0xC000 up.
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
    // Enumeration starts from 0, takes the previous format each time and ends with 0. The order is
    // that in which the formats were set.
    EXPECT_EQ(EnumClipboardFormats(0), UINT{CF_DIB});
    EXPECT_EQ(EnumClipboardFormats(CF_DIB), html);
    EXPECT_EQ(EnumClipboardFormats(html), 0u);
    HANDLE dib = GetClipboardData(CF_DIB);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(GlobalSize(dib), picture.size());
    // GlobalFree returns null on success and the handle itself on failure, so getting dib back
    // means it was refused.
    EXPECT_EQ(GlobalFree(dib), dib); // the clipboard's memory is not the program's to free

    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 3 * sizeof(WCHAR));
    auto* units = static_cast<WCHAR*>(GlobalLock(memory));
    units[0] = L'h';
    units[1] = L'i';
    units[2] = 0;
    // FALSE is the good result here: the last lock is gone and the block is unlocked.
    EXPECT_FALSE(GlobalUnlock(memory));
    // Opened without a window and emptied, the clipboard has no owner: data is refused.
    ASSERT_TRUE(EmptyClipboard());
    // A refused block still belongs to the program, which is why the same memory can be offered
    // again below.
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, memory), nullptr);
    EXPECT_TRUE(CloseClipboard());

    // With a window of its own: the number moves when it is emptied and again when the changed
    // clipboard is closed, not while it is open.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"ClipboardTestOwner";
    RegisterClassExW(&wc);
    // A message-only window is enough to own the clipboard.
    HWND owner = CreateWindowExW(0, L"ClipboardTestOwner", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(OpenClipboard(owner));
    // Read after opening, so that the steps below are counted from the open clipboard.
    const DWORD beforeWrite = GetClipboardSequenceNumber();
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(GetClipboardSequenceNumber(), beforeWrite + 1);
    // From here the clipboard owns the block, and the test does not free it.
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, memory), memory);
    EXPECT_EQ(GetClipboardSequenceNumber(), beforeWrite + 1);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_EQ(GetClipboardSequenceNumber(), beforeWrite + 2);
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"hi"));
    // Emptying also dropped the picture and the HTML that the other program had set.
    EXPECT_EQ(winsim::clipboardContents().size(), 1u);

    // Opened and closed without a change: the number stays.
    ASSERT_TRUE(OpenClipboard(owner));
    EXPECT_TRUE(CloseClipboard());
    EXPECT_EQ(GetClipboardSequenceNumber(), beforeWrite + 2);
    EXPECT_TRUE(DestroyWindow(owner));
}

TEST_F(ClipboardTest, MetafilesAreGdiObjectsReadAndMadeFromTheirBits)
{
    // The bytes need not form a real metafile, since only their way through the clipboard is
    // compared.
    const std::vector<std::uint8_t> emf = {1, 0, 0, 0, 'E', 'M', 'F', 9};
    // Three LONGs (the mapping mode and two extents, here 0) with the metafile bits right behind:
    // 12 + 3 = 15 bytes.
    std::vector<std::uint8_t> pict(3 * sizeof(LONG), 0);
    const LONG mm = 8; // MM_ANISOTROPIC
    std::memcpy(pict.data(), &mm, sizeof(LONG));
    pict.insert(pict.end(), {'W', 'M', 'F'});
    ASSERT_TRUE(winsim::setClipboard(other, {{CF_ENHMETAFILE, emf}, {CF_METAFILEPICT, pict}}));

    ASSERT_TRUE(OpenClipboard(nullptr));
    auto* enhanced = static_cast<HENHMETAFILE>(GetClipboardData(CF_ENHMETAFILE));
    ASSERT_NE(enhanced, nullptr);
    EXPECT_EQ(GlobalSize(enhanced), 0u); // not global memory
    // With no buffer the call returns just the size needed; the second call copies.
    const UINT size = GetEnhMetaFileBits(enhanced, 0, nullptr);
    ASSERT_EQ(size, emf.size());
    std::vector<std::uint8_t> bits(size);
    EXPECT_EQ(GetEnhMetaFileBits(enhanced, size, bits.data()), size);
    EXPECT_EQ(bits, emf);
    EXPECT_FALSE(DeleteEnhMetaFile(enhanced)); // the clipboard's own

    HANDLE pictureMemory = GetClipboardData(CF_METAFILEPICT);
    // The reader gets a METAFILEPICT, whose last field is a metafile handle, in place of the 15
    // bytes that were set.
    ASSERT_EQ(GlobalSize(pictureMemory), sizeof(METAFILEPICT));
    METAFILEPICT picture{};
    std::memcpy(&picture, GlobalLock(pictureMemory), sizeof(METAFILEPICT));
    GlobalUnlock(pictureMemory);
    EXPECT_EQ(picture.mm, mm);
    // The three bits behind the header: W, M, F.
    EXPECT_EQ(GetMetaFileBitsEx(picture.hMF, 0, nullptr), 3u);
    EXPECT_TRUE(CloseClipboard());

    // This metafile was made by the program itself, so deleting it works, unlike the clipboard's
    // one above.
    HENHMETAFILE made = SetEnhMetaFileBits(static_cast<UINT>(emf.size()), emf.data());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(GetMetaFileBitsEx(reinterpret_cast<HMETAFILE>(made), 0, nullptr), 0u); // wrong kind
    EXPECT_TRUE(DeleteEnhMetaFile(made));
    EXPECT_EQ(GetEnhMetaFileBits(made, 0, nullptr), 0u);
    // The control surface gives back the bytes as they were set, not the structure made for the
    // reader.
    EXPECT_EQ(winsim::clipboardContents()[1].bytes, pict);
}

TEST_F(ClipboardTest, FailuresCanBeScripted)
{
    winsim::setApiFailure("GlobalAlloc", true);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 4), nullptr);
    // A scripted failure lasts until it is switched off, so it has to be cleared before the next
    // allocation.
    winsim::setApiFailure("GlobalAlloc", false);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 4);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(GlobalFree(memory), nullptr);
    EXPECT_EQ(GlobalLock(memory), nullptr); // freed
}

} // namespace

namespace {

// What the clipboard owner window of the delayed-rendering test was asked, and what it renders.
struct OwnerLog
{
    std::vector<UINT> messages;
    std::vector<HWND> openers; // GetOpenClipboardWindow during each WM_RENDERFORMAT
    std::u16string text = u"rendered";
};
// Global because the window procedure is a plain callback. The rendering test assigns a fresh
// value first, which clears both lists and restores the default text.
OwnerLog g_owner;

// Puts text into moveable global memory and hands it to the clipboard. The clipboard must already
// be open, by the reader during WM_RENDERFORMAT or by the owner itself during WM_RENDERALLFORMATS.
bool setText(UINT format, std::u16string_view text)
{
    const std::vector<std::uint8_t> bytes = winsim::unicodeTextBytes(text);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
    GlobalUnlock(memory);
    return SetClipboardData(format, memory) != nullptr;
}

LRESULT CALLBACK ownerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_RENDERFORMAT:
        g_owner.messages.push_back(message);
        // The reader has the clipboard open at this point, so the owner sets its data without
        // opening it.
        g_owner.openers.push_back(GetOpenClipboardWindow());
        EXPECT_TRUE(setText(static_cast<UINT>(wParam), g_owner.text));
        return 0;
    case WM_RENDERALLFORMATS:
        g_owner.messages.push_back(message);
        // Here no reader has it open, so the owner opens and closes it around the rendering.
        EXPECT_TRUE(OpenClipboard(window));
        EXPECT_EQ(GetClipboardOwner(), window);
        EXPECT_TRUE(setText(CF_UNICODETEXT, g_owner.text));
        CloseClipboard();
        return 0;
    case WM_DESTROYCLIPBOARD: g_owner.messages.push_back(message); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

HWND makeOwnerWindow()
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = ownerProc;
    windowClass.lpszClassName = L"ClipboardTestRenderer";
    // The result is ignored: a class that is already registered does no harm, and a missing one
    // shows as a null window.
    RegisterClassExW(&windowClass);
    return CreateWindowExW(0, L"ClipboardTestRenderer", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           nullptr, nullptr);
}

// Opens the clipboard with the window, empties it and offers CF_UNICODETEXT for rendering.
bool offerDelayedText(HWND owner)
{
    if (!OpenClipboard(owner))
        return false;
    // Emptying makes the window that opened the clipboard its owner, and a delayed format needs an
    // owner to ask.
    EmptyClipboard();
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, nullptr), nullptr); // null on success too
    // The null return says nothing about success, so the offer is judged by whether the format is
    // now available.
    const bool offered = IsClipboardFormatAvailable(CF_UNICODETEXT) != FALSE;
    CloseClipboard();
    return offered;
}

TEST_F(ClipboardTest, DelayedRenderingAsksTheOwnerWhileTheReaderHasTheClipboardOpen)
{
    g_owner = {};
    // The other program's window, expected below as the opener while the owner renders.
    HWND readerWindow = winsim::createWindow(other, u"Paint", u"Paint");
    HWND owner = makeOwnerWindow();
    ASSERT_TRUE(offerDelayedText(owner));
    EXPECT_EQ(GetClipboardOwner(), owner);
    ASSERT_EQ(winsim::clipboardContents().size(), 1u);
    EXPECT_TRUE(winsim::clipboardContents()[0].delayed);
    const DWORD sequence = GetClipboardSequenceNumber();

    // The read sends WM_RENDERFORMAT to ownerProc, whose setText() fills in the bytes that come
    // back here.
    const auto read = winsim::readClipboard(other, CF_UNICODETEXT);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, winsim::unicodeTextBytes(u"rendered"));
    EXPECT_EQ(g_owner.messages, std::vector<UINT>{WM_RENDERFORMAT});
    EXPECT_EQ(g_owner.openers, std::vector<HWND>{readerWindow});
    // Rendered once, for every later reader; a rendering is no change of the contents.
    EXPECT_TRUE(winsim::readClipboard(other, CF_UNICODETEXT));
    EXPECT_EQ(g_owner.messages.size(), 1u);
    EXPECT_EQ(GetClipboardSequenceNumber(), sequence);

    // Another program's copy tells the owner its data went.
    ASSERT_TRUE(winsim::setClipboardText(other, u"theirs"));
    // The notice comes from another program's write, so it is looked for after the messages have
    // been pumped.
    winsim::pumpMessages();
    EXPECT_EQ(g_owner.messages.back(), UINT{WM_DESTROYCLIPBOARD});

    // An owner that goes renders what it still owes.
    ASSERT_TRUE(offerDelayedText(owner));
    // Cleared after the offer, so that the first entry is what destroying the window brought.
    g_owner.messages.clear();
    // Changed after the offer: finding this text proves that it was rendered at destruction, not
    // when it was offered.
    g_owner.text = u"last words";
    ASSERT_TRUE(DestroyWindow(owner));
    EXPECT_EQ(g_owner.messages.front(), UINT{WM_RENDERALLFORMATS});
    EXPECT_EQ(winsim::clipboardText(), std::optional<std::u16string>(u"last words"));
    EXPECT_EQ(GetClipboardOwner(), nullptr);
}

TEST_F(ClipboardTest, DelayedRenderingNeedsAnOwnerAndCanBeRefused)
{
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // Opened without a window there is no owner, so nothing is promised to readers. The return
    // value is null either way; only the next check shows it.
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, nullptr), nullptr);
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    CloseClipboard();

    HWND owner = makeOwnerWindow();
    winsim::setApiFailure("SetClipboardData(NULL)", true);
    EXPECT_FALSE(offerDelayedText(owner));
    winsim::setApiFailure("SetClipboardData(NULL)", false);
    DestroyWindow(owner);
}

TEST_F(ClipboardTest, AProgramsDelayedFormatWaitsForTheProgramToAnswer)
{
    // The reader below really blocks, and the test has to sleep beside it.
    winsim::setClockMode(winsim::ClockMode::RealTime);
    winsim::createWindow(other, u"Paint", u"Paint");
    // The last field marks the format as delayed: its bytes come only once the program answers.
    winsim::ClipboardItem picture{CF_DIB, {'B', 'M'}, true};
    ASSERT_TRUE(winsim::setClipboard(other, {picture}));
    winsim::setProgramHung(other, true);
    std::atomic<bool> read{false};
    // A thread of its own, because the blocked read would otherwise keep the test from waking the
    // program.
    std::thread reader([&] {
        EXPECT_TRUE(OpenClipboard(nullptr));
        HANDLE data = GetClipboardData(CF_DIB);
        EXPECT_NE(data, nullptr);
        CloseClipboard();
        read = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(read.load());
    // Must come before join(), which would otherwise wait for a reader that waits for the hung
    // program.
    winsim::setProgramHung(other, false);
    reader.join();
    EXPECT_TRUE(read.load());
    // The answer turned the promise into data, so the delayed mark is gone.
    EXPECT_FALSE(winsim::clipboardContents()[0].delayed);
}

} // namespace

namespace {

TEST_F(ClipboardTest, EightBitTextsAndTheLocaleAreMadeFromTheUnicodeText)
{
    ASSERT_TRUE(winsim::setClipboardText(other, u"Grüße, мир"));
    // The Unicode text that was set and three formats made from it.
    EXPECT_EQ(CountClipboardFormats(), 4);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    ASSERT_TRUE(OpenClipboard(nullptr));
    std::vector<UINT> listed;
    for (UINT format = EnumClipboardFormats(0); format; format = EnumClipboardFormats(format))
        listed.push_back(format);
    EXPECT_EQ(listed, (std::vector<UINT>{CF_UNICODETEXT, CF_LOCALE, CF_TEXT, CF_OEMTEXT}));
    // Takes the bytes up to the terminating zero, so it suits only text formats, and only while
    // the clipboard is open.
    const auto text = [](UINT format) {
        HANDLE data = GetClipboardData(format);
        return data ? std::string(static_cast<const char*>(GlobalLock(data))) : std::string();
    };
    // Cyrillic letters have no place in the ANSI text and become question marks. The literal is
    // split because the e after \xDF would be read as another hex digit.
    EXPECT_EQ(text(CF_TEXT), "Gr\xFC\xDF" "e, ???");
    // In the OEM text ü and ß are replaced as well, so all five letters outside ASCII are question
    // marks.
    EXPECT_EQ(text(CF_OEMTEXT), "Gr??e, ???");
    HANDLE locale = GetClipboardData(CF_LOCALE);
    ASSERT_NE(locale, nullptr);
    // US English, although the text is German and Russian: the locale does not follow the
    // contents.
    EXPECT_EQ(*static_cast<const DWORD*>(GlobalLock(locale)), DWORD{0x0409});
    CloseClipboard();
    // The control surface shows what was set.
    EXPECT_EQ(winsim::clipboardContents().size(), 1u);

    // An 8-bit text alone gives the Unicode one.
    ASSERT_TRUE(winsim::setClipboard(other, {{CF_TEXT, {'a', 'b', 0}}}));
    const auto unicode = winsim::readClipboard(other, CF_UNICODETEXT);
    ASSERT_TRUE(unicode);
    EXPECT_EQ(*unicode, winsim::unicodeTextBytes(u"ab"));
}

} // namespace
