/*
 * Assembles the Windows side of the PlatformServices bundle in one place. Each member receives a
 * newly constructed object, held by a shared or a unique pointer, and the finished bundle is
 * returned by value. Two objects depend on something from outside themselves: the context
 * validator on the focus monitor built before it, and the notification presenter on the job poster
 * handed in by the caller.
 */
#include "platform/windows/PlatformFactory.h"

#include "platform/windows/ClipboardProcessor.h"
#include "platform/windows/WinAutoStartManager.h"
#include "platform/windows/WinAudioCapture.h"
#include "platform/windows/WinContextValidator.h"
#include "platform/windows/WinDeviceIdentifier.h"
#include "platform/windows/WinFocusMonitor.h"
#include "platform/windows/WinInputSourceManager.h"
#include "platform/windows/WinKeyboardHook.h"
#include "platform/windows/WinLayoutDetector.h"
#include "platform/windows/WinLayoutSwitcher.h"
#include "platform/windows/WinMouseHook.h"
#include "platform/windows/WinProcessEnumerator.h"
#include "platform/windows/WinNotificationPresenter.h"
#include "platform/windows/WinSecureStorage.h"
#include "platform/windows/WinSoundBackend.h"
#include "platform/windows/WinTextExtractor.h"
#include "platform/windows/WinTextInjector.h"
#include "platform/windows/WinUpdateInstaller.h"

namespace tolvin {

PlatformServices createPlatformServices(
    platform::windows::WinNotificationPresenter::JobPoster notificationJobs)
{
    PlatformServices services;
    services.inputSources = std::make_shared<WinInputSourceManager>();
    services.textInjector = std::make_shared<WinTextInjector>();
    services.keyboardHook = std::make_shared<WinKeyboardHook>();
    services.mouseHook = std::make_unique<WinMouseHook>();
    services.focusMonitor = std::make_unique<WinFocusMonitor>();
    services.textExtractor = std::make_unique<WinTextExtractor>();
    services.clipboard = std::make_shared<ClipboardProcessor>();
    services.autoStart = std::make_unique<WinAutoStartManager>();
    services.processEnumerator = std::make_unique<WinProcessEnumerator>();
    services.secureStorage = std::make_shared<WinSecureStorage>();
    services.deviceIdentifier = std::make_shared<WinDeviceIdentifier>();
    // The validator gets a plain pointer and no ownership, so focusMonitor must already be filled
    // here: moved above that line, get() would give null. Moving the bundle later leaves the
    // monitor at the same heap address, so the pointer still fits; replacing services.focusMonitor
    // would not.
    services.contextValidator = std::make_unique<WinContextValidator>(services.focusMonitor.get());
    services.soundBackend = std::make_unique<WinSoundBackend>();
    services.audioCapture = std::make_unique<WinAudioCapture>();
    services.layoutDetector = std::make_unique<WinLayoutDetector>();
    services.layoutSwitcher = std::make_shared<WinLayoutSwitcher>();
    services.updateInstaller = std::make_unique<WinUpdateInstaller>();
    services.notifications = std::make_shared<platform::windows::WinNotificationPresenter>(
        std::move(notificationJobs));
    return services;
}

} // namespace tolvin
