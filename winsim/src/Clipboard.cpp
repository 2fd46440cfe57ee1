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

void setFormatLocked(UINT format, HGLOBAL handle)
{
    State& s = state();
    if (GlobalBlock* block = blockOf(handle))
        block->ownedByClipboard = true;
    auto it = std::find_if(s.clipFormats.begin(), s.clipFormats.end(),
                           [&](const auto& entry) { return entry.first == format; });
    if (it != s.clipFormats.end()) {
        if (it->second != handle)
            if (GlobalBlock* old = blockOf(it->second)) {
                s.blocks.erase(old);
                delete old;
            }
        it->second = handle;
    } else {
        s.clipFormats.emplace_back(format, handle);
    }
    ++s.clipSequence;
}

HGLOBAL newBlock(const std::vector<std::uint8_t>& bytes)
{
    auto* block = new GlobalBlock;
    block->bytes = bytes;
    block->flags = GMEM_MOVEABLE;
    state().blocks.insert(block);
    return block;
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
        if (GlobalBlock* block = blockOf(handle)) {
            s.blocks.erase(block);
            delete block;
        }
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
    freeClipboardLocked();
    ++state().clipSequence;
    for (const auto& item : items)
        setFormatLocked(item.format, newBlock(item.bytes));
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
    s.clipOpenThread = self;
    s.clipOpenWindow = hWndNewOwner;
    return TRUE;
}

BOOL WINAPI CloseClipboard(void)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    if (!openedByCaller())
        return FALSE;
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
        if (GlobalBlock* block = blockOf(handle))
            item.bytes = block->bytes;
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
