/*
 * Turns each notice into a job that sits in a blocking message box until the user closes it, and
 * hands the job to the poster or, without one, to a detached thread. The box may outlive the call
 * and the presenter, so the jobs hold copies of their texts and callback and do not touch the
 * presenter.
 */
#include "platform/windows/WinNotificationPresenter.h"

#include "platform/windows/WideText.h"

#include <windows.h>

#include <thread>

namespace platform::windows {

namespace {

constexpr UINT boxStyle = MB_SETFOREGROUND | MB_TOPMOST;

} // namespace

WinNotificationPresenter::WinNotificationPresenter(JobPoster post) : m_post(std::move(post)) {}

void WinNotificationPresenter::post(const char* taskName, std::function<void()> job) const
{
    if (m_post) {
        m_post(taskName, std::move(job));
        return;
    }
    std::thread([job = std::move(job)] {
        // An exception leaving a thread function would end the process.
        try {
            job();
        } catch (...) {
        }
    }).detach();
}

void WinNotificationPresenter::requestPermission(std::function<void(bool granted)> callback)
{
    if (callback)
        callback(true);
}

void WinNotificationPresenter::showDictionaryPrompt(const std::string& word,
                                                    std::function<void(bool add)> onAnswer)
{
    post("dictPrompt", [word, onAnswer = std::move(onAnswer)] {
        const std::wstring text = L"Вы часто заменяете на слово «" + utf8ToWide(word) +
                                  L"». Добавить его в словарь?";
        const int answer = MessageBoxW(nullptr, text.c_str(), L"Tolvin • Обучение словаря",
                                       MB_YESNO | MB_ICONQUESTION | boxStyle);
        // Yes alone gives true; No and a box that could not be shown (result 0) both give false.
        if (onAnswer)
            onAnswer(answer == IDYES);
    });
}

void WinNotificationPresenter::showSimpleNotification(const std::string& title,
                                                      const std::string& text)
{
    post("showSimple", [title, text] {
        MessageBoxW(nullptr, utf8ToWide(text).c_str(), utf8ToWide(title).c_str(),
                    MB_OK | MB_ICONINFORMATION | boxStyle);
    });
}

} // namespace platform::windows
