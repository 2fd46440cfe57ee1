#pragma once

#include <windows.h>

namespace platform::windows {

// With "--console" among the arguments, attaches to the parent's console (UTF-8 code pages,
// standard streams reopened on it, virtual-terminal output). Otherwise nothing.
void attachParentConsole(int argc, char** argv);
// Runs before the application object exists; nothing on Windows.
void beforeApplicationCreated();
// Gives the window the main-window system backdrop; false for a null window or a system
// without it.
bool applyMicaBackdrop(HWND window);
// The system theme for apps is dark ("SystemUsesLightTheme" is 0).
bool isSystemDarkTheme();
// Releases a held Alt without the system taking it for a lone Alt tap (which would move the
// focus to the menu bar).
void releaseAltWithoutMenu();

} // namespace platform::windows
