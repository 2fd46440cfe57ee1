#include "platform/windows/ClipboardProcessor.h"

#include "platform/InputMarkers.h"
#include "platform/windows/KeyboardInput.h"
#include "platform/windows/OwnerThread.h"
#include "platform/windows/WideText.h"

#include <windows.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace tolvin {

// A temporary text put on the clipboard with delayed rendering, and what became of its paste.
struct ClipboardProcessor::PendingPaste
{
    using Clock = std::chrono::steady_clock;

    HWND owner = nullptr;
    std::vector<std::pair<UINT, std::vector<std::uint8_t>>> formats; // rendered on request
    std::mutex mutex;
    DWORD targetProcess = 0; // the foreground program when the paste keys went
    bool pasteSent = false;
    Clock::time_point sentAt;
    bool taken = false; // the target read it
    Clock::time_point takenAt;
    bool servedOther = false; // someone else read it first: the target's read may not be seen
};

} // namespace tolvin

namespace {

using tolvin::ClipboardProcessor;

constexpr int openAttempts = 20;
constexpr DWORD openRetryDelayMs = 25;
constexpr wchar_t ownerWindowClass[] = L"TolvinClipboardOwner";

// What each owner window still has to render, by window.
std::mutex g_owedMutex;
std::map<HWND, std::shared_ptr<ClipboardProcessor::PendingPaste>> g_owed;

std::shared_ptr<ClipboardProcessor::PendingPaste> owedBy(HWND window)
{
    std::lock_guard<std::mutex> lock(g_owedMutex);
    auto it = g_owed.find(window);
    return it == g_owed.end() ? nullptr : it->second;
}

LRESULT CALLBACK clipboardOwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The calling thread's clipboard owner: a message-only window, made on first use. Opened
// without a window, an emptied clipboard has no owner and SetClipboardData fails. It renders
// the delay-rendered data of the thread's writes, so the thread answers sent messages while a
// paste of it is under way. The window goes with its thread, as every window does.
HWND ownerWindow()
{
    thread_local HWND window = nullptr;
    if (window && IsWindow(window))
        return window;
    window = platform::windows::createMessageWindow(ownerWindowClass, clipboardOwnerProc);
    return window;
}

// Answers the messages sent to this thread's windows (the clipboard's requests) without taking
// any posted message from the queue.
void answerSentMessages()
{
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

// Opens the clipboard with this thread's owner window, trying 20 times 25 ms apart.
bool openClipboard()
{
    HWND owner = ownerWindow();
    for (int attempt = 0; attempt < openAttempts; ++attempt) {
        if (OpenClipboard(owner))
            return true;
        if (attempt + 1 < openAttempts)
            Sleep(openRetryDelayMs);
    }
    return false;
}

// Closes the clipboard when it goes out of scope.
struct OpenedClipboard
{
    ~OpenedClipboard() { CloseClipboard(); }
};

// Metafile pictures are kept as their mapping mode and extents followed by the metafile's bits.
constexpr std::size_t pictureHeaderSize = 3 * sizeof(LONG);

enum class Keep { Bytes, Derived, Impossible, Skipped };

// How a format is kept. The bitmap and palette handles are derived by the system from the DIB
// that is kept, and the 8-bit texts and the locale from the Unicode text; owner-display and
// GDI-object formats cannot be copied; formats that only live with their OLE data object are
// left out.
Keep howToKeep(UINT format)
{
    switch (format) {
    case CF_TEXT:
    case CF_OEMTEXT:
    case CF_LOCALE:
        return IsClipboardFormatAvailable(CF_UNICODETEXT) ? Keep::Derived : Keep::Bytes;
    case CF_BITMAP:
        return IsClipboardFormatAvailable(CF_DIB) || IsClipboardFormatAvailable(CF_DIBV5)
                   ? Keep::Derived
                   : Keep::Impossible;
    case CF_PALETTE: return Keep::Derived;
    case CF_OWNERDISPLAY:
    case CF_DSPBITMAP:
    case CF_DSPMETAFILEPICT:
    case CF_DSPENHMETAFILE: return Keep::Impossible;
    default: break;
    }
    if (format >= CF_GDIOBJFIRST && format <= CF_GDIOBJLAST)
        return Keep::Impossible;
    if (format >= 0xC000) {
        wchar_t name[64] = {};
        const int length = GetClipboardFormatNameW(format, name, 64);
        const std::wstring_view view(name, length > 0 ? static_cast<std::size_t>(length) : 0);
        if (view == L"Ole Private Data" || view == L"DataObject")
            return Keep::Skipped;
    }
    return Keep::Bytes;
}

// The bytes of one format as the clipboard holds it now; empty when it cannot be read.
std::optional<std::vector<std::uint8_t>> readFormat(UINT format)
{
    HANDLE data = GetClipboardData(format);
    if (!data)
        return std::nullopt; // not rendered
    if (format == CF_ENHMETAFILE) {
        auto* metafile = static_cast<HENHMETAFILE>(data);
        const UINT size = GetEnhMetaFileBits(metafile, 0, nullptr);
        if (size == 0)
            return std::nullopt;
        std::vector<std::uint8_t> bits(size);
        if (GetEnhMetaFileBits(metafile, size, bits.data()) != size)
            return std::nullopt;
        return bits;
    }
    if (format == CF_METAFILEPICT) {
        if (GlobalSize(data) < sizeof(METAFILEPICT))
            return std::nullopt;
        METAFILEPICT picture{};
        const void* locked = GlobalLock(data);
        if (!locked)
            return std::nullopt;
        std::memcpy(&picture, locked, sizeof(METAFILEPICT));
        GlobalUnlock(data);
        const UINT size = GetMetaFileBitsEx(picture.hMF, 0, nullptr);
        if (size == 0)
            return std::nullopt;
        std::vector<std::uint8_t> bytes(pictureHeaderSize + size);
        std::memcpy(bytes.data(), &picture.mm, sizeof(LONG));
        std::memcpy(bytes.data() + sizeof(LONG), &picture.xExt, sizeof(LONG));
        std::memcpy(bytes.data() + 2 * sizeof(LONG), &picture.yExt, sizeof(LONG));
        if (GetMetaFileBitsEx(picture.hMF, size, bytes.data() + pictureHeaderSize) != size)
            return std::nullopt;
        return bytes;
    }
    const SIZE_T size = GlobalSize(data);
    const void* bytes = size ? GlobalLock(data) : nullptr;
    if (!bytes)
        return std::nullopt;
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    std::vector<std::uint8_t> copy(first, first + size);
    GlobalUnlock(data);
    return copy;
}

std::optional<std::wstring> readUnicodeText(HANDLE data)
{
    if (!data)
        return std::nullopt;
    const SIZE_T size = GlobalSize(data);
    const auto* units = static_cast<const wchar_t*>(GlobalLock(data));
    if (!units)
        return std::nullopt;
    const std::size_t maxUnits = size / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < maxUnits && units[length] != 0)
        ++length;
    std::wstring text(units, length);
    GlobalUnlock(data);
    return text;
}

// New movable global memory holding a copy of the bytes; null on failure.
HGLOBAL globalCopy(const void* bytes, std::size_t size)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!memory)
        return nullptr;
    void* target = GlobalLock(memory);
    if (!target) {
        GlobalFree(memory);
        return nullptr;
    }
    std::memcpy(target, bytes, size);
    GlobalUnlock(memory);
    return memory;
}

