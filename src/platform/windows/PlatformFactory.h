#pragma once

#include "platform/PlatformServices.h"

namespace tolvin {

// Builds the platform bundle with the Windows implementation of every member. Called once at
// start-up; a constructor that throws leaves through here after the members built so far are
// destroyed.
PlatformServices createPlatformServices();

} // namespace tolvin
