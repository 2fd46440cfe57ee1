// Processes, program files and started tools of the simulated desktop: Toolhelp snapshots,
// sessions, version resources, icons and their bitmaps, CreateProcessW and ShellExecuteW with
// a simulated "schtasks.exe", the module file name, the system folder and package identity.
#include "ProcessImage.h"
#include "State.h"

#include <tlhelp32.h>
#include <windows.h>
#include <winsim/desktop.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <fstream>
#include <iterator>
#include <map>

namespace winsim {
namespace detail {
namespace {

constexpr DWORD kErrorFileNotFound = 2;
constexpr DWORD kErrorAccessDenied = 5;
constexpr DWORD kErrorSharingViolation = 32;
constexpr DWORD kErrorInvalidParameter = 87;
constexpr DWORD kErrorAlreadyExists = 183;
constexpr DWORD kErrorInvalidHandle = 6;
constexpr DWORD kErrorInsufficientBuffer = 122;
constexpr DWORD kErrorResourceDataNotFound = 1812;
constexpr LONG kAppModelErrorNoPackage = 15700;

struct SimulatedProcess
{
    DWORD exitCode = 0;
    bool ended = true;
};

struct Bitmap
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb; // empty for a mask
    std::vector<bool> bits;          // a mask's bits row by row, set where transparent
};

struct Programs
{
    std::map<DWORD, DWORD> sessions; // process id -> session, where not 1
    std::optional<std::u16string> moduleFileName;
    std::u16string systemDirectory = u"C:\\Windows\\system32";
    bool packaged = false;

    std::map<std::u16string, std::vector<VersionString>> versionStrings;        // lower-cased path
    std::map<std::u16string, std::vector<std::pair<WORD, WORD>>> translations; // lower-cased path
    std::map<std::u16string, std::pair<IconImage, bool>> icons;                 // lower-cased path
    std::map<std::u16string, std::wstring> descriptionUnits; // what VerQueryValueW handed out

    std::map<std::uintptr_t, std::vector<PROCESSENTRY32W>> snapshots; // handle -> entries
    std::map<std::uintptr_t, std::size_t> snapshotCursor;
    std::map<std::uintptr_t, SimulatedProcess> started; // process handle -> state
    std::map<std::uintptr_t, IconImage> liveIcons;
    std::map<std::uintptr_t, Bitmap> liveBitmaps;
    std::uintptr_t nextHandle = 0x7A0004;

