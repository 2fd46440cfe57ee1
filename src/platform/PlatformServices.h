#pragma once

#include "platform/IAudioCapture.h"
#include "platform/IAutoStartManager.h"
#include "platform/IClipboard.h"
#include "platform/IContextValidator.h"
#include "platform/IDeviceIdentifier.h"
#include "platform/IFocusMonitor.h"
#include "platform/IInputSourceManager.h"
#include "platform/IKeyboardHook.h"
#include "platform/ILayoutDetector.h"
#include "platform/ILayoutSwitcher.h"
#include "platform/IMouseHook.h"
#include "platform/INotificationPresenter.h"
#include "platform/IProcessEnumerator.h"
#include "platform/ISecureStorage.h"
#include "platform/ISoundBackend.h"
#include "platform/ITextExtractor.h"
#include "platform/ITextInjector.h"
#include "platform/IUpdateInstaller.h"

#include <memory>

namespace tolvin {

// Owns the one instance of each platform service; built once at start-up by
// createPlatformServices and destroyed last. Shared members may be kept by other services past
// the bundle; borrowers of unique members must not outlive it. Members are destroyed in reverse
// declaration order.
//
// Members still to come, each added at its place by the change that builds its service:
// sentencePunctuationProbe (speech::ISentencePunctuationSelectionProbe, given the text injector
// and the clipboard) after layoutSwitcher.
struct PlatformServices
{
    std::shared_ptr<IInputSourceManager> inputSources;
    std::shared_ptr<ITextInjector> textInjector;
    std::shared_ptr<IKeyboardHook> keyboardHook;
    std::unique_ptr<IMouseHook> mouseHook;
    std::unique_ptr<IFocusMonitor> focusMonitor;
    std::unique_ptr<ITextExtractor> textExtractor;
    std::shared_ptr<IClipboard> clipboard;
    std::shared_ptr<ISecureStorage> secureStorage;
    std::shared_ptr<IDeviceIdentifier> deviceIdentifier;
    std::unique_ptr<IAutoStartManager> autoStart;
    std::unique_ptr<IProcessEnumerator> processEnumerator;
    // Holds a plain pointer to focusMonitor, which is built before and destroyed after it.
    std::unique_ptr<IContextValidator> contextValidator;
    std::unique_ptr<ISoundBackend> soundBackend;
    std::unique_ptr<IAudioCapture> audioCapture;
    std::unique_ptr<ILayoutDetector> layoutDetector;
    std::shared_ptr<ILayoutSwitcher> layoutSwitcher;
    // Moved into the updater by the user-interface shell.
    std::unique_ptr<IUpdateInstaller> updateInstaller;
    std::shared_ptr<platform::INotificationPresenter> notifications;
};

} // namespace tolvin
