#pragma once

#include <functional>
#include <string>

namespace platform {

// How services outside the user interface ask or tell the user something: the prompt that
// offers to add a word to the user dictionary, simple notices, and the notice that points to
// the speech history. Texts are UTF-8. Every operation may be called from any thread and
// returns at once; answers arrive later through the callbacks, on whatever thread the
// implementation uses (a caller that needs its own thread must re-post).
class INotificationPresenter
{
public:
    virtual ~INotificationPresenter() = default;

    // Asks for the right to show notifications; the answer goes to the callback.
    virtual void requestPermission(std::function<void(bool granted)> callback) = 0;

    // Asks whether `word` should be added to the user dictionary; onAnswer receives true for
    // yes. A presenter may drop an unanswered prompt without calling onAnswer.
    virtual void showDictionaryPrompt(const std::string& word,
                                      std::function<void(bool add)> onAnswer) = 0;

    // Shows a notice.
    virtual void showSimpleNotification(const std::string& title, const std::string& text) = 0;

    // Shows a notice about the speech history; a presenter that can open the history when the
    // notice is clicked overrides this.
    virtual void showSpeechHistoryNotification(const std::string& title, const std::string& text)
    {
        showSimpleNotification(title, text);
    }
};

} // namespace platform