    std::map<std::u16string, ProcessScript> scripts; // lower-cased file name
    INT_PTR shellExecuteResult = 42;
    int elevationPromptMs = 0; // how long "runas" shows its prompt before the answer
    std::map<std::u16string, int> heldFiles; // lower-cased path -> attempts still refused
    std::vector<StartedProcess> log;
    std::map<std::u16string, std::u16string> tasks;
};

Programs& programs()
{
    static Programs p;
    return p;
}

std::uintptr_t newHandle()
{
    Programs& p = programs();
    const std::uintptr_t value = p.nextHandle;
    p.nextHandle += 4;
    return value;
}

std::u16string fileNameOf(std::u16string_view path)
{
    const std::size_t slash = path.find_last_of(u"\\/");
    return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

void copyZ(std::u16string_view text, WCHAR* out, std::size_t capacity)
{
    const std::size_t n = std::min(text.size(), capacity - 1);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<WCHAR>(text[i]);
    out[n] = 0;
}

DWORD sessionOfLocked(DWORD processId)
{
    if (processId == 0 || processId == 4)
        return 0;
    const auto found = programs().sessions.find(processId);
    return found == programs().sessions.end() ? 1 : found->second;
}

// The version block handed out by GetFileVersionInfoW: a marker and the file's lower-cased
// path, looked up again by VerQueryValueW.
constexpr char kVersionMarker[8] = {'w', 's', 'v', 'e', 'r', 's', '1', 0};

std::optional<std::u16string> versionBlockPath(LPCVOID block)
{
    if (!block || std::memcmp(block, kVersionMarker, sizeof kVersionMarker) != 0)
        return std::nullopt;
    const auto* chars = reinterpret_cast<const char16_t*>(static_cast<const char*>(block) +
                                                         sizeof kVersionMarker);
    return std::u16string(chars);
}

// The version block of a file whose fixed version information lies in its own bytes: a marker
// and a copy of that VS_FIXEDFILEINFO.
constexpr char kFixedVersionMarker[8] = {'w', 's', 'f', 'i', 'x', 'd', '1', 0};

// The first VS_FIXEDFILEINFO in the file's bytes, found by its signature.
std::optional<VS_FIXEDFILEINFO> fixedInfoInFile(std::u16string_view path)
{
    std::ifstream file(winsim::toUtf8(path), std::ios::binary);
    if (!file)
        return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const DWORD signature = VS_FFI_SIGNATURE;
    const std::string_view needle(reinterpret_cast<const char*>(&signature), sizeof signature);
    const std::size_t at = bytes.find(needle);
    if (at == std::string::npos || bytes.size() - at < sizeof(VS_FIXEDFILEINFO))
        return std::nullopt;
    VS_FIXEDFILEINFO info{};
    std::memcpy(&info, bytes.data() + at, sizeof info);
    return info;
}

const VS_FIXEDFILEINFO* fixedVersionBlockInfo(LPCVOID block)
{
    if (!block || std::memcmp(block, kFixedVersionMarker, sizeof kFixedVersionMarker) != 0)
        return nullptr;
    return reinterpret_cast<const VS_FIXEDFILEINFO*>(static_cast<const char*>(block) +
                                                     sizeof kFixedVersionMarker);
}

// The simulated task scheduler tool: "/Create /TN name ... /TR command ... /F", "/Query /TN
// name", "/Delete /TN name /F". Answers its exit code.
DWORD runSchtasks(const std::vector<std::u16string>& args)
{
    Programs& p = programs();
    auto valueOf = [&](std::u16string_view option) -> std::optional<std::u16string> {
        for (std::size_t i = 1; i + 1 < args.size(); ++i) {
            if (lower(args[i]) == lower(option))
                return args[i + 1];
        }
        return std::nullopt;
    };
    auto has = [&](std::u16string_view option) {
        return std::any_of(args.begin() + (args.empty() ? 0 : 1), args.end(),
                           [&](const std::u16string& a) { return lower(a) == lower(option); });
    };
    const auto name = valueOf(u"/TN");
    if (!name)
        return 1;
    if (has(u"/Create")) {
        const auto command = valueOf(u"/TR");
        if (!command || (p.tasks.contains(*name) && !has(u"/F")))
            return 1;
        p.tasks[*name] = *command;
        return 0;
    }
    if (has(u"/Query"))
        return p.tasks.contains(*name) ? 0 : 1;
    if (has(u"/Delete"))
        return p.tasks.erase(*name) > 0 ? 0 : 1;
    return 1;
}

} // namespace

void resetProgramsLocked()
{
    programs() = Programs{};
}

bool closeProgramHandleLocked(HANDLE handle)
{
    Programs& p = programs();
    const std::uintptr_t value = handleValue(handle);
    if (p.snapshots.erase(value) > 0) {
        p.snapshotCursor.erase(value);
        return true;
    }
    return p.started.erase(value) > 0;
}

} // namespace detail

using namespace detail;

// ---- control surface ----------------------------------------------------------------------

Program addProcess(std::u16string_view imagePath, DWORD sessionId)
{
    Program program = startProgram(imagePath);
    setProcessSession(program.processId, sessionId);
    return program;
}

void setProcessSession(DWORD processId, DWORD sessionId)
{
    std::lock_guard<std::mutex> lock(state().m);
    programs().sessions[processId] = sessionId;
}

void setModuleFileName(std::u16string_view path)
{
    std::lock_guard<std::mutex> lock(state().m);
    programs().moduleFileName = std::u16string(path);
}

void setSystemDirectory(std::u16string_view path)
{
    std::lock_guard<std::mutex> lock(state().m);
    programs().systemDirectory = std::u16string(path);
}

void setPackaged(bool packaged)
{
    std::lock_guard<std::mutex> lock(state().m);
    programs().packaged = packaged;
}

void setFileVersionInfo(std::u16string_view path, std::vector<VersionString> strings,
                        std::vector<std::pair<WORD, WORD>> translations)
{
    std::lock_guard<std::mutex> lock(state().m);
    const std::u16string key = lower(path);
    programs().versionStrings[key] = std::move(strings);
    programs().translations[key] = std::move(translations);
}

void setFileIcon(std::u16string_view path, IconImage icon, bool shellOnly)
{
    std::lock_guard<std::mutex> lock(state().m);
    programs().icons[lower(path)] = {std::move(icon), shellOnly};
}

std::size_t liveIcons()
{
    std::lock_guard<std::mutex> lock(state().m);
    return programs().liveIcons.size();
}

std::size_t liveBitmaps()
{
    std::lock_guard<std::mutex> lock(state().m);
    return programs().liveBitmaps.size();
}

void scriptProcess(std::u16string_view fileName, ProcessScript script)
{
    std::lock_guard<std::mutex> lock(state().m);
    programs().scripts[lower(fileName)] = script;
}

void setShellExecuteResult(INT_PTR result)
{
    std::lock_guard<std::mutex> lock(state().m);
    programs().shellExecuteResult = result;
}

void setElevationPromptMs(int ms)
{
    std::lock_guard<std::mutex> lock(state().m);
    programs().elevationPromptMs = ms;
}

void holdFileForScan(std::u16string_view path, int attempts)
{
    std::lock_guard<std::mutex> lock(state().m);
    programs().heldFiles[lower(path)] = attempts;
}

std::vector<StartedProcess> startedProcesses()
{
    std::lock_guard<std::mutex> lock(state().m);
    return programs().log;
}

std::map<std::u16string, std::u16string> scheduledTasks()
{
    std::lock_guard<std::mutex> lock(state().m);
    return programs().tasks;
}

void addScheduledTask(std::u16string_view name, std::u16string_view command)
{
    std::lock_guard<std::mutex> lock(state().m);
    programs().tasks[std::u16string(name)] = std::u16string(command);
}

std::vector<std::u16string> splitCommandLine(std::u16string_view line)
{
    // The program name ends at the next space, or at the closing quote when it starts with one;
    // the arguments follow the C runtime's rule: 2n backslashes before a quote give n and the
    // quote opens or closes, 2n+1 give n and a literal quote, other backslashes are literal.
    std::vector<std::u16string> args;
    std::size_t i = 0;
    std::u16string program;
    if (i < line.size() && line[i] == u'"') {
        ++i;
        while (i < line.size() && line[i] != u'"')
            program.push_back(line[i++]);
        if (i < line.size())
            ++i;
    } else {
        while (i < line.size() && line[i] != u' ' && line[i] != u'\t')
            program.push_back(line[i++]);
    }
    args.push_back(program);
    for (;;) {
        while (i < line.size() && (line[i] == u' ' || line[i] == u'\t'))
            ++i;
        if (i >= line.size())
            break;
        std::u16string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
            std::size_t slashes = 0;
            while (i < line.size() && line[i] == u'\\') {
                ++slashes;
                ++i;
            }
            if (i < line.size() && line[i] == u'"') {
                arg.append(slashes / 2, u'\\');
                if (slashes % 2 == 1) {
                    arg.push_back(u'"');
                } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    arg.push_back(u'"'); // "" inside quotes: a literal quote
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(slashes, u'\\');
                if (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t')))
                    arg.push_back(line[i++]);
            }
        }
        args.push_back(arg);
    }
    return args;
}

} // namespace winsim

