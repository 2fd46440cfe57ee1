/*
 * Looks for the hidden-start switch, passing over the program name and null entries.
 */
#include "app/CommandLine.h"

#include <QString>

namespace tolvin::app {

bool isStartHidden(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && QString::fromUtf8(argv[i]) == QLatin1String("--hidden"))
            return true;
    }
    return false;
}

} // namespace tolvin::app
