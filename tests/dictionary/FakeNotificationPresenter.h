/*
 * Plays the user for a service under test: permission requests are answered on the spot from a
 * flag, while dictionary prompts are stored with their callbacks until the test calls answer,
 * which takes them in order of arrival. The methods guard the stored prompts and notices with one
 * mutex, so a service may notify from another thread.
 */
#pragma once

#include "platform/INotificationPresenter.h"

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tolvin::test {

// Records what a service asks the user; prompts are answered by the test.
class FakeNotificationPresenter : public platform::INotificationPresenter
{
public:
    struct Notice
    {
        std::string title;
        std::string text;
    };

    void requestPermission(std::function<void(bool)> callback) override
    {
        if (callback)
            callback(grantPermission);
    }

    void showDictionaryPrompt(const std::string& word, std::function<void(bool)> onAnswer) override
    {
        std::lock_guard lock(mutex);
        prompts.emplace_back(word, std::move(onAnswer));
    }

    void showSimpleNotification(const std::string& title, const std::string& text) override
    {
        std::lock_guard lock(mutex);
        notices.push_back({title, text});
    }

    std::vector<std::string> promptedWords()
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> words;
        for (const auto& prompt : prompts)
            words.push_back(prompt.first);
        return words;
    }

    // Answers the oldest open prompt.
    void answer(bool add)
    {
        // The callback runs after the lock is released, so it may show another prompt or notice
        // without deadlocking on the non-recursive mutex.
        std::function<void(bool)> callback;
        {
            std::lock_guard lock(mutex);
            callback = std::move(prompts.at(answered++).second);
        }
        callback(add);
    }

    bool grantPermission = true;
    std::mutex mutex;
    std::vector<std::pair<std::string, std::function<void(bool)>>> prompts;
    // Index of the oldest unanswered prompt. Answered entries stay in the vector, so promptedWords
    // still lists them.
    std::size_t answered = 0;
    std::vector<Notice> notices;
};

} // namespace tolvin::test