using namespace winsim;
using namespace winsim::detail;

// ---- Toolhelp and sessions ----------------------------------------------------------------

HANDLE WINAPI CreateToolhelp32Snapshot(DWORD dwFlags, DWORD)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("CreateToolhelp32Snapshot");
    if (failing("CreateToolhelp32Snapshot") || !(dwFlags & TH32CS_SNAPPROCESS)) {
        setLastError(kErrorInvalidHandle);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<PROCESSENTRY32W> entries;
    auto add = [&](DWORD id, std::u16string_view exeName) {
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        entry.th32ProcessID = id;
        entry.cntThreads = 1;
        copyZ(exeName, entry.szExeFile, MAX_PATH);
        entries.push_back(entry);
    };
    add(0, u"[System Process]");
    add(4, u"System");
    for (const auto& [id, image] : s.processImages)
        add(id, fileNameOf(image));
    const std::uintptr_t handle = newHandle();
    programs().snapshots[handle] = std::move(entries);
    programs().snapshotCursor[handle] = 0;
    return reinterpret_cast<HANDLE>(handle);
}

namespace {
BOOL nextEntry(HANDLE snapshot, LPPROCESSENTRY32W entry, bool first)
{
    std::lock_guard<std::mutex> lock(state().m);
    Programs& p = programs();
    const auto found = p.snapshots.find(handleValue(snapshot));
    if (found == p.snapshots.end() || !entry || entry->dwSize < sizeof(PROCESSENTRY32W)) {
        setLastError(kErrorInvalidHandle);
        return FALSE;
    }
    std::size_t& cursor = p.snapshotCursor[found->first];
    if (first)
        cursor = 0;
    if (cursor >= found->second.size()) {
        setLastError(18); // ERROR_NO_MORE_FILES
        return FALSE;
    }
    *entry = found->second[cursor++];
    return TRUE;
}
} // namespace