// Hands data to the clipboard, which then owns it; frees it when the clipboard refuses it.
template <typename Handle, typename Free> bool handOver(UINT format, Handle data, Free free)
{
    if (!data)
        return false;
    if (!SetClipboardData(format, data)) {
        free(data);
        return false;
    }
    return true;
}

// Rebuilds a kept metafile format and hands it to the clipboard.
bool setMetafileFormat(UINT format, const std::vector<std::uint8_t>& bytes)
{
    if (format == CF_ENHMETAFILE)
        return handOver(CF_ENHMETAFILE,
                        SetEnhMetaFileBits(static_cast<UINT>(bytes.size()), bytes.data()),
                        DeleteEnhMetaFile);
    if (bytes.size() <= pictureHeaderSize)
        return false;
    METAFILEPICT picture{};
    std::memcpy(&picture.mm, bytes.data(), sizeof(LONG));
    std::memcpy(&picture.xExt, bytes.data() + sizeof(LONG), sizeof(LONG));
    std::memcpy(&picture.yExt, bytes.data() + 2 * sizeof(LONG), sizeof(LONG));
    picture.hMF = SetMetaFileBitsEx(static_cast<UINT>(bytes.size() - pictureHeaderSize),
                                    bytes.data() + pictureHeaderSize);
    if (!picture.hMF)
        return false;
    HGLOBAL memory = globalCopy(&picture, sizeof(picture));
    if (!memory)
        DeleteMetaFile(picture.hMF);
    return handOver(CF_METAFILEPICT, memory, [&picture](HGLOBAL refused) {
        GlobalFree(refused);
        DeleteMetaFile(picture.hMF);
    });
}

