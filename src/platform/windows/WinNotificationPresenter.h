#pragma once

#include "platform/INotificationPresenter.h"

#include <functional>

namespace platform::windows {

// Shows each notice as a topmost message box run as a background job: needs no tray and no GUI
// thread. The dictionary prompt's answer arrives on the job's thread.
class WinNotificationPresenter final : public INotificationPresenter
{
public:
    // Runs a job off the caller's thread; the task name says which notice it shows. The
    // composition root passes the application's default task runner.
    using JobPoster = std::function<void(const char* taskName, std::function<void()> job)>;

    // Without a poster each box is shown on a thread of its own.
    explicit WinNotificationPresenter(JobPoster post = {});

    // Answers true at once on the caller's thread.
    void requestPermission(std::function<void(bool granted)> callback) override;
    void showDictionaryPrompt(const std::string& word,
                              std::function<void(bool add)> onAnswer) override;
    void showSimpleNotification(const std::string& title, const std::string& text) override;

private:
    void post(const char* taskName, std::function<void()> job) const;

    JobPoster m_post;
};

} // namespace platform::windows