BOOL WINAPI Process32FirstW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe)
{
    return nextEntry(hSnapshot, lppe, true);
}

BOOL WINAPI Process32NextW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe)
{
    return nextEntry(hSnapshot, lppe, false);
}

BOOL WINAPI ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("ProcessIdToSessionId");
    const bool known = dwProcessId == 0 || dwProcessId == 4 || s.processImages.contains(dwProcessId);
    if (!known || !pSessionId || failing("ProcessIdToSessionId")) {
        setLastError(87); // ERROR_INVALID_PARAMETER
        return FALSE;
    }
    *pSessionId = sessionOfLocked(dwProcessId);
    return TRUE;
}

// ---- module, system folder, package ---------------------------------------------------------

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    if (hModule != nullptr || !lpFilename || nSize == 0) {
        setLastError(87);
        return 0;
    }
    const std::u16string path = programs().moduleFileName.value_or(s.processImages[s.ownProcessId]);
    if (path.size() >= nSize) {
        // Truncated to the buffer, NUL included, as Windows does.
        copyZ(path, lpFilename, nSize);
        setLastError(kErrorInsufficientBuffer);
        return nSize;
    }
    copyZ(path, lpFilename, nSize);
    return static_cast<DWORD>(path.size());
}

UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize)
{
    std::lock_guard<std::mutex> lock(state().m);
    const std::u16string& folder = programs().systemDirectory;
    if (!lpBuffer || folder.size() >= uSize)
        return static_cast<UINT>(folder.size() + 1); // the size needed, NUL included
    copyZ(folder, lpBuffer, uSize);
    return static_cast<UINT>(folder.size());
}

