#pragma once

#include "platform/PlatformServices.h"
#include "platform/windows/WinNotificationPresenter.h"

namespace tolvin {

// Builds the platform bundle with the Windows implementation of every member. Called once at
// start-up; a constructor that throws leaves through here after the members built so far are
// destroyed. The message-box notices run their jobs through notificationJobs (a thread of their
// own each when it is empty).
PlatformServices createPlatformServices(
    platform::windows::WinNotificationPresenter::JobPoster notificationJobs = {});

} // namespace tolvin
