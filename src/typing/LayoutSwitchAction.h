#pragma once

#include "input/LayoutMaps.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tolvin {

class IClipboard;
class IInputSourceManager;
class ITextExtractor;
struct ClipboardBackup;

// Puts `text` on the clipboard, pastes it into the focused program, gives the program up to
// `waitMs` to take it and restores the clipboard from `backup`, on success and failure alike.
bool pasteTextViaClipboard(IClipboard& clipboard, std::wstring_view text,
                           const ClipboardBackup& backup, int waitMs, int delayMs);

// Converts the selection of the focused program to the other keyboard layout and leaves the
// layout matching the result; with nothing selected it toggles the layout. Runs on the clipboard
// worker; the layout switch after a paste and the completion run through the scheduler.
class LayoutSwitchAction
{
public:
    using Schedule = std::function<void(int delayMs, std::function<void()> task)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Shows a warning (title, text; UTF-8) to the user, on the application's thread.
    using NoticeTarget = std::function<void(const std::string& title, const std::string& text)>;

    static constexpr const char* extensionNoticeTitle = "Tolvin";
    static constexpr const char* extensionNoticeText =
        "GNOME расширение неактивно. Выйдите и войдите для активации функции замены текста.";

    LayoutSwitchAction(std::shared_ptr<IClipboard> clipboard,
                       std::shared_ptr<ITextExtractor> textExtractor,
                       std::shared_ptr<IInputSourceManager> inputSources);

    // `done` is called once: true only when converted text was pasted.
    void performSelectionConversion(Schedule schedule, std::function<void(bool)> done);
    void toggleLayout(std::function<void(bool)> done);
    // The time source of the 500 ms refusal window (the steady clock unless set).
    void setClock(Clock clock);
    // Where the warning goes that nothing could be copied because the desktop's clipboard
    // service is not ready (the tray icon's balloon); none until set. The Windows clipboard is
    // always ready.
    void setNoticeTarget(NoticeTarget target);

    static constexpr std::chrono::milliseconds refusalWindow{500};
    static constexpr int copyTimeoutMs = 50;
    static constexpr int pasteWaitMs = 50;

private:
    void toggleThenCompleteSelection(const std::function<void(bool)>& done);

    std::shared_ptr<IClipboard> m_clipboard;
    std::shared_ptr<ITextExtractor> m_textExtractor;
    std::shared_ptr<IInputSourceManager> m_inputSources;
    NoticeTarget m_noticeTarget;
    LayoutMaps m_maps;
    Clock m_clock = [] { return std::chrono::steady_clock::now(); };
    std::chrono::steady_clock::time_point m_lastRunTime;
    bool m_hasRun = false;
};

} // namespace tolvin