namespace {
LONG WINAPI simulatedGetCurrentPackageFullName(UINT* packageFullNameLength,
                                               WCHAR* packageFullName)
{
    std::lock_guard<std::mutex> lock(state().m);
    if (!programs().packaged)
        return kAppModelErrorNoPackage;
    const std::u16string name = u"Tolvin_2.1.3.0_x64__tolvin";
    if (!packageFullNameLength)
        return 87;
    if (!packageFullName || *packageFullNameLength <= name.size()) {
        *packageFullNameLength = static_cast<UINT>(name.size() + 1);
        return static_cast<LONG>(kErrorInsufficientBuffer);
    }
    copyZ(name, packageFullName, *packageFullNameLength);
    return 0;
}
} // namespace

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    if (hModule == nullptr || !lpProcName) {
        std::lock_guard<std::mutex> lock(state().m);
        setLastError(126);
        return nullptr;
    }
    if (std::strcmp(lpProcName, "GetCurrentPackageFullName") == 0)
        return reinterpret_cast<FARPROC>(
            reinterpret_cast<void (*)()>(&simulatedGetCurrentPackageFullName));
    std::lock_guard<std::mutex> lock(state().m);
    setLastError(127); // ERROR_PROC_NOT_FOUND
    return nullptr;
}

// ---- version resources --------------------------------------------------------------------

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle)
{
    std::lock_guard<std::mutex> lock(state().m);
    if (lpdwHandle)
        *lpdwHandle = 0;
    const std::u16string key = lower(fromWideZ(lptstrFilename));
    if (!programs().versionStrings.contains(key)) {
        if (fixedInfoInFile(fromWideZ(lptstrFilename)))
            return static_cast<DWORD>(sizeof kFixedVersionMarker + sizeof(VS_FIXEDFILEINFO));
        setLastError(kErrorResourceDataNotFound);
        return 0;
    }
    return static_cast<DWORD>(sizeof kVersionMarker + (key.size() + 1) * sizeof(char16_t));
}

BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData)
{
    std::lock_guard<std::mutex> lock(state().m);
    const std::u16string key = lower(fromWideZ(lptstrFilename));
    const std::size_t needed = sizeof kVersionMarker + (key.size() + 1) * sizeof(char16_t);
    if (!programs().versionStrings.contains(key)) {
        const auto fixed = fixedInfoInFile(fromWideZ(lptstrFilename));
        if (!fixed || !lpData || dwLen < sizeof kFixedVersionMarker + sizeof *fixed) {
            setLastError(kErrorResourceDataNotFound);
            return FALSE;
        }
        std::memcpy(lpData, kFixedVersionMarker, sizeof kFixedVersionMarker);
        std::memcpy(static_cast<char*>(lpData) + sizeof kFixedVersionMarker, &*fixed,
                    sizeof *fixed);
        return TRUE;
    }
    if (!lpData || dwLen < needed) {
        setLastError(kErrorResourceDataNotFound);
        return FALSE;
    }
    std::memcpy(lpData, kVersionMarker, sizeof kVersionMarker);
    std::memcpy(static_cast<char*>(lpData) + sizeof kVersionMarker, key.c_str(),
                (key.size() + 1) * sizeof(char16_t));
    return TRUE;
}

BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen)
{
    std::lock_guard<std::mutex> lock(state().m);
    if (const VS_FIXEDFILEINFO* fixed = fixedVersionBlockInfo(pBlock)) {
        if (!lpSubBlock || !lplpBuffer || !puLen || fromWideZ(lpSubBlock) != u"\\")
            return FALSE;
        *lplpBuffer = const_cast<VS_FIXEDFILEINFO*>(fixed);
        *puLen = sizeof *fixed;
        return TRUE;
    }
    const auto path = versionBlockPath(pBlock);
    if (!path || !lpSubBlock || !lplpBuffer || !puLen)
        return FALSE;
    Programs& p = programs();
    const std::u16string sub = fromWideZ(lpSubBlock);
    if (lower(sub) == u"\\varfileinfo\\translation") {
        auto& pairs = p.translations[*path];
        if (pairs.empty())
            return FALSE;
        *lplpBuffer = pairs.data(); // pairs of WORDs, laid out as Windows lays them
        *puLen = static_cast<UINT>(pairs.size() * 2 * sizeof(WORD));
        return TRUE;
    }
    constexpr std::u16string_view prefix = u"\\stringfileinfo\\";
    const std::u16string lowered = lower(sub);
    if (lowered.rfind(prefix, 0) != 0 || lowered.size() < prefix.size() + 9)
        return FALSE;
    const std::u16string code = lowered.substr(prefix.size(), 8);
    const std::u16string name = lowered.substr(prefix.size() + 9);
    if (name != u"filedescription")
        return FALSE;
    for (const VersionString& entry : p.versionStrings[*path]) {
        char buffer[9];
        std::snprintf(buffer, sizeof buffer, "%04x%04x", entry.language, entry.codePage);
        if (code != fromUtf8(buffer))
            continue;
        // Handed out as WCHAR units that live as long as the resource.
        std::wstring& units = p.descriptionUnits[*path + u"|" + code];
        units = toWide(entry.fileDescription);
        *lplpBuffer = units.data();
        *puLen = static_cast<UINT>(units.size() + 1);
        return TRUE;
    }
    return FALSE;
}