// Copies bytes into new movable global memory and hands it to the clipboard.
bool setClipboardBytes(UINT format, const void* bytes, std::size_t size)
{
    return handOver(format, globalCopy(bytes, size), GlobalFree);
}

bool setUnicodeText(std::wstring_view text)
{
    std::vector<wchar_t> units(text.begin(), text.end());
    units.push_back(L'\0');
    return setClipboardBytes(CF_UNICODETEXT, units.data(), units.size() * sizeof(wchar_t));
}

// The marks that keep a temporary text out of clipboard monitors, clipboard history and the
// cloud clipboard: the first is present, the other two are DWORD 0.
void markOutOfHistory()
{
    const DWORD zero = 0;
    for (const wchar_t* name : {L"ExcludeClipboardContentFromMonitorProcessing",
                                L"CanIncludeInClipboardHistory", L"CanUploadToCloudClipboard"})
        if (const UINT format = RegisterClipboardFormatW(name))
            setClipboardBytes(format, &zero, sizeof(zero));
}

// A read of a delay-rendered text: by the program the paste went to (the window that opened the
// clipboard belongs to it), or by someone else.
void noteReader(ClipboardProcessor::PendingPaste& paste)
{
    DWORD process = 0;
    if (HWND opener = GetOpenClipboardWindow())
        GetWindowThreadProcessId(opener, &process);
    std::lock_guard<std::mutex> lock(paste.mutex);
    if (paste.pasteSent && process != 0 && process == paste.targetProcess) {
        if (!paste.taken) {
            paste.taken = true;
            paste.takenAt = ClipboardProcessor::PendingPaste::Clock::now();
        }
    } else {
        paste.servedOther = true;
    }
}

void renderFormat(const ClipboardProcessor::PendingPaste& paste, UINT format)
{
    for (const auto& [id, bytes] : paste.formats)
        if (id == format)
            setClipboardBytes(format, bytes.data(), bytes.size());
}

LRESULT CALLBACK clipboardOwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_RENDERFORMAT:
        // A reader has the clipboard open and waits for the data of one format.
        if (auto paste = owedBy(window)) {
            renderFormat(*paste, static_cast<UINT>(wParam));
            noteReader(*paste);
        }
        return 0;
    case WM_RENDERALLFORMATS:
        // The window goes while it still owes data: everything goes on the clipboard now.
        if (auto paste = owedBy(window)) {
            if (OpenClipboard(window)) {
                if (GetClipboardOwner() == window)
                    for (const auto& [id, bytes] : paste->formats)
                        renderFormat(*paste, id);
                CloseClipboard();
            }
        }
        return 0;
    case WM_DESTROYCLIPBOARD: {
        // Someone emptied the clipboard: nothing more to render (an answer that comes after
        // this window took the clipboard again is old news).
        if (GetClipboardOwner() != window) {
            std::lock_guard<std::mutex> lock(g_owedMutex);
            g_owed.erase(window);
        }
        return 0;
    }
    case WM_DESTROY: {
        std::lock_guard<std::mutex> lock(g_owedMutex);
        g_owed.erase(window);
        return 0;
    }
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

std::vector<std::uint8_t> unicodeBytes(std::wstring_view text)
{
    std::vector<std::uint8_t> bytes((text.size() + 1) * sizeof(wchar_t), 0);
    if (!text.empty())
        std::memcpy(bytes.data(), text.data(), text.size() * sizeof(wchar_t));
    return bytes;
}

