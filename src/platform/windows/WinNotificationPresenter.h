#pragma once

#include "platform/INotificationPresenter.h"

namespace platform::windows {

// Shows each notice as a topmost message box run on the application thread pool: needs no tray
// and no GUI thread. The dictionary prompt's answer arrives on that pool thread.
class WinNotificationPresenter final : public INotificationPresenter
{
public:
    // Answers true at once on the caller's thread.
    void requestPermission(std::function<void(bool granted)> callback) override;
    void showDictionaryPrompt(const std::string& word,
                              std::function<void(bool add)> onAnswer) override;
    void showSimpleNotification(const std::string& title, const std::string& text) override;
};

} // namespace platform::windows
