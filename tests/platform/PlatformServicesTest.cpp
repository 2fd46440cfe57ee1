// The platform bundle built by createPlatformServices.
#include "platform/windows/PlatformFactory.h"

#include <winsim/desktop.h>

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(PlatformServicesTest, EveryBuiltMemberIsSetAndSharedMembersOutliveTheBundle)
{
    // The simulated desktop is shared by the tests of the process, so it is reset before the
    // services are built on it.
    winsim::resetDesktop();
    std::shared_ptr<IClipboard> clipboard;
    // Weak on purpose: a shared_ptr here would itself keep the hook alive past the bundle and
    // expired() below would be false.
    std::weak_ptr<IKeyboardHook> hook;
    {
        PlatformServices services = createPlatformServices();
        EXPECT_TRUE(services.inputSources && services.textInjector && services.keyboardHook &&
                    services.mouseHook && services.focusMonitor && services.textExtractor &&
                    services.clipboard && services.secureStorage && services.deviceIdentifier &&
                    services.contextValidator && services.soundBackend && services.audioCapture &&
                    services.layoutDetector && services.layoutSwitcher);
        EXPECT_FALSE(services.focusMonitor->isRunning());
        EXPECT_FALSE(services.contextValidator->isSecureFieldFocused()); // asks the monitor
        EXPECT_TRUE(services.inputSources->isAvailable()); // en-US and ru-RU are installed
        EXPECT_FALSE(services.keyboardHook->isRunning());
        EXPECT_FALSE(services.audioCapture->isCapturing()); // idle until started
        // This copy shares ownership, so the clipboard survives the closing brace, where services
        // and its own references are destroyed.
        clipboard = services.clipboard;
        hook = services.keyboardHook;
    }
    EXPECT_TRUE(hook.expired()); // nobody else kept it
    // A failed write would make the read-back below meaningless, so the test stops here.
    ASSERT_TRUE(clipboard->setText(L"still works"));
    EXPECT_EQ(clipboard->getText(), std::optional<std::wstring>(L"still works"));
}

} // namespace
} // namespace tolvin
