#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class INotificationPresenter;
}

namespace tolvin {

class DictionaryManager;
class IClipboard;

// Adds the word selected in the focused program to the user dictionary and tells the user the
// outcome in a notice. The clipboard work runs on the clipboard worker; the user's clipboard
// is given back after the copy, before the word is examined.
class AddWordAction : public std::enable_shared_from_this<AddWordAction>
{
public:
    AddWordAction(std::shared_ptr<IClipboard> clipboard, DictionaryManager& dictionary,
                  std::shared_ptr<platform::INotificationPresenter> presenter);

    // Either onStarted at once and onFinished later on the clipboard worker, or, for a request
    // within 500 ms of the last accepted one, only onFinished at once. Create the action with
    // make_shared: the queued work keeps it alive.
    void performHotkeyAsync(std::function<void()> onStarted, std::function<void()> onFinished);

    // The time source of the refusal window (the steady clock unless set); set before use.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void setClock(Clock clock) { m_clock = std::move(clock); }

    static constexpr std::chrono::milliseconds refusalWindow{500};
    static constexpr int copyWaitMs = 150;

private:
    void addSelectedWord();
    void notifyFailure(const std::string& text);

    std::shared_ptr<IClipboard> m_clipboard;
    DictionaryManager& m_dictionary;
    std::shared_ptr<platform::INotificationPresenter> m_presenter;
    Clock m_clock = [] { return std::chrono::steady_clock::now(); };
    std::atomic<std::int64_t> m_lastRunTime{0};
};

} // namespace tolvin