// Line breaks as CR LF: a CR LF pair stays, a lone CR and a lone LF each become CR LF.
std::wstring withCrLf(std::wstring_view text)
{
    std::wstring plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'\r') {
            plain += L"\r\n";
            if (i + 1 < text.size() && text[i + 1] == L'\n')
                ++i;
        } else if (c == L'\n') {
            plain += L"\r\n";
        } else {
            plain += c;
        }
    }
    return plain;
}

// Whether the owner of the clipboard answers within `timeoutMs`: a delay-rendered format of
// its would otherwise keep a reader waiting as long as it does not. This thread's own windows
// always answer.
bool ownerAnswers(HWND owner, DWORD timeoutMs)
{
    if (!owner || GetWindowThreadProcessId(owner, nullptr) == GetCurrentThreadId())
        return true;
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(owner, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, timeoutMs, &result) != 0;
}

bool sendKeyCombination(WORD letter)
{
    using platform::windows::keyboardInput;
    INPUT inputs[4] = {keyboardInput(VK_CONTROL, 0, 0, tolvin::ownInputMarker),
                       keyboardInput(letter, 0, 0, tolvin::ownInputMarker),
                       keyboardInput(letter, 0, KEYEVENTF_KEYUP, tolvin::ownInputMarker),
                       keyboardInput(VK_CONTROL, 0, KEYEVENTF_KEYUP, tolvin::ownInputMarker)};
    return SendInput(4, inputs, sizeof(INPUT)) == 4;
}

std::string tenDigits(std::size_t value)
{
    std::string digits(10, '0');
    for (int i = 9; i >= 0 && value > 0; --i) {
        digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return digits;
}

} // namespace

namespace tolvin {

ClipboardBackup ClipboardProcessor::backup()
{
    ClipboardBackup result;
    result.sequenceNumber = GetClipboardSequenceNumber();
    // A program that does not answer would keep the backup waiting on every format it renders
    // on request; none of its formats can be read then.
    if (!ownerAnswers(GetClipboardOwner(), static_cast<DWORD>(m_ownerAnswerMs.load()))) {
        result.partial = true;
        std::fprintf(stderr, "[Clipboard] backup partial reason=owner_not_answering\n");
        return result;
    }
    if (!openClipboard()) {
        result.unreadable = true;
        return result;
    }
    OpenedClipboard opened;
    const auto readingEnds = std::chrono::steady_clock::now() +
                             std::chrono::milliseconds(m_backupReadingMs.load());
    for (UINT format = EnumClipboardFormats(0); format != 0;
         format = EnumClipboardFormats(format)) {
        if (std::chrono::steady_clock::now() >= readingEnds) {
            result.partial = true; // a slow owner used up the time: the rest is not kept
            break;
        }
        const Keep keep = howToKeep(format);
        if (keep == Keep::Derived || keep == Keep::Skipped)
            continue;
        std::optional<std::vector<std::uint8_t>> bytes;
        if (keep == Keep::Bytes)
            bytes = readFormat(format);
        if (!bytes) {
            result.partial = true;
            continue;
        }
        if (format == CF_UNICODETEXT) {
            if (std::optional<std::wstring> text = readUnicodeText(GetClipboardData(format))) {
                result.text = std::move(*text);
                result.hasText = true;
            }
        }
        result.formats.push_back({format, std::move(*bytes)});
    }
    if (result.partial)
        std::fprintf(stderr, "[Clipboard] backup partial formats=%zu\n", result.formats.size());
    return result;
}

bool ClipboardProcessor::restore(const ClipboardBackup& backup)
{
    if (!backup.complete()) {
        // Emptying a clipboard that was not read whole would lose what was not kept.
        std::fprintf(stderr, "[Clipboard] restore skipped reason=%s\n",
                     backup.unreadable ? "unreadable" : "partial_backup");
        return false;
    }
    // When Tolvin wrote the clipboard after this backup and someone else has changed it since,
    // that content is the user's newer copy: keep it.
    // A temporary text still owned by its window has been read at most (a rendering on request
    // is no change of the contents).
    bool stillOurs = false;
    {
        std::lock_guard<std::mutex> lock(m_pasteMutex);
        stillOurs = m_paste && GetClipboardOwner() == m_paste->owner &&
                    owedBy(m_paste->owner) == m_paste;
    }
    const std::uint32_t ownWrite = m_ownWriteSequence.load();
    if (!stillOurs && ownWrite != 0 && ownWrite > backup.sequenceNumber &&
        !m_copyRequested.load() && GetClipboardSequenceNumber() != ownWrite) {
        std::fprintf(stderr, "[Clipboard] restore skipped reason=changed_by_other_program\n");
        return true;
    }
    bool ok = true;
    {
        if (!openClipboard())
            return false;
        OpenedClipboard opened;
        if (!EmptyClipboard())
            return false;
        if (!backup.formats.empty()) {
            for (const ClipboardBackup::Format& format : backup.formats) {
                const bool set =
                    format.id == CF_ENHMETAFILE || format.id == CF_METAFILEPICT
                        ? setMetafileFormat(format.id, format.bytes)
                        : setClipboardBytes(format.id, format.bytes.data(), format.bytes.size());
                ok = set && ok;
            }
        } else if (backup.hasText) {
            ok = setUnicodeText(backup.text);
        }
    }
    // Read once the clipboard is closed: closing changed contents moves the number again.
    m_ownWriteSequence.store(GetClipboardSequenceNumber());
    return ok;
}

std::optional<std::wstring> ClipboardProcessor::getText()
{
    if (!openClipboard())
        return std::nullopt;
    OpenedClipboard opened;
    return readUnicodeText(GetClipboardData(CF_UNICODETEXT));
}

bool ClipboardProcessor::setText(std::wstring_view text)
{
    return writeOwn([text] { return setUnicodeText(text); });
}

bool ClipboardProcessor::writeOwn(const std::function<bool()>& fill)
{
    {
        if (!openClipboard())
            return false;
        OpenedClipboard opened;
        if (!EmptyClipboard())
            return false;
        m_copyRequested.store(false);
        if (!fill())
            return false;
    }
    // Read once the clipboard is closed: closing changed contents moves the number again.
    m_ownWriteSequence.store(GetClipboardSequenceNumber());
    return true;
}

std::string ClipboardProcessor::buildHtmlDocument(std::wstring_view text)
{
    const std::string utf8 = platform::windows::wideToUtf8(text);
    std::string escaped;
    escaped.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        switch (c) {
        case '"': escaped += "&quot;"; break;
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '\r':
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n')
                ++i;
            escaped += '\n';
            break;
        default: escaped += c; break;
        }
    }
    const std::size_t n = escaped.size();
    std::string document =
        "Version:0.9\r\nStartHTML:" + tenDigits(105) + "\r\nEndHTML:" + tenDigits(213 + n) +
        "\r\nStartFragment:" + tenDigits(174) + "\r\nEndFragment:" + tenDigits(174 + n) + "\r\n";
    document += "<html><body><!--StartFragment--><span style=\"white-space: pre-wrap;\">";
    document += escaped;
    document += "</span><!--EndFragment--></body></html>";
    return document;
}

