#include "platform/windows/WinNotificationPresenter.h"

#include "app/TaskRunners.h"
#include "app/Utf8.h"

#include <windows.h>

namespace platform::windows {

namespace {

constexpr UINT boxStyle = MB_SETFOREGROUND | MB_TOPMOST;

void post(const char* taskName, std::function<void()> job)
{
    if (tolvin::ITaskRunner* runner = tolvin::defaultTaskRunner())
        runner->post("WinNotif", taskName, std::move(job));
}

} // namespace

void WinNotificationPresenter::requestPermission(std::function<void(bool granted)> callback)
{
    if (callback)
        callback(true);
}

void WinNotificationPresenter::showDictionaryPrompt(const std::string& word,
                                                    std::function<void(bool add)> onAnswer)
{
    post("dictPrompt", [word, onAnswer = std::move(onAnswer)] {
        const std::wstring text = L"Вы часто заменяете на слово «" + tolvin::utf8ToUtf16(word) +
                                  L"». Добавить его в словарь?";
        const int answer = MessageBoxW(nullptr, text.c_str(), L"Tolvin • Обучение словаря",
                                       MB_YESNO | MB_ICONQUESTION | boxStyle);
        if (onAnswer)
            onAnswer(answer == IDYES);
    });
}

void WinNotificationPresenter::showSimpleNotification(const std::string& title,
                                                      const std::string& text)
{
    post("showSimple", [title, text] {
        MessageBoxW(nullptr, tolvin::utf8ToUtf16(text).c_str(), tolvin::utf8ToUtf16(title).c_str(),
                    MB_OK | MB_ICONINFORMATION | boxStyle);
    });
}

} // namespace platform::windows
