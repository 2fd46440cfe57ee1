/*
 * Builds the list of programs by walking a process snapshot and dropping entries by id, name,
 * session and image path. Only what is left has its version resource read for a display name, with
 * the file name as the fallback. The list is then sorted by that name and merged, in this order,
 * because merging compares neighbours alone. A process whose path cannot be read is left out.
 */
#include "platform/windows/WinProcessEnumerator.h"

#include "platform/windows/WideText.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tolvin {

namespace {

// Language and code-page pairs tried for the file description, before those the resource
// lists itself.
constexpr std::pair<WORD, WORD> kPreferredLanguages[] = {
    {0x0419, 0x04B0}, {0x0409, 0x04B0}, {0x0409, 0x04E4}, {0x0000, 0x04B0}};

// Changes A to Z alone, so the bytes of non-ASCII UTF-8 characters stay as they are and the length
// is kept.
std::string lowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Empty when the process cannot be opened or its path does not fit in MAX_PATH characters; the
// caller then leaves the process out.
std::wstring imagePathOf(DWORD processId)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return {};
    wchar_t buffer[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    std::wstring path;
    // On success size has become the length without the terminating NUL.
    if (QueryFullProcessImageNameW(process, 0, buffer, &size))
        path.assign(buffer, size);
    CloseHandle(process);
    return path;
}

std::string fileDescriptionOf(const wchar_t* imagePath)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(imagePath, &ignored);
    if (size == 0)
        return {};
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(imagePath, 0, size, block.data()))
        return {};

    // The fixed pairs go in first, so a Russian description (0x0419) wins over a US English one
    // (0x0409) whatever order the resource lists them in.
    std::vector<std::pair<WORD, WORD>> languages(std::begin(kPreferredLanguages),
                                                 std::end(kPreferredLanguages));
    LPVOID translations = nullptr;
    UINT translationBytes = 0;
    if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &translations,
                       &translationBytes) &&
        translations) {
        const auto* words = static_cast<const WORD*>(translations);
        // A translation is two words, language then code page: 8 bytes are 4 words, read at i = 0
        // and i = 2. An odd word at the end is skipped.
        for (UINT i = 0; i + 1 < translationBytes / sizeof(WORD); i += 2)
            languages.emplace_back(words[i], words[i + 1]);
    }
    for (const auto& [language, codePage] : languages) {
        wchar_t subBlock[64];
        // The pair 0x0409, 0x04B0 gives \StringFileInfo\040904b0\FileDescription. The value found
        // points into block, so it is converted to a string of its own before the return frees
        // block.
        std::swprintf(subBlock, 64, L"\\StringFileInfo\\%04x%04x\\FileDescription", language,
                      codePage);
        LPVOID value = nullptr;
        UINT length = 0;
        // The length counts the terminating NUL: a value of length 1 is empty.
        if (VerQueryValueW(block.data(), subBlock, &value, &length) && value && length > 1)
            return platform::windows::wideToUtf8(
                std::wstring_view(static_cast<const wchar_t*>(value), length - 1));
    }
    return {};
}

std::string nameWithoutExe(const std::string& name)
{
    // The name must be longer than the suffix, so a bare ".exe" is kept whole and the result is
    // not cut to nothing.
    if (name.size() > 4 && lowerAscii(name.substr(name.size() - 4)) == ".exe")
        return name.substr(0, name.size() - 4);
    return name;
}

} // namespace

std::vector<ProcessInfo> WinProcessEnumerator::enumerateProcesses()
{
    std::vector<ProcessInfo> processes;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return processes;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        // Ids 0 and 4 are the idle process and the System process.
        if (entry.th32ProcessID == 0 || entry.th32ProcessID == 4)
            continue;
        ProcessInfo info;
        info.name = platform::windows::wideToUtf8(entry.szExeFile);
        if (info.name == "System" || info.name == "[System Process]")
            continue;
        DWORD session = 0;
        // A failed session lookup does not drop the process; the path test below still applies.
        if (ProcessIdToSessionId(entry.th32ProcessID, &session) && session == 0)
            continue; // services
        const std::wstring imagePath = imagePathOf(entry.th32ProcessID);
        info.fullPath = platform::windows::wideToUtf8(imagePath);
        if (info.fullPath.empty())
            continue;
        // The prefix is 11 characters long, hence the size above 10 and the 11 characters
        // compared, in any letter case.
        if (info.fullPath.size() > 10 && lowerAscii(info.fullPath.substr(0, 11)) == "c:\\windows\\")
            continue;
        info.displayName = fileDescriptionOf(imagePath.c_str());
        if (info.displayName.empty())
            info.displayName = nameWithoutExe(info.name);
        info.processId = entry.th32ProcessID;
        processes.push_back(std::move(info));
    }
    CloseHandle(snapshot);

    const auto sortKey = [](const ProcessInfo& info) {
        return lowerAscii(info.displayName.empty() ? info.name : info.displayName);
    };
    std::sort(processes.begin(), processes.end(),
              [&](const ProcessInfo& a, const ProcessInfo& b) { return sortKey(a) < sortKey(b); });
    // A program running more than once: neighbours with the same file name are one entry.
    processes.erase(std::unique(processes.begin(), processes.end(),
                                [](const ProcessInfo& a, const ProcessInfo& b) {
                                    // Letter case does not matter here. The one entry kept stands
                                    // for the whole group, and its processId is that of just one
                                    // of the instances.
                                    return lowerAscii(a.name) == lowerAscii(b.name);
                                }),
                    processes.end());
    return processes;
}

} // namespace tolvin
