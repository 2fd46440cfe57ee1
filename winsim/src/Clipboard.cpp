// winsim clipboard and global memory. One clipboard for the desktop: one opener at a time
// (a real thread or a simulated program), formats stored as global memory blocks that the
// clipboard owns once set, and a sequence number that counts every change.
#include "State.h"

#include <algorithm>
#include <cstring>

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

void setFormatLocked(UINT format, HGLOBAL handle)
{
    State& s = state();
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
    s.clipChanged = true;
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
    // Opened, emptied, set and closed: the number moves at the emptying and at the close.
    freeClipboardLocked();
    ++state().clipSequence;
    for (const auto& item : items)
        setFormatLocked(item.format, itemHandleLocked(item));
    ++state().clipSequence;
    state().clipNoOwner = false;
    state().clipChanged = false;
    return true;
}

std::optional<std::u16string> clipboardTextLocked()
{
    State& s = state();
    for (auto& [format, handle] : s.clipFormats) {
        if (format != CF_UNICODETEXT)
            continue;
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
    return std::nullopt;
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
    freeClipboardLocked();
    ++s.clipSequence;
    s.clipChanged = true;
    // The owner becomes the window the clipboard was opened with; without one, data set later
    // is refused (SetClipboardData fails).
    s.clipNoOwner = s.clipOpenWindow == nullptr;
    return TRUE;
}

HANDLE WINAPI GetClipboardData(UINT uFormat)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    if (!openedByCaller())
        return nullptr;
    for (auto& [format, handle] : s.clipFormats)
        if (format == uFormat)
            return handle;
    setLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

HANDLE WINAPI SetClipboardData(UINT uFormat, HANDLE hMem)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("SetClipboardData");
    if (!openedByCaller())
        return nullptr;
    if (failing("SetClipboardData") || uFormat == 0) {
        setLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // "If an application calls OpenClipboard with hwnd set to NULL, EmptyClipboard sets the
    // clipboard owner to NULL; this causes SetClipboardData to fail."
    if (s.clipNoOwner) {
        setLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    const bool valid =
        uFormat == CF_ENHMETAFILE ? metafileOf(hMem, true) != nullptr : blockOf(hMem) != nullptr;
    if (!valid) {
        setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    setFormatLocked(uFormat, hMem);
    return hMem;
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
    std::size_t index = 0;
    if (format != 0) {
        auto it = std::find_if(s.clipFormats.begin(), s.clipFormats.end(),
                               [&](const auto& entry) { return entry.first == format; });
        index = it == s.clipFormats.end()
                    ? s.clipFormats.size()
                    : static_cast<std::size_t>(it - s.clipFormats.begin()) + 1;
    }
    if (index >= s.clipFormats.size()) {
        setLastError(ERROR_SUCCESS);
        return 0;
    }
    return s.clipFormats[index].first;
}

int WINAPI CountClipboardFormats(void)
{
    std::lock_guard<std::mutex> lock(state().m);
    return static_cast<int>(state().clipFormats.size());
}

BOOL WINAPI IsClipboardFormatAvailable(UINT format)
{
    std::lock_guard<std::mutex> lock(state().m);
    for (auto& [f, handle] : state().clipFormats)
        if (f == format)
            return TRUE;
    return FALSE;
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

std::vector<ClipboardItem> clipboardContents()
{
    std::lock_guard<std::mutex> lock(state().m);
    std::vector<ClipboardItem> items;
    for (auto& [format, handle] : state().clipFormats) {
        ClipboardItem item;
        item.format = format;
        if (format == CF_ENHMETAFILE) {
            if (const auto* bits = metafileOf(handle, true))
                item.bytes = *bits;
        } else if (GlobalBlock* block = blockOf(handle)) {
            item.bytes = block->bytes;
            if (format == CF_METAFILEPICT)
                if (const METAFILEPICT* picture = pictureOf(block)) {
                    // Mapping mode and extents, then the metafile's bits (as setClipboard
                    // takes them).
                    item.bytes.assign(block->bytes.begin(),
                                      block->bytes.begin() + 3 * sizeof(LONG));
                    if (const auto* bits = metafileOf(picture->hMF, false))
                        item.bytes.insert(item.bytes.end(), bits->begin(), bits->end());
                }
        }
        items.push_back(std::move(item));
    }
    return items;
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
