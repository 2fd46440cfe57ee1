// winsim clipboard and global memory. One clipboard for the desktop: one opener at a time
// (a real thread or a simulated program), formats stored as global memory blocks that the
// clipboard owns once set, and a sequence number that counts every change.
#include "State.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace winsim::detail {

namespace {

GlobalBlock* blockOf(HGLOBAL handle)
{
    auto* block = static_cast<GlobalBlock*>(handle);
    return state().blocks.count(block) ? block : nullptr;
}

// The bits of a metafile of the given kind (enhanced or not); null for any other handle.
std::vector<std::uint8_t>* metafileOf(const void* handle, bool enhanced)
{
    auto it = state().metafiles.find(handleValue(handle));
    if (it == state().metafiles.end() || it->second.first != enhanced)
        return nullptr;
    return &it->second.second;
}

void* newMetafileLocked(bool enhanced, std::vector<std::uint8_t> bits)
{
    State& s = state();
    const std::uintptr_t value = s.nextMetafile;
    s.nextMetafile += 4;
    s.metafiles[value] = {enhanced, std::move(bits)};
    return reinterpret_cast<void*>(value);
}

// The CF_METAFILEPICT block's picture description, when the block holds one.
const METAFILEPICT* pictureOf(GlobalBlock* block)
{
    if (!block || block->bytes.size() < sizeof(METAFILEPICT))
        return nullptr;
    return reinterpret_cast<const METAFILEPICT*>(block->bytes.data());
}

// Frees what the clipboard owns for one format: global memory, or a metafile (with the one a
// metafile picture points to).
void freeFormatDataLocked(UINT format, HANDLE handle)
{
    State& s = state();
    if (format == CF_ENHMETAFILE) {
        s.metafiles.erase(handleValue(handle));
        return;
    }
    GlobalBlock* block = blockOf(handle);
    if (!block)
        return;
    if (format == CF_METAFILEPICT)
        if (const METAFILEPICT* picture = pictureOf(block))
            s.metafiles.erase(handleValue(picture->hMF));
    s.blocks.erase(block);
    delete block;
}

void releaseExpiredHold()
{
    State& s = state();
    if (!s.clipOpenThread)
        return;
    ThreadState* holder = threadById(s.clipOpenThread);
    if (!holder || !holder->alive || (holder->simulated && s.clipHeldUntil <= nowLocked())) {
        s.clipOpenThread = 0;
        s.clipOpenWindow = nullptr;
    }
}

bool openedByCaller()
{
    State& s = state();
    if (s.clipOpenThread && s.clipOpenThread == currentThread().id)
        return true;
    setLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return false;
}

HGLOBAL newBlock(const std::vector<std::uint8_t>& bytes)
{
    auto* block = new GlobalBlock;
    block->bytes = bytes;
    block->flags = GMEM_MOVEABLE;
    state().blocks.insert(block);
    return block;
}

bool isTextFormat(UINT format)
{
    return format == CF_UNICODETEXT || format == CF_TEXT || format == CF_OEMTEXT ||
           format == CF_LOCALE;
}

void dropSynthesizedLocked()
{
    State& s = state();
    for (auto& [format, handle] : s.clipSynthesized)
        if (GlobalBlock* block = blockOf(handle)) {
            s.blocks.erase(block);
            delete block;
        }
    s.clipSynthesized.clear();
}

// Sets one format's data (null: rendered later by the owner). A rendering is no change of the
// contents: `change` false leaves the close without a new sequence number.
void setFormatLocked(UINT format, HGLOBAL handle, bool change = true)
{
    State& s = state();
    if (isTextFormat(format))
        dropSynthesizedLocked(); // made from the text that is being replaced
    if (GlobalBlock* block = blockOf(handle))
        block->ownedByClipboard = true;
    auto it = std::find_if(s.clipFormats.begin(), s.clipFormats.end(),
                           [&](const auto& entry) { return entry.first == format; });
    if (it != s.clipFormats.end()) {
        if (it->second != handle)
            freeFormatDataLocked(format, it->second);
        it->second = handle;
    } else {
        s.clipFormats.emplace_back(format, handle);
    }
    if (change)
        s.clipChanged = true;
}

// The format's entry: whether it is on the clipboard and its handle (null: not rendered yet).
std::pair<bool, HANDLE> findFormatLocked(UINT format)
{
    for (auto& [f, handle] : state().clipFormats)
        if (f == format)
            return {true, handle};
    return {false, nullptr};
}

// The text formats the system offers besides those set, as Windows and wine do: with any of
// CF_UNICODETEXT, CF_TEXT and CF_OEMTEXT on the clipboard, the others and CF_LOCALE are made
// from it when a reader asks. Listed after the formats that were set.
std::vector<UINT> synthesizedFormatsLocked()
{
    const bool text = findFormatLocked(CF_UNICODETEXT).first || findFormatLocked(CF_TEXT).first ||
                      findFormatLocked(CF_OEMTEXT).first;
    std::vector<UINT> formats;
    if (!text)
        return formats;
    for (UINT format : {CF_LOCALE, CF_UNICODETEXT, CF_TEXT, CF_OEMTEXT})
        if (!findFormatLocked(format).first)
            formats.push_back(format);
    return formats;
}

bool isSynthesizedLocked(UINT format)
{
    const std::vector<UINT> formats = synthesizedFormatsLocked();
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

// Every format a reader sees: those set, then the synthesized ones.
std::vector<UINT> availableFormatsLocked()
{
    std::vector<UINT> formats;
    for (auto& [format, handle] : state().clipFormats)
        formats.push_back(format);
    for (UINT format : synthesizedFormatsLocked())
        formats.push_back(format);
    return formats;
}

// Tells the owner window that the clipboard's contents go (WM_DESTROYCLIPBOARD), queued to its
// thread without waiting for the answer. The clipboard has no owner afterwards.
void tellOwnerContentsGoLocked()
{
    State& s = state();
    const HWND owner = s.clipOwner;
    s.clipOwner = nullptr;
    s.clipOwnerThread = 0;
    Window* window = windowOf(owner);
    if (!window || !window->proc)
        return;
    ThreadState* thread = threadById(window->threadId);
    if (!thread || !thread->alive || thread->simulated)
        return;
    const WNDPROC proc = window->proc;
    auto call = std::make_shared<Call>();
    call->fn = [proc, owner] { return proc(owner, WM_DESTROYCLIPBOARD, 0, 0); };
    thread->calls.push_back(call);
    wake(*thread);
}

// The first top-level window of a thread: a simulated program's clipboard owner.
HWND topWindowOfThreadLocked(DWORD threadId)
{
    for (auto& [value, window] : state().windows)
        if (window->threadId == threadId && !window->parent && !window->messageOnly)
            return window->handle;
    return nullptr;
}

// The clipboard's data for one item written by a simulated program. A metafile picture's bytes
// are its mapping mode and extents (three LONGs) followed by the metafile's bits.
HANDLE itemHandleLocked(const ClipboardItem& item)
{
    if (item.format == CF_ENHMETAFILE)
        return newMetafileLocked(true, item.bytes);
    if (item.format == CF_METAFILEPICT) {
        constexpr std::size_t header = 3 * sizeof(LONG);
        METAFILEPICT picture{};
        if (item.bytes.size() >= header)
            std::memcpy(&picture, item.bytes.data(), header);
        const std::size_t skip = std::min(header, item.bytes.size());
        picture.hMF = static_cast<HMETAFILE>(newMetafileLocked(
            false, std::vector<std::uint8_t>(item.bytes.begin() + static_cast<long>(skip),
                                             item.bytes.end())));
        std::vector<std::uint8_t> bytes(sizeof(METAFILEPICT));
        std::memcpy(bytes.data(), &picture, sizeof(METAFILEPICT));
        return newBlock(bytes);
    }
    return newBlock(item.bytes);
}

UINT registerFormatLocked(std::u16string_view name)
{
    State& s = state();
    const std::u16string key = lower(name);
    auto it = s.clipRegistered.find(key);
    if (it != s.clipRegistered.end())
        return it->second;
    const UINT id = s.nextClipFormat++;
    s.clipRegistered[key] = id;
    s.clipFormatNames[id] = std::u16string(name);
    return id;
}

} // namespace

void freeClipboardLocked()
{
    State& s = state();
    for (auto& [format, handle] : s.clipFormats)
        freeFormatDataLocked(format, handle);
    s.clipFormats.clear();
    s.clipDelayedBytes.clear();
    dropSynthesizedLocked();
}

namespace {

// A synthesized text format, made (once) from the text format that is set: 8-bit texts keep
// ASCII and Latin-1 (the en-US code pages' common part) and have '?' for the rest; the locale
// is en-US.
HANDLE synthesizedDataLocked(std::unique_lock<std::mutex>& lock, UINT format)
{
    State& s = state();
    if (auto it = s.clipSynthesized.find(format); it != s.clipSynthesized.end())
        return it->second;
    UINT source = 0;
    for (UINT candidate : {CF_UNICODETEXT, CF_TEXT, CF_OEMTEXT})
        if (findFormatLocked(candidate).first) {
            source = candidate;
            break;
        }
    if (source == 0)
        return nullptr;
    const HANDLE sourceData = clipboardDataLocked(lock, source);
    GlobalBlock* sourceBlock = blockOf(sourceData);
    if (!sourceBlock || !isSynthesizedLocked(format))
        return nullptr;
    std::u16string text;
    if (source == CF_UNICODETEXT) {
        text = unicodeTextOfLocked(sourceData).value_or(std::u16string());
    } else {
        for (std::uint8_t byte : sourceBlock->bytes) {
            if (byte == 0)
                break;
            text.push_back(static_cast<char16_t>(byte));
        }
    }
    std::vector<std::uint8_t> bytes;
    if (format == CF_UNICODETEXT) {
        bytes = unicodeTextBytes(text);
    } else if (format == CF_LOCALE) {
        const DWORD locale = 0x0409;
        bytes.resize(sizeof(locale));
        std::memcpy(bytes.data(), &locale, sizeof(locale));
    } else {
        for (char16_t c : text)
            bytes.push_back(c < 0x80 || (format == CF_TEXT && c >= 0xA0 && c <= 0xFF)
                                ? static_cast<std::uint8_t>(c)
                                : static_cast<std::uint8_t>('?'));
        bytes.push_back(0);
    }
    HGLOBAL block = newBlock(bytes);
    blockOf(block)->ownedByClipboard = true;
    s.clipSynthesized[format] = block;
    return block;
}

} // namespace

HANDLE clipboardDataLocked(std::unique_lock<std::mutex>& lock, UINT format)
{
    State& s = state();
    auto [present, handle] = findFormatLocked(format);
    if (!present) {
        if (isSynthesizedLocked(format))
            if (HANDLE made = synthesizedDataLocked(lock, format))
                return made;
        setLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (handle)
        return handle;
    Window* owner = windowOf(s.clipOwner);
    if (owner && owner->proc) {
        // "If the clipboard data handle is NULL, the system sends WM_RENDERFORMAT to the
        // clipboard owner": the reader waits while the owner renders.
        ThreadState* thread = threadById(owner->threadId);
        if (thread && thread->alive) {
            const HWND hwnd = owner->handle;
            const WNDPROC proc = owner->proc;
            const DWORD ownerThread = owner->threadId;
            s.clipRenderingThread = ownerThread;
            bool completed = false;
            runOnThread(
                lock, *thread, [=] { return proc(hwnd, WM_RENDERFORMAT, format, 0); },
                std::chrono::milliseconds(30000), completed);
            if (s.clipRenderingThread == ownerThread)
                s.clipRenderingThread = 0;
        }
    } else if (const DWORD ownerThread = s.clipOwnerThread) {
        // A simulated program renders when it answers: not while it is hung.
        for (;;) {
            ThreadState* thread = threadById(ownerThread);
            if (!thread || !thread->alive || !thread->hung)
                break;
            s.hungCv.wait(lock);
        }
        auto it = s.clipDelayedBytes.find(format);
        if (it != s.clipDelayedBytes.end() && s.clipOwnerThread == ownerThread) {
            ClipboardItem item;
            item.format = format;
            item.bytes = std::move(it->second);
            s.clipDelayedBytes.erase(it);
            if (findFormatLocked(format).first)
                setFormatLocked(format, itemHandleLocked(item), false);
        }
    }
    handle = findFormatLocked(format).second;
    if (!handle)
        setLastError(ERROR_FILE_NOT_FOUND);
    return handle;
}

void clipboardOwnerGoing(HWND window, WNDPROC proc)
{
    State& s = state();
    bool owes = false;
    {
        std::lock_guard<std::mutex> lock(s.m);
        if (s.clipOwner != window)
            return;
        for (auto& [format, handle] : s.clipFormats)
            owes = owes || !handle;
    }
    if (owes && proc)
        proc(window, WM_RENDERALLFORMATS, 0, 0);
    std::lock_guard<std::mutex> lock(s.m);
    dropOwnerLocked(window);
}

void dropOwnerLocked(HWND window)
{
    State& s = state();
    if (!window || s.clipOwner != window)
        return;
    // What the owner never rendered leaves the clipboard with it.
    std::erase_if(s.clipFormats, [](const auto& entry) { return entry.second == nullptr; });
    s.clipOwner = nullptr;
}

bool clipboardBusyFor(DWORD threadId)
{
    releaseExpiredHold();
    const DWORD opener = state().clipOpenThread;
    return opener != 0 && opener != threadId;
}

bool clipboardWriteAs(DWORD threadId, const std::vector<ClipboardItem>& items)
{
    if (clipboardBusyFor(threadId))
        return false;
    State& s = state();
    // Opened, emptied, set and closed: the number moves at the emptying and at the close.
    tellOwnerContentsGoLocked();
    freeClipboardLocked();
    ++s.clipSequence;
    for (const auto& item : items) {
        if (item.delayed) {
            setFormatLocked(item.format, nullptr);
            s.clipDelayedBytes[item.format] = item.bytes;
        } else {
            setFormatLocked(item.format, itemHandleLocked(item));
        }
    }
    ++s.clipSequence;
    s.clipOwner = topWindowOfThreadLocked(threadId);
    s.clipOwnerThread = threadId;
    s.clipNoOwner = false;
    s.clipChanged = false;
    return true;
}

std::optional<std::u16string> clipboardTextLocked()
{
    return unicodeTextOfLocked(findFormatLocked(CF_UNICODETEXT).second);
}

std::optional<std::u16string> unicodeTextOfLocked(HANDLE handle)
{
    {
        GlobalBlock* block = blockOf(handle);
        if (!block)
            return std::nullopt;
        std::u16string text;
        const std::size_t units = block->bytes.size() / sizeof(WCHAR);
        for (std::size_t i = 0; i < units; ++i) {
            WCHAR unit;
            std::memcpy(&unit, block->bytes.data() + i * sizeof(WCHAR), sizeof(WCHAR));
            if (unit == 0)
                break;
            text.push_back(static_cast<char16_t>(unit));
        }
        return text;
    }
}

} // namespace winsim::detail

using namespace winsim::detail;

// ---- global memory
// --------------------------------------------------------------------------------

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("GlobalAlloc");
    if (failing("GlobalAlloc")) {
        setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* block = new GlobalBlock;
    block->bytes.assign(dwBytes, 0);
    block->flags = uFlags;
    state().blocks.insert(block);
    return block;
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem)
{
    std::lock_guard<std::mutex> lock(state().m);
    GlobalBlock* block = blockOf(hMem);
    if (!block) {
        setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (failing("GlobalLock") || block->bytes.empty()) {
        setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    ++block->locks;
    return block->bytes.data();
}

BOOL WINAPI GlobalUnlock(HGLOBAL hMem)
{
    std::lock_guard<std::mutex> lock(state().m);
    GlobalBlock* block = blockOf(hMem);
    if (!block) {
        setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (block->locks == 0) {
        setLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    if (--block->locks == 0) {
        setLastError(NO_ERROR);
        return FALSE;
    }
    return TRUE;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL hMem)
{
    std::lock_guard<std::mutex> lock(state().m);
    GlobalBlock* block = blockOf(hMem);
    if (!block || block->ownedByClipboard) {
        // Memory the clipboard owns is not the program's to free.
        setLastError(ERROR_INVALID_HANDLE);
        return hMem;
    }
    state().blocks.erase(block);
    delete block;
    return nullptr;
}

SIZE_T WINAPI GlobalSize(HGLOBAL hMem)
{
    std::lock_guard<std::mutex> lock(state().m);
    GlobalBlock* block = blockOf(hMem);
    if (!block) {
        setLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return block->bytes.size();
}

// ---- clipboard
// ------------------------------------------------------------------------------------

BOOL WINAPI OpenClipboard(HWND hWndNewOwner)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("OpenClipboard");
    ++s.clipOpenAttempts;
    const DWORD self = currentThread().id;
    if (clipboardBusyFor(self)) {
        setLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (hWndNewOwner && !windowOf(hWndNewOwner)) {
        setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    s.clipOpenThread = self;
    s.clipOpenWindow = hWndNewOwner;
    s.clipChanged = false;
    return TRUE;
}

BOOL WINAPI CloseClipboard(void)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    if (!openedByCaller())
        return FALSE;
    // Changed contents count once more when they are closed, as on Windows and wine: a number
    // read while the clipboard is still open is not the one the change ends with.
    if (s.clipChanged)
        ++s.clipSequence;
    s.clipChanged = false;
    s.clipOpenThread = 0;
    s.clipOpenWindow = nullptr;
    return TRUE;
}

BOOL WINAPI EmptyClipboard(void)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("EmptyClipboard");
    if (!openedByCaller())
        return FALSE;
    if (failing("EmptyClipboard")) {
        setLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The owner is told that its data goes (WM_DESTROYCLIPBOARD); the caller does not wait for
    // it to answer.
    tellOwnerContentsGoLocked();
    freeClipboardLocked();
    ++s.clipSequence;
    s.clipChanged = true;
    // The owner becomes the window the clipboard was opened with; without one, data set later
    // is refused (SetClipboardData fails).
    s.clipNoOwner = s.clipOpenWindow == nullptr;
    s.clipOwner = s.clipOpenWindow;
    return TRUE;
}

HANDLE WINAPI GetClipboardData(UINT uFormat)
{
    std::unique_lock<std::mutex> lock(state().m);
    if (!openedByCaller())
        return nullptr;
    return clipboardDataLocked(lock, uFormat);
}

HANDLE WINAPI SetClipboardData(UINT uFormat, HANDLE hMem)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("SetClipboardData");
    // The owner answering WM_RENDERFORMAT sets the data without opening the clipboard.
    const bool rendering =
        s.clipRenderingThread != 0 && s.clipRenderingThread == currentThread().id;
    if (!rendering && !openedByCaller())
        return nullptr;
    if (failing("SetClipboardData") || uFormat == 0) {
        setLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // "If an application calls OpenClipboard with hwnd set to NULL, EmptyClipboard sets the
    // clipboard owner to NULL; this causes SetClipboardData to fail."
    if (!rendering && s.clipNoOwner) {
        setLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    if (!hMem) {
        // Delayed rendering: the owner window renders the format when a reader asks for it.
        // The result is null on success too.
        if (rendering || !s.clipOwner || failing("SetClipboardData(NULL)")) {
            setLastError(ERROR_CLIPBOARD_NOT_OPEN);
            return nullptr;
        }
        setFormatLocked(uFormat, nullptr);
        setLastError(NO_ERROR);
        return nullptr;
    }
    const bool valid =
        uFormat == CF_ENHMETAFILE ? metafileOf(hMem, true) != nullptr : blockOf(hMem) != nullptr;
    if (!valid) {
        setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    setFormatLocked(uFormat, hMem, !rendering);
    return hMem;
}

HWND WINAPI GetClipboardOwner(void)
{
    std::lock_guard<std::mutex> lock(state().m);
    return state().clipOwner;
}

DWORD WINAPI GetClipboardSequenceNumber(void)
{
    std::lock_guard<std::mutex> lock(state().m);
    return state().clipSequence;
}

UINT WINAPI RegisterClipboardFormatW(LPCWSTR lpszFormat)
{
    std::lock_guard<std::mutex> lock(state().m);
    if (!lpszFormat || !*lpszFormat) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return registerFormatLocked(fromWideZ(lpszFormat));
}

UINT WINAPI EnumClipboardFormats(UINT format)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    if (!openedByCaller())
        return 0;
    const std::vector<UINT> formats = availableFormatsLocked();
    std::size_t index = 0;
    if (format != 0) {
        auto it = std::find(formats.begin(), formats.end(), format);
        index = it == formats.end() ? formats.size()
                                    : static_cast<std::size_t>(it - formats.begin()) + 1;
    }
    if (index >= formats.size()) {
        setLastError(ERROR_SUCCESS);
        return 0;
    }
    return formats[index];
}

int WINAPI CountClipboardFormats(void)
{
    std::lock_guard<std::mutex> lock(state().m);
    return static_cast<int>(availableFormatsLocked().size());
}

BOOL WINAPI IsClipboardFormatAvailable(UINT format)
{
    std::lock_guard<std::mutex> lock(state().m);
    const std::vector<UINT> formats = availableFormatsLocked();
    return std::find(formats.begin(), formats.end(), format) != formats.end() ? TRUE : FALSE;
}

int WINAPI GetClipboardFormatNameW(UINT format, LPWSTR lpszFormatName, int cchMaxCount)
{
    std::lock_guard<std::mutex> lock(state().m);
    auto it = state().clipFormatNames.find(format);
    if (it == state().clipFormatNames.end() || !lpszFormatName || cchMaxCount <= 0) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int count = std::min(static_cast<int>(it->second.size()), cchMaxCount - 1);
    for (int i = 0; i < count; ++i)
        lpszFormatName[i] = static_cast<WCHAR>(it->second[static_cast<std::size_t>(i)]);
    lpszFormatName[count] = 0;
    return count;
}

HWND WINAPI GetOpenClipboardWindow(void)
{
    std::lock_guard<std::mutex> lock(state().m);
    releaseExpiredHold();
    return state().clipOpenWindow;
}

// ---- metafiles
// ----------------------------------------------------------------------------------------------

namespace {

UINT copyMetafileBits(const void* handle, bool enhanced, UINT size, void* data)
{
    std::lock_guard<std::mutex> lock(state().m);
    const std::vector<std::uint8_t>* bits = metafileOf(handle, enhanced);
    if (!bits) {
        setLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!data)
        return static_cast<UINT>(bits->size());
    if (size < bits->size()) {
        setLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(bits->begin(), bits->end(), static_cast<std::uint8_t*>(data));
    return static_cast<UINT>(bits->size());
}

void* makeMetafile(bool enhanced, UINT size, const BYTE* bytes)
{
    std::lock_guard<std::mutex> lock(state().m);
    if (!bytes || size == 0) {
        setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return newMetafileLocked(enhanced, std::vector<std::uint8_t>(bytes, bytes + size));
}

BOOL deleteMetafile(const void* handle, bool enhanced)
{
    std::lock_guard<std::mutex> lock(state().m);
    State& s = state();
    if (!metafileOf(handle, enhanced)) {
        setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    for (auto& [format, data] : s.clipFormats) {
        // The clipboard's own metafiles are not the program's to delete.
        if ((format == CF_ENHMETAFILE && data == handle) ||
            (format == CF_METAFILEPICT && pictureOf(blockOf(data)) &&
             pictureOf(blockOf(data))->hMF == handle)) {
            setLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    s.metafiles.erase(handleValue(handle));
    return TRUE;
}

} // namespace

UINT WINAPI GetEnhMetaFileBits(HENHMETAFILE hEMF, UINT nSize, LPBYTE lpData)
{
    return copyMetafileBits(hEMF, true, nSize, lpData);
}

HENHMETAFILE WINAPI SetEnhMetaFileBits(UINT nSize, const BYTE* pb)
{
    return static_cast<HENHMETAFILE>(makeMetafile(true, nSize, pb));
}

BOOL WINAPI DeleteEnhMetaFile(HENHMETAFILE hmf)
{
    return deleteMetafile(hmf, true);
}

UINT WINAPI GetMetaFileBitsEx(HMETAFILE hMF, UINT cbBuffer, LPVOID lpData)
{
    return copyMetafileBits(hMF, false, cbBuffer, lpData);
}

HMETAFILE WINAPI SetMetaFileBitsEx(UINT cbBuffer, const BYTE* lpData)
{
    return static_cast<HMETAFILE>(makeMetafile(false, cbBuffer, lpData));
}

BOOL WINAPI DeleteMetaFile(HMETAFILE hmf)
{
    return deleteMetafile(hmf, false);
}

// ---- control surface
// ------------------------------------------------------------------------------

namespace winsim {

std::vector<std::uint8_t> unicodeTextBytes(std::u16string_view text)
{
    std::vector<std::uint8_t> bytes((text.size() + 1) * sizeof(WCHAR), 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const WCHAR unit = static_cast<WCHAR>(text[i]);
        std::memcpy(bytes.data() + i * sizeof(WCHAR), &unit, sizeof(WCHAR));
    }
    return bytes;
}

UINT registerClipboardFormat(std::u16string_view name)
{
    std::lock_guard<std::mutex> lock(state().m);
    return registerFormatLocked(name);
}

bool setClipboard(const Program& program, const std::vector<ClipboardItem>& items)
{
    std::lock_guard<std::mutex> lock(state().m);
    return clipboardWriteAs(program.threadId, items);
}

bool setClipboardText(const Program& program, std::u16string_view text)
{
    return setClipboard(program, {{CF_UNICODETEXT, unicodeTextBytes(text)}});
}

namespace {

// One format's bytes as the control surface gives them: a metafile picture's mapping mode and
// extents followed by the metafile's bits (as setClipboard takes them).
std::vector<std::uint8_t> itemBytesLocked(UINT format, HANDLE handle)
{
    if (format == CF_ENHMETAFILE) {
        if (const auto* bits = metafileOf(handle, true))
            return *bits;
        return {};
    }
    GlobalBlock* block = blockOf(handle);
    if (!block)
        return {};
    std::vector<std::uint8_t> bytes = block->bytes;
    if (format == CF_METAFILEPICT)
        if (const METAFILEPICT* picture = pictureOf(block)) {
            bytes.assign(block->bytes.begin(), block->bytes.begin() + 3 * sizeof(LONG));
            if (const auto* bits = metafileOf(picture->hMF, false))
                bytes.insert(bytes.end(), bits->begin(), bits->end());
        }
    return bytes;
}

} // namespace

std::vector<ClipboardItem> clipboardContents()
{
    std::lock_guard<std::mutex> lock(state().m);
    std::vector<ClipboardItem> items;
    for (auto& [format, handle] : state().clipFormats) {
        ClipboardItem item;
        item.format = format;
        item.delayed = handle == nullptr;
        item.bytes = itemBytesLocked(format, handle);
        items.push_back(std::move(item));
    }
    return items;
}

std::optional<std::vector<std::uint8_t>> readClipboard(const Program& program, UINT format)
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.m);
    if (clipboardBusyFor(program.threadId))
        return std::nullopt;
    s.clipOpenThread = program.threadId;
    s.clipOpenWindow = topWindowOfThreadLocked(program.threadId);
    s.clipHeldUntil = std::numeric_limits<std::uint64_t>::max();
    s.clipChanged = false;
    const HANDLE handle = clipboardDataLocked(lock, format);
    std::optional<std::vector<std::uint8_t>> bytes;
    if (handle)
        bytes = itemBytesLocked(format, handle);
    if (s.clipOpenThread == program.threadId) {
        s.clipOpenThread = 0;
        s.clipOpenWindow = nullptr;
        s.clipHeldUntil = 0;
    }
    return bytes;
}

std::optional<std::u16string> clipboardText()
{
    std::lock_guard<std::mutex> lock(state().m);
    return clipboardTextLocked();
}

void holdClipboard(const Program& program, std::uint64_t milliseconds)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    if (clipboardBusyFor(program.threadId))
        return;
    const DWORD threadId = program.threadId;
    const std::uint64_t until = nowLocked() + milliseconds;
    s.clipOpenThread = threadId;
    s.clipOpenWindow = nullptr;
    s.clipHeldUntil = until;
    scheduleLocked(until, [threadId, until] {
        State& st = state();
        std::lock_guard<std::mutex> inner(st.m);
        if (st.clipOpenThread == threadId && st.clipHeldUntil == until) {
            st.clipOpenThread = 0;
            st.clipOpenWindow = nullptr;
        }
    });
}

void releaseClipboard()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    ThreadState* holder = threadById(s.clipOpenThread);
    if (holder && holder->simulated) {
        s.clipOpenThread = 0;
        s.clipOpenWindow = nullptr;
    }
}

DWORD clipboardSequenceNumber()
{
    return GetClipboardSequenceNumber();
}

std::size_t clipboardOpenAttempts()
{
    std::lock_guard<std::mutex> lock(state().m);
    return state().clipOpenAttempts;
}

} // namespace winsim