bool ClipboardProcessor::setTemporaryText(std::wstring_view text, bool withHtml)
{
    auto paste = std::make_shared<PendingPaste>();
    paste->formats.emplace_back(CF_UNICODETEXT, unicodeBytes(withHtml ? withCrLf(text) : text));
    if (withHtml) {
        const std::string document = buildHtmlDocument(text);
        if (!document.empty())
            if (const UINT htmlFormat = RegisterClipboardFormatW(L"HTML Format"))
                paste->formats.emplace_back(
                    htmlFormat, std::vector<std::uint8_t>(document.begin(), document.end() + 1));
    }
    paste->owner = ownerWindow();
    bool delayed = false;
    const bool ok = writeOwn([&] {
        // Emptying told the owner (this window, as a rule) that its earlier data went; what the
        // window owes from now on is this text.
        delayed = paste->owner != nullptr;
        for (const auto& [format, bytes] : paste->formats) {
            if (!delayed)
                break;
            // The answer is null on success too: whether the format is there tells.
            SetClipboardData(format, nullptr);
            delayed = IsClipboardFormatAvailable(format) != FALSE;
        }
        if (delayed) {
            std::lock_guard<std::mutex> lock(g_owedMutex);
            g_owed[paste->owner] = paste;
        } else {
            // Delayed rendering refused: the data goes on at once, as it always did.
            for (const auto& [format, bytes] : paste->formats)
                if (!setClipboardBytes(format, bytes.data(), bytes.size()) &&
                    format == CF_UNICODETEXT)
                    return false;
        }
        markOutOfHistory();
        return true;
    });
    if (!ok && delayed) {
        std::lock_guard<std::mutex> lock(g_owedMutex);
        g_owed.erase(paste->owner);
    }
    std::lock_guard<std::mutex> lock(m_pasteMutex);
    m_paste = ok && delayed ? paste : nullptr;
    return ok;
}

