#include "platform/windows/ClipboardProcessor.h"

#include "platform/InputMarkers.h"
#include "platform/windows/KeyboardInput.h"
#include "platform/windows/WideText.h"

#include <windows.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int openAttempts = 20;
constexpr DWORD openRetryDelayMs = 25;

// Opens the clipboard (no owner window), trying 20 times 25 ms apart.
bool openClipboard()
{
    for (int attempt = 0; attempt < openAttempts; ++attempt) {
        if (OpenClipboard(nullptr))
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

// Formats whose data is not global memory (GDI objects and the owner-display formats). Windows
// derives the bitmap and metafile handles from the DIB and metafile formats that are kept.
bool isGlobalMemoryFormat(UINT format)
{
    switch (format) {
    case CF_BITMAP:
    case CF_METAFILEPICT:
    case CF_PALETTE:
    case CF_ENHMETAFILE:
    case CF_OWNERDISPLAY:
    case CF_DSPBITMAP:
    case CF_DSPMETAFILEPICT:
    case CF_DSPENHMETAFILE: return false;
    default: return format < CF_GDIOBJFIRST || format > CF_GDIOBJLAST;
    }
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

// Copies bytes into new movable global memory and hands it to the clipboard.
bool setClipboardBytes(UINT format, const void* bytes, std::size_t size)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!memory)
        return false;
    void* target = GlobalLock(memory);
    if (!target) {
        GlobalFree(memory);
        return false;
    }
    std::memcpy(target, bytes, size);
    GlobalUnlock(memory);
    if (!SetClipboardData(format, memory)) {
        GlobalFree(memory);
        return false;
    }
    return true;
}

bool setUnicodeText(std::wstring_view text)
{
    std::vector<wchar_t> units(text.begin(), text.end());
    units.push_back(L'\0');
    return setClipboardBytes(CF_UNICODETEXT, units.data(), units.size() * sizeof(wchar_t));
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
    if (!openClipboard()) {
        result.unreadable = true;
        return result;
    }
    OpenedClipboard opened;
    for (UINT format = EnumClipboardFormats(0); format != 0;
         format = EnumClipboardFormats(format)) {
        if (!isGlobalMemoryFormat(format))
            continue;
        HANDLE data = GetClipboardData(format);
        if (!data)
            continue; // not rendered
        if (format == CF_UNICODETEXT) {
            if (std::optional<std::wstring> text = readUnicodeText(data)) {
                result.text = std::move(*text);
                result.hasText = true;
            }
        }
        const SIZE_T size = GlobalSize(data);
        const void* bytes = size ? GlobalLock(data) : nullptr;
        if (!bytes)
            continue;
        const auto* first = static_cast<const std::uint8_t*>(bytes);
        result.formats.push_back({format, std::vector<std::uint8_t>(first, first + size)});
        GlobalUnlock(data);
    }
    return result;
}

bool ClipboardProcessor::restore(const ClipboardBackup& backup)
{
    if (backup.unreadable)
        return false;
    // When Tolvin wrote the clipboard after this backup and someone else has changed it since,
    // that content is the user's newer copy: keep it.
    const std::uint32_t ownWrite = m_ownWriteSequence.load();
    if (ownWrite != 0 && ownWrite > backup.sequenceNumber && !m_copyRequested.load() &&
        GetClipboardSequenceNumber() != ownWrite) {
        std::fprintf(stderr, "[Clipboard] restore skipped reason=changed_by_other_program\n");
        return true;
    }
    if (!openClipboard())
        return false;
    OpenedClipboard opened;
    if (!EmptyClipboard())
        return false;
    bool ok = true;
    if (!backup.formats.empty()) {
        for (const ClipboardBackup::Format& format : backup.formats)
            if (!setClipboardBytes(format.id, format.bytes.data(), format.bytes.size()))
                ok = false;
    } else if (backup.hasText) {
        ok = setUnicodeText(backup.text);
    }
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
    if (!openClipboard())
        return false;
    OpenedClipboard opened;
    EmptyClipboard();
    m_copyRequested.store(false);
    if (!setUnicodeText(text))
        return false;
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

bool ClipboardProcessor::setHtml(std::wstring_view text)
{
    if (!openClipboard())
        return false;
    OpenedClipboard opened;
    if (!EmptyClipboard())
        return false;
    m_copyRequested.store(false);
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
    if (!setUnicodeText(plain))
        return false;
    const std::string document = buildHtmlDocument(text);
    if (!document.empty()) {
        // The HTML rendering is a bonus: its failure does not change the result.
        if (const UINT htmlFormat = RegisterClipboardFormatW(L"HTML Format"))
            setClipboardBytes(htmlFormat, document.c_str(), document.size() + 1);
    }
    m_ownWriteSequence.store(GetClipboardSequenceNumber());
    return true;
}

bool ClipboardProcessor::sendCopy()
{
    m_copyRequested.store(true);
    return sendKeyCombination(0x43);
}

bool ClipboardProcessor::sendPaste()
{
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