// ---- icons and bitmaps --------------------------------------------------------------------

namespace {
HICON newIconLocked(const IconImage& image)
{
    const std::uintptr_t handle = newHandle();
    programs().liveIcons[handle] = image;
    return reinterpret_cast<HICON>(handle);
}

std::optional<IconImage> iconOfLocked(std::u16string_view path, bool viaShell)
{
    const auto found = programs().icons.find(lower(path));
    if (found == programs().icons.end() || (found->second.second && !viaShell))
        return std::nullopt;
    return found->second.first;
}
} // namespace

UINT WINAPI ExtractIconExW(LPCWSTR lpszFile, int nIconIndex, HICON* phiconLarge, HICON* phiconSmall,
                           UINT nIcons)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("ExtractIconExW");
    const auto icon = iconOfLocked(fromWideZ(lpszFile), false);
    if (!icon || nIconIndex != 0 || nIcons == 0)
        return 0;
    UINT given = 0;
    if (phiconLarge) {
        *phiconLarge = newIconLocked(*icon);
        ++given;
    }
    if (phiconSmall) {
        *phiconSmall = newIconLocked(*icon);
        ++given;
    }
    return given;
}

DWORD_PTR WINAPI SHGetFileInfoW(LPCWSTR pszPath, DWORD, SHFILEINFOW* psfi, UINT cbFileInfo,
                                UINT uFlags)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("SHGetFileInfoW");
    if (!psfi || cbFileInfo < sizeof(SHFILEINFOW))
        return 0;
    *psfi = SHFILEINFOW{};
    const auto icon = iconOfLocked(fromWideZ(pszPath), true);
    if (!icon || !(uFlags & SHGFI_ICON))
        return 0;
    psfi->hIcon = newIconLocked(*icon);
    return 1;
}

BOOL WINAPI DestroyIcon(HICON hIcon)
{
    std::lock_guard<std::mutex> lock(state().m);
    return programs().liveIcons.erase(handleValue(hIcon)) > 0 ? TRUE : FALSE;
}

BOOL WINAPI GetIconInfo(HICON hIcon, PICONINFO piconinfo)
{
    std::lock_guard<std::mutex> lock(state().m);
    Programs& p = programs();
    const auto found = p.liveIcons.find(handleValue(hIcon));
    if (found == p.liveIcons.end() || !piconinfo)
        return FALSE;
    const IconImage& image = found->second;
    const std::uintptr_t color = newHandle();
    p.liveBitmaps[color] = Bitmap{image.width, image.height, image.argb, {}};
    const std::uintptr_t mask = newHandle();
    std::vector<bool> bits = image.mask;
    bits.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    p.liveBitmaps[mask] = Bitmap{image.width, image.height, {}, std::move(bits)};
    piconinfo->fIcon = TRUE;
    piconinfo->xHotspot = static_cast<DWORD>(image.width / 2);
    piconinfo->yHotspot = static_cast<DWORD>(image.height / 2);
    piconinfo->hbmColor = reinterpret_cast<HBITMAP>(color);
    piconinfo->hbmMask = reinterpret_cast<HBITMAP>(mask);
    return TRUE;
}

