#pragma once

#include "platform/ITextExtractor.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::windows {
class UiaClient;
}

namespace tolvin {

// Reads the focused control through UI Automation. A COM object may only be used in the
// apartment it was created in, while this service is called from the input thread, the
// clipboard worker and the GUI thread; so every question runs on one thread of its own, started
// by the first question, which joins the multithreaded apartment, creates the automation object
// once and keeps it until the service is destroyed. Callers wait for the answer.
class WinTextExtractor final : public ITextExtractor
{
public:
    WinTextExtractor() = default;
    ~WinTextExtractor() override;
    WinTextExtractor(const WinTextExtractor&) = delete;
    WinTextExtractor& operator=(const WinTextExtractor&) = delete;

    std::optional<FocusedFieldText> focusedFieldText() override;
    std::optional<bool> hasSelection() override;
    std::optional<CaretRect> caretRect() override;
    bool isEditableFocused() override;
    bool selectionIsPlatformPrimary() override;

private:
    using Job = std::function<void(const platform::windows::UiaClient*)>;

    // Runs `job` on the automation thread (started on first use) and waits until it has run.
    // The job gets the client, or null when UI Automation is not available.
    void runOnAutomationThread(const Job& job);
    void automationThreadMain();

    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::deque<Job> m_jobs;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace tolvin
