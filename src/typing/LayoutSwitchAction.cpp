/*
 * Turns text copied from the focused program into the other keyboard layout and pastes it back, or
 * toggles the active layout when nothing could be copied. A run passes the refusal window, copies,
 * rejects text that editors copy without a selection, converts, pastes and ends in a completion
 * that matches the layout to the pasted text. Once text has been captured, every way out gives the
 * clipboard backup back, directly or through the paste helper. The time of the last accepted run
 * is kept between calls.
 */
#include "typing/LayoutSwitchAction.h"

#include "core/Utf8.h"
#include "cloud/SelectionCapture.h"
#include "platform/IClipboard.h"
#include "platform/IInputSourceManager.h"
#include "platform/ITextExtractor.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <thread>

namespace tolvin {

namespace {

bool isLineBreak(wchar_t c)
{
    return c == L'\n' || c == L'\r';
}

// A single line followed by its line break: what editors copy when nothing is selected.
bool isCopiedCurrentLine(std::wstring_view text)
{
    if (text.empty() || !isLineBreak(text.back()))
        return false;
    // Trailing breaks go first so that only inner ones count: "abc\r\n" passes, while "a\nb\n"
    // still holds a break and fails.
    while (!text.empty() && isLineBreak(text.back()))
        text.remove_suffix(1);
    return text.find_first_of(L"\r\n") == std::wstring_view::npos;
}

bool hasCyrillicLetter(std::wstring_view text)
{
    // Ё (0x401) and ё (0x451) lie outside the contiguous range А to я and need their own tests.
    for (const wchar_t c : text)
        if (c == 0x401 || (c >= 0x410 && c <= 0x44F) || c == 0x451)
            return true;
    return false;
}

} // namespace

bool pasteTextViaClipboard(IClipboard& clipboard, std::wstring_view text,
                           const ClipboardBackup& backup, int waitMs, int delayMs)
{
    if (!clipboard.setText(text)) {
        clipboard.restore(backup);
        return false;
    }
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (!clipboard.sendPaste()) {
        clipboard.restore(backup);
        return false;
    }
    // The restore has to come after this wait, or the program could paste the old clipboard
    // content. The outcome of the wait is not looked at: true means that the paste was sent.
    clipboard.waitForChange(waitMs);
    clipboard.restore(backup);
    return true;
}

LayoutSwitchAction::LayoutSwitchAction(std::shared_ptr<IClipboard> clipboard,
                                       std::shared_ptr<ITextExtractor> textExtractor,
                                       std::shared_ptr<IInputSourceManager> inputSources)
    : m_clipboard(std::move(clipboard)), m_textExtractor(std::move(textExtractor)),
      m_inputSources(std::move(inputSources))
{}

void LayoutSwitchAction::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void LayoutSwitchAction::setNoticeTarget(NoticeTarget target)
{
    m_noticeTarget = std::move(target);
}

void LayoutSwitchAction::toggleLayout(std::function<void(bool)> done)
{
    bool ok = false;
    if (m_inputSources)
        ok = m_inputSources->isRussianLayoutActive() ? m_inputSources->switchToEnglish()
                                                     : m_inputSources->switchToRussian();
    if (done)
        done(ok);
}

void LayoutSwitchAction::toggleThenCompleteSelection(const std::function<void(bool)>& done)
{
    // The toggle gets no callback, so `done` runs once, with false even when the layout changed,
    // because no text was pasted.
    toggleLayout({});
    if (done)
        done(false);
}

void LayoutSwitchAction::performSelectionConversion(Schedule schedule,
                                                    std::function<void(bool)> done)
{
    const auto finish = [&done](bool ok) {
        if (done)
            done(ok);
    };
    const auto now = m_clock();
    // Only accepted runs move the window: after a run at 0 ms, one at 400 is refused and one at
    // 600 goes ahead. The flag keeps the unset start time from refusing the first run.
    if (m_hasRun && now - m_lastRunTime < refusalWindow) {
        finish(false);
        return;
    }
    m_hasRun = true;
    m_lastRunTime = now;

    bool selected = false;
    std::optional<FocusedFieldText> field;
    if (m_textExtractor) {
        // No answer counts as no selection, which leaves the checks on the copied text in force.
        const std::optional<bool> answer = m_textExtractor->hasSelection();
        selected = answer && *answer;
        field = m_textExtractor->focusedFieldText();
    }

    std::optional<CapturedSelection> copied =
        m_clipboard ? captureSelectedText(*m_clipboard, copyTimeoutMs, 0) : std::nullopt;
    if (!copied) {
        QCoreApplication* app = QCoreApplication::instance();
        if (m_clipboard && m_noticeTarget && app && !m_clipboard->isBackendReady()) {
            // Queued because this runs on a worker while the notice belongs to the application's
            // thread; the target is copied into the call.
            QMetaObject::invokeMethod(
                app,
                [target = m_noticeTarget] { target(extensionNoticeTitle, extensionNoticeText); },
                Qt::QueuedConnection);
        }
        toggleThenCompleteSelection(done);
        return;
    }
    // Without a confirmed selection, a copy equal to the whole field or to one line with its break
    // is not taken as the user's choice, so nothing is converted.
    if (!selected &&
        ((field && field->text == copied->text) || isCopiedCurrentLine(copied->text))) {
        m_clipboard->restore(copied->backup);
        finish(false);
        return;
    }

    const std::string text = utf16ToUtf8(copied->text);
    const KeyboardLayout source =
        m_maps.russianLetterRatio(text) ? KeyboardLayout::Russian : KeyboardLayout::English;
    const KeyboardLayout target =
        source == KeyboardLayout::Russian ? KeyboardLayout::English : KeyboardLayout::Russian;
    const std::string converted = m_maps.convertTextLayout(text, source, target);
    if (converted == text) {
        m_clipboard->restore(copied->backup);
        finish(false);
        return;
    }
    const std::wstring pasted = utf8ToUtf16(converted);
    const bool ok = pasteTextViaClipboard(*m_clipboard, pasted, copied->backup, pasteWaitMs, 0);
    // `done` is moved away here, so `finish`, which refers to it, must not be called below. The
    // completion owns all it uses and may run after this method has returned.
    auto completion = [sources = m_inputSources, pasted, done = std::move(done), ok] {
        if (ok && sources) {
            // One Cyrillic letter is enough to choose Russian, even in mixed text.
            if (hasCyrillicLetter(pasted))
                sources->switchToRussian();
            else
                sources->switchToEnglish();
        }
        if (done)
            done(ok);
    };
    if (schedule)
        schedule(0, std::move(completion));
    else
        completion();
}

} // namespace tolvin