HDC WINAPI GetDC(HWND)
{
    return reinterpret_cast<HDC>(std::uintptr_t{0xDC01});
}

int WINAPI ReleaseDC(HWND, HDC)
{
    return 1;
}

int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv)
{
    std::lock_guard<std::mutex> lock(state().m);
    const auto found = programs().liveBitmaps.find(handleValue(h));
    if (found == programs().liveBitmaps.end())
        return 0;
    if (!pv)
        return sizeof(BITMAP);
    if (c < static_cast<int>(sizeof(BITMAP)))
        return 0;
    BITMAP bitmap{};
    bitmap.bmWidth = found->second.width;
    bitmap.bmHeight = found->second.height;
    bitmap.bmBitsPixel = found->second.argb.empty() ? 1 : 32;
    bitmap.bmPlanes = 1;
    bitmap.bmWidthBytes = found->second.argb.empty() ? ((found->second.width + 15) / 16) * 2
                                                      : found->second.width * 4;
    std::memcpy(pv, &bitmap, sizeof bitmap);
    return sizeof(BITMAP);
}

int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits,
                     LPBITMAPINFO lpbmi, UINT usage)
{
    std::lock_guard<std::mutex> lock(state().m);
    const auto found = programs().liveBitmaps.find(handleValue(hbm));
    if (!hdc || found == programs().liveBitmaps.end() || !lpbmi || usage != DIB_RGB_COLORS)
        return 0;
    const Bitmap& bitmap = found->second;
    BITMAPINFOHEADER& header = lpbmi->bmiHeader;
    if (header.biBitCount != 32 || header.biCompression != BI_RGB)
        return 0;
    if (!lpvBits)
        return 1;
    const bool topDown = header.biHeight < 0;
    const int height = bitmap.height;
    auto* out = static_cast<std::uint32_t*>(lpvBits);
    UINT copied = 0;
    for (UINT line = start; line < start + cLines && static_cast<int>(line) < height; ++line) {
        // Bottom-up rows unless asked for top-down.
        const int sourceRow = topDown ? static_cast<int>(line) : height - 1 - static_cast<int>(line);
        std::uint32_t* row = out + (line - start) * bitmap.width;
        if (!bitmap.argb.empty()) {
            std::memcpy(row, bitmap.argb.data() + sourceRow * bitmap.width, bitmap.width * 4);
        } else {
            // A monochrome bitmap read as 32 bits: its two colours, black and white.
            for (int x = 0; x < bitmap.width; ++x)
                row[x] = bitmap.bits[static_cast<std::size_t>(sourceRow * bitmap.width + x)]
                             ? 0x00FFFFFFu
                             : 0u;
        }
        ++copied;
    }
    return static_cast<int>(copied);
}

BOOL WINAPI DeleteObject(HGDIOBJ ho)
{
    std::lock_guard<std::mutex> lock(state().m);
    return programs().liveBitmaps.erase(handleValue(ho)) > 0 ? TRUE : FALSE;
}

// ---- starting programs --------------------------------------------------------------------

BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL bInheritHandles, DWORD dwCreationFlags,
                           LPVOID, LPCWSTR, LPSTARTUPINFOW lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("CreateProcessW");
    Programs& p = programs();
    StartedProcess record;
    record.application = lpApplicationName ? fromWideZ(lpApplicationName) : std::u16string();
    record.commandLine = lpCommandLine ? fromWideZ(lpCommandLine) : std::u16string();
    record.args = splitCommandLine(record.commandLine);
    record.creationFlags = dwCreationFlags;
    record.inheritHandles = bInheritHandles != FALSE;
    record.hidden = lpStartupInfo && (lpStartupInfo->dwFlags & STARTF_USESHOWWINDOW) &&
                    lpStartupInfo->wShowWindow == SW_HIDE;
    p.log.push_back(record);

    const std::u16string image =
        record.application.empty() ? (record.args.empty() ? u"" : record.args.front())
                                   : record.application;
    const std::u16string name = lower(fileNameOf(image));
    const auto script = p.scripts.find(name);
    if (!lpProcessInformation || failing("CreateProcessW") ||
        (script != p.scripts.end() && script->second.failToStart)) {
        setLastError(kErrorFileNotFound);
        return FALSE;
    }
    if (const DWORD refused = detail::imageStartError(image)) {
        setLastError(refused);
        return FALSE;
    }
    SimulatedProcess process;
    if (script != p.scripts.end()) {
        process.exitCode = script->second.exitCode;
        process.ended = !script->second.neverEnds;
    } else if (name == u"schtasks.exe") {
        process.exitCode = runSchtasks(record.args);
    }
    const std::uintptr_t handle = newHandle();
    p.started[handle] = process;
    lpProcessInformation->hProcess = reinterpret_cast<HANDLE>(handle);
    lpProcessInformation->hThread = reinterpret_cast<HANDLE>(newHandle());
    lpProcessInformation->dwProcessId = s.nextProcessId;
    lpProcessInformation->dwThreadId = s.nextThreadId;
    s.nextProcessId += 4;
    s.nextThreadId += 4;
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD)
{
    std::lock_guard<std::mutex> lock(state().m);
    const auto found = programs().started.find(handleValue(hHandle));
    if (found == programs().started.end()) {
        setLastError(kErrorInvalidHandle);
        return WAIT_FAILED;
    }
    return found->second.ended ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT);
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode)
{
    std::lock_guard<std::mutex> lock(state().m);
    const auto found = programs().started.find(handleValue(hProcess));
    if (found == programs().started.end() || !lpExitCode) {
        setLastError(kErrorInvalidHandle);
        return FALSE;
    }
    *lpExitCode = found->second.ended ? found->second.exitCode : STILL_ACTIVE;
    return TRUE;
}

HINSTANCE WINAPI ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                               LPCWSTR, INT nShowCmd)
{
    std::unique_lock<std::mutex> lock(state().m);
    countCall("ShellExecuteW");
    StartedProcess record;
    record.viaShell = true;
    record.verb = lpOperation ? fromWideZ(lpOperation) : std::u16string();
    record.application = lpFile ? fromWideZ(lpFile) : std::u16string();
    record.commandLine = lpParameters ? fromWideZ(lpParameters) : std::u16string();
    record.hidden = nShowCmd == SW_HIDE;
    programs().log.push_back(record);
    const INT_PTR result = programs().shellExecuteResult;
    // "runas" returns only once the user has answered the elevation prompt.
    const int promptMs = lower(record.verb) == u"runas" ? programs().elevationPromptMs : 0;
    lock.unlock();
    if (promptMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(promptMs));
    return reinterpret_cast<HINSTANCE>(result);
}

BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("MoveFileExW");
    if (!lpExistingFileName || !lpNewFileName) {
        setLastError(kErrorInvalidParameter);
        return FALSE;
    }
    const std::u16string from = fromWideZ(lpExistingFileName);
    const std::u16string to = fromWideZ(lpNewFileName);
    auto held = programs().heldFiles.find(lower(from));
    if (held != programs().heldFiles.end() && held->second > 0) {
        --held->second;
        setLastError(kErrorSharingViolation);
        return FALSE;
    }
    std::error_code error;
    const std::filesystem::path source(winsim::toUtf8(from));
    const std::filesystem::path target(winsim::toUtf8(to));
    if (!std::filesystem::exists(source, error)) {
        setLastError(kErrorFileNotFound);
        return FALSE;
    }
    if (std::filesystem::exists(target, error) && !(dwFlags & MOVEFILE_REPLACE_EXISTING)) {
        setLastError(kErrorAlreadyExists);
        return FALSE;
    }
    std::filesystem::rename(source, target, error);
    if (error) {
        setLastError(kErrorAccessDenied);
        return FALSE;
    }
    return TRUE;
}
