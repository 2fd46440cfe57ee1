/*
 * Switches start at logon on and off by running the system's task tool as a hidden child process
 * and judging it by its exit code alone. The public methods build argument lists, runTool quotes
 * and joins them into one command line, and small registry helpers handle the value of the same
 * name under the user's Run key. Enabling removes that value only after the task was made, so a
 * failed switch leaves the older entry working. Nothing is remembered between calls.
 */
#include "platform/windows/WinAutoStartManager.h"

#include "platform/windows/ArgumentQuoting.h"

#include <windows.h>

#include <string>
#include <vector>

namespace tolvin {

namespace {

constexpr const wchar_t* kTaskName = L"Tolvin";
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr DWORD kToolTimeoutMs = 15000;

std::wstring schtasksPath()
{
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return L"schtasks.exe";
    return std::wstring(folder, length) + L"\\schtasks.exe";
}

// Runs the task tool hidden and waits for it; true when it started and ended with exit code 0.
// A tool still running after the wait counts as failed and is left alone.
bool runTool(const std::vector<std::wstring>& arguments)
{
    const std::wstring tool = schtasksPath();
    std::wstring commandLine = platform::windows::quoteArgument(tool);
    for (const std::wstring& argument : arguments) {
        commandLine += L' ';
        commandLine += platform::windows::quoteArgument(argument);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    if (!CreateProcessW(tool.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process))
        return false;
    // The wait's result is not needed: after a time-out the exit code reads as STILL_ACTIVE (259),
    // which counts as failure below.
    WaitForSingleObject(process.hProcess, kToolTimeoutMs);
    DWORD exitCode = 1;
    if (!GetExitCodeProcess(process.hProcess, &exitCode))
        exitCode = 1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exitCode == 0; // STILL_ACTIVE is not 0
}

bool queryTask()
{
    return runTool({L"/Query", L"/TN", kTaskName});
}

void deleteRunValue()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueW(key, kTaskName); // a missing value is no error
    RegCloseKey(key);
}

bool runValueExists()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const bool exists =
        RegQueryValueExW(key, kTaskName, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return exists;
}

std::wstring executablePath()
{
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // A path that fills the buffer was cut short, and a task made from it would name a wrong file,
    // so setEnabled gets an empty string and stops before changing anything.
    if (length == 0 || length >= MAX_PATH)
        return {};
    return std::wstring(buffer, length);
}

} // namespace

bool WinAutoStartManager::isEnabled()
{
    return queryTask() || runValueExists();
}

bool WinAutoStartManager::setEnabled(bool enabled)
{
    if (enabled) {
        const std::wstring executable = executablePath();
        if (executable.empty())
            return false;
        // The path is quoted here and runTool quotes the whole command again as one argument, so a
        // path with spaces stays in one piece when the task runs.
        const std::wstring command = platform::windows::quoteArgument(executable) + L" --hidden";
        // /F replaces an existing task without asking, so enabling twice succeeds.
        if (!runTool({L"/Create", L"/TN", kTaskName, L"/SC", L"ONLOGON", L"/TR", command, L"/RL",
                      L"HIGHEST", L"/F"}))
            return false;
        deleteRunValue();
        return true;
    }
    bool result = true;
    // The tool fails when told to delete a missing task, so without one the result stays true.
    if (queryTask())
        result = runTool({L"/Delete", L"/TN", kTaskName, L"/F"});
    deleteRunValue();
    return result;
}

} // namespace tolvin
