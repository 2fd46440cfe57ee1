/*
 * Turns one hotkey press into at most one queued job that copies the selection, puts the clipboard
 * back, checks the copied text and hands it to the dictionary. The calling thread does no more
 * than the time check and the callbacks; the clipboard and dictionary work follows in the job.
 * Inside the job the order is backup, copy, read, restore, then judge, so the later exits have no
 * clipboard left to clean up. The dictionary's answer picks the notice.
 */
#include "typing/AddWordAction.h"

#include "core/ClipboardWorker.h"
#include "core/Utf8.h"
#include "dictionary/DictionaryManager.h"
#include "platform/IClipboard.h"
#include "platform/INotificationPresenter.h"

namespace tolvin {

namespace {

const std::string failureTitle = "Ошибка добавления слова";

// Blanks inside the text stay, so "two words" reaches the dictionary check unchanged and can be
// refused there. Text made of blanks alone gives an empty string.
std::string trimBlanks(std::string text)
{
    // NULs go first because a trailing one would hide the blanks before it: "word\r\n\0" becomes
    // "word\r\n" here and "word" below.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t begin = 0;
    while (begin < text.size() && blank(text[begin]))
        ++begin;
    std::size_t end = text.size();
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

} // namespace

AddWordAction::AddWordAction(std::shared_ptr<IClipboard> clipboard, DictionaryManager& dictionary,
                             std::shared_ptr<platform::INotificationPresenter> presenter)
    : m_clipboard(std::move(clipboard)), m_dictionary(dictionary), m_presenter(std::move(presenter))
{}

void AddWordAction::performHotkeyAsync(std::function<void()> onStarted,
                                       std::function<void()> onFinished)
{
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(m_clock().time_since_epoch()).count();
    // Zero means that no request has been accepted yet, so the first one passes whatever the clock
    // reads.
    const std::int64_t last = m_lastRunTime.load();
    // With an accepted request at 1.0 s, one at 1.4 s is refused and one at 1.5 s runs, since the
    // comparison is strict. A refusal leaves the stored time alone, so repeated presses do not
    // prolong the window.
    if (last != 0 &&
        now - last < std::chrono::duration_cast<std::chrono::nanoseconds>(refusalWindow).count()) {
        if (onFinished)
            onFinished();
        return;
    }
    m_lastRunTime.store(now);
    if (onStarted)
        onStarted();
    // shared_from_this throws if no shared_ptr owns the action. onFinished comes after
    // addSelectedWord has returned, whichever of its exits was taken, so the caller also hears the
    // end of a failed attempt.
    app::runOnClipboardWorker([self = shared_from_this(), onFinished = std::move(onFinished)] {
        self->addSelectedWord();
        if (onFinished)
            onFinished();
    });
}

void AddWordAction::addSelectedWord()
{
    const ClipboardBackup backup = m_clipboard->backup();
    // Taken after the backup and before the copy, so that a later difference points to the copy
    // even when the copied text equals what was there before.
    const std::uint32_t before = m_clipboard->sequenceNumber();
    if (!m_clipboard->sendCopy()) {
        notifyFailure("Не удалось скопировать текст");
        return;
    }
    m_clipboard->waitForChange(copyWaitMs);
    const bool changed = m_clipboard->hasChangedSince(before);
    // The text is held in a local before the restore replaces it on the clipboard.
    const std::optional<std::wstring> text = m_clipboard->getText();
    m_clipboard->restore(backup);
    // Without the change test, a copy that produced nothing would leave the user's old clipboard
    // text to be added as the word.
    if (!changed || !text || text->empty()) {
        notifyFailure("Нет выделенного текста");
        return;
    }
    const std::string word = trimBlanks(utf16ToUtf8(*text));
    if (!m_dictionary.isValidUserWord(word)) {
        notifyFailure("Выделите только одно слово без спецсимволов");
        return;
    }
    // The notice says what the dictionary did: a full dictionary or a failed write adds nothing.
    switch (m_dictionary.addWord(word)) {
    // A word that is already present gets the same notice as a new one: either way it is in the
    // dictionary.
    case DictionaryManager::AddWordResult::Added:
    case DictionaryManager::AddWordResult::AlreadyPresent:
        if (m_presenter)
            m_presenter->showSimpleNotification("Обновление словаря",
                                                "Слово '" + word + "' добавлено в словарь");
        return;
    case DictionaryManager::AddWordResult::TooManyWords:
        notifyFailure("Словарь заполнен: слово '" + word + "' не добавлено");
        return;
    case DictionaryManager::AddWordResult::Rejected:
    case DictionaryManager::AddWordResult::NotLoaded:
    case DictionaryManager::AddWordResult::WriteFailed:
        notifyFailure("Не удалось сохранить слово '" + word + "' в словарь");
        return;
    }
}

void AddWordAction::notifyFailure(const std::string& text)
{
    if (m_presenter)
        m_presenter->showSimpleNotification(failureTitle, text);
}

} // namespace tolvin
