/*
 * Stands in for a real spell checker with answers that a test fills into public containers.
 * Corrections still go through pickBestSuggestion, so ranking and distance limits are the real
 * ones. The flags and counters shared with background work are atomic; the containers are not
 * locked, so fill them before another thread uses the checker.
 */
#pragma once

#include "speech/post/SpellChecker.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvin::speech::test {

// A spell checker with a word list per language and fixed suggestions; counts its calls, can
// hold background work (shouldPauseBackgroundWork) and can throw.
class FakeSpellChecker final : public ISpellChecker
{
public:
    std::set<std::string> russian;
    std::set<std::string> english;
    // Looked up by word alone; the language passed to suggest is ignored.
    std::map<std::string, std::vector<std::string>> suggestions; // en_US
    bool available = true;
    bool throwOnCheck = false;
    std::atomic<bool> holdBackground{false};
    // A value above zero tells a test that background work has reached a point where it asks
    // whether to pause.
    std::atomic<int> pauseQueries{0};
    std::atomic<int> checks{0};

    bool isAvailable(const std::string&) override { return available; }
    bool isCorrectFast(const std::string& word, const std::string& language, SpellPriority) override
    {
        return isCorrect(word, language);
    }
    bool isCorrect(const std::string& word, const std::string& language) override
    {
        // Counted before the throw, so failing calls count too, as do those through isCorrectFast.
        ++checks;
        if (throwOnCheck)
            throw std::runtime_error("checker broke");
        // Every language except ru_RU uses the English list, and the match is case-sensitive.
        const auto& words = language == "ru_RU" ? russian : english;
        return words.count(word) != 0;
    }
    std::vector<std::string> suggest(const std::string& word, const std::string&) override
    {
        const auto it = suggestions.find(word);
        return it == suggestions.end() ? std::vector<std::string>{} : it->second;
    }
    SpellCorrection bestCorrection(const std::string& word, const std::string& language,
                                   int maxDistance) override
    {
        return pickBestSuggestion(word, suggest(word, language),
                                  static_cast<std::size_t>(maxDistance));
    }
    bool prepareLanguage(const std::string&, int) override { return true; }
    void notifyTypingActivity() override {}
    void backgroundWorkDone() override {}
    void reservedOperation() override {}
    bool shouldPauseBackgroundWork() override
    {
        ++pauseQueries;
        return holdBackground.load();
    }
};

} // namespace tolvin::speech::test
