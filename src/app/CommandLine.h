#pragma once

namespace tolvin::app {

// True when any argument after the program name is exactly "--hidden" (decoded as UTF-8,
// compared case-sensitively): start without opening a window.
bool isStartHidden(int argc, char** argv);

} // namespace tolvin::app