IClipboard::PasteRead ClipboardProcessor::pasteRead()
{
    answerSentMessages();
    std::shared_ptr<PendingPaste> paste;
    {
        std::lock_guard<std::mutex> lock(m_pasteMutex);
        paste = m_paste;
    }
    if (!paste)
        return PasteRead::Unknown;
    std::lock_guard<std::mutex> lock(paste->mutex);
    if (!paste->pasteSent)
        return PasteRead::Unknown;
    const auto now = PendingPaste::Clock::now();
    if (paste->taken)
        return now - paste->takenAt >= std::chrono::milliseconds(m_graceMs.load())
                   ? PasteRead::Taken
                   : PasteRead::Waiting;
    if (owedBy(paste->owner) != paste)
        return PasteRead::Unknown; // someone else replaced the clipboard's contents
    if (now - paste->sentAt < std::chrono::milliseconds(m_proofTimeoutMs.load()))
        return PasteRead::Waiting;
    if (paste->servedOther)
        return PasteRead::Unknown; // the target may have read what another reader had rendered
    std::fprintf(stderr, "[Clipboard] event=pasteNotTaken timeoutMs=%lld\n",
                 static_cast<long long>(m_proofTimeoutMs.load()));
    return PasteRead::NotTaken;
}

void ClipboardProcessor::setPasteTimeouts(std::chrono::milliseconds proof,
                                          std::chrono::milliseconds grace)
{
    m_proofTimeoutMs.store(proof.count());
    m_graceMs.store(grace.count());
}

void ClipboardProcessor::setBackupLimits(std::chrono::milliseconds ownerAnswer,
                                         std::chrono::milliseconds reading)
{
    m_ownerAnswerMs.store(ownerAnswer.count());
    m_backupReadingMs.store(reading.count());
}

bool ClipboardProcessor::setHtml(std::wstring_view text)
{
    return writeOwn([text] {
        const std::wstring plain = withCrLf(text);
        if (!setUnicodeText(plain))
            return false;
        const std::string document = buildHtmlDocument(text);
        if (!document.empty()) {
            // The HTML rendering is a bonus: its failure does not change the result.
            if (const UINT htmlFormat = RegisterClipboardFormatW(L"HTML Format"))
                setClipboardBytes(htmlFormat, document.c_str(), document.size() + 1);
        }
        return true;
    });
}

bool ClipboardProcessor::sendCopy()
{
    m_copyRequested.store(true);
    return sendKeyCombination(0x43);
}

bool ClipboardProcessor::sendPaste()
{
    std::shared_ptr<PendingPaste> paste;
    {
        std::lock_guard<std::mutex> lock(m_pasteMutex);
        paste = m_paste;
    }
    if (paste) {
        // The paste goes to the foreground program: its read is the one that counts.
        DWORD process = 0;
        if (HWND foreground = GetForegroundWindow())
            GetWindowThreadProcessId(foreground, &process);
        std::lock_guard<std::mutex> lock(paste->mutex);
        paste->targetProcess = process;
        paste->pasteSent = true;
        paste->taken = false;
        paste->sentAt = PendingPaste::Clock::now();
    }
    // A non-zero answer is no proof of delivery: input into a program of a higher integrity
    // level is dropped without a word.
    return sendKeyCombination(0x56);
}

bool ClipboardProcessor::hasChangedSince(std::uint32_t sequenceNumber)
{
    return GetClipboardSequenceNumber() > sequenceNumber;
}

std::uint32_t ClipboardProcessor::sequenceNumber()
{
    return GetClipboardSequenceNumber();
}

bool ClipboardProcessor::isBackendReady()
{
    return true;
}

bool ClipboardProcessor::ensureBackendReady()
{
    return true;
}

void ClipboardProcessor::waitForChange(std::int64_t timeoutMs)
{
    const DWORD start = GetClipboardSequenceNumber();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        if (GetClipboardSequenceNumber() != start)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace tolvin
