/*
 * Connects the program to Windows desktop features: the launching terminal, the window backdrop,
 * the system theme and the Alt key state. The functions share no state and do not depend on each
 * other's order. Failures are at most reported as false.
 */
#include "platform/windows/DesktopHelpers.h"

#include "platform/windows/KeyboardInput.h"

#include <dwmapi.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace platform::windows {

void attachParentConsole(int argc, char** argv)
{
    bool wanted = false;
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "--console") == 0)
            wanted = true;
    if (!wanted || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    // Attaching alone does not redirect the C streams, so each is reopened on the console attached
    // above.
    FILE* reopened = std::freopen("CONOUT$", "w", stdout);
    reopened = std::freopen("CONOUT$", "w", stderr);
    reopened = std::freopen("CONIN$", "r", stdin);
    (void)reopened;
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(output, &mode))
        SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void beforeApplicationCreated() {}

bool applyMicaBackdrop(HWND window)
{
    if (!window)
        return false;
    // A Windows release that does not know this attribute fails the call, which gives false.
    constexpr DWORD systemBackdropType = 38;   // DWMWA_SYSTEMBACKDROP_TYPE
    const std::int32_t mainWindowBackdrop = 2; // DWMSBT_MAINWINDOW
    return SUCCEEDED(DwmSetWindowAttribute(window, systemBackdropType, &mainWindowBackdrop,
                                           sizeof(mainWindowBackdrop)));
}

bool isSystemDarkTheme()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER,
                      L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    // Stays 1 (light) unless a well-formed REG_DWORD is read, so a missing value gives false and a
    // stored 0 gives true.
    DWORD value = 1;
    DWORD read = 0;
    DWORD type = 0;
    DWORD size = sizeof(read);
    if (RegQueryValueExW(key, L"SystemUsesLightTheme", nullptr, &type,
                         reinterpret_cast<LPBYTE>(&read), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof(read))
        value = read;
    RegCloseKey(key);
    return value == 0;
}

void releaseAltWithoutMenu()
{
    // Alt pressed and released with nothing between activates the window menu; tapping this key
    // before Alt goes up prevents that, so the order matters.
    constexpr WORD unassignedKey = 0xE8;
    INPUT inputs[3] = {keyboardInput(unassignedKey, 0, 0, 0),
                       keyboardInput(unassignedKey, 0, KEYEVENTF_KEYUP, 0),
                       keyboardInput(VK_MENU, 0, KEYEVENTF_KEYUP, 0)};
    SendInput(3, inputs, sizeof(INPUT));
}

} // namespace platform::windows
