#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace platform {
class INotificationPresenter;
}

namespace tolvin {

class DictionaryManager;

// Learns user words from two signals that show a word was wanted as typed: after the third
// forced layout conversion of a word the user is asked whether to add it; after the third
// undone spell correction of a word it is added at once and the user is told. Declined words
// are never asked about again. Counters live in the settings store "SmartDictionary"; the
// switch "smartLearningEnabled" of the main store is read at every report.
//
// Reports arrive on the keyboard-hook thread, which only counts: adding a word (file write,
// snapshot rebuild, listeners) runs on the background runner. Made as a shared object; a
// prompt answered after the service is gone is dropped.
class SmartDictionaryService : public std::enable_shared_from_this<SmartDictionaryService>
{
public:
    // Runs a job off the calling thread.
    using BackgroundRunner = std::function<void(std::function<void()> job)>;

    static constexpr int kLearnThreshold = 3;

    // `presenter` may be null. Without a runner, jobs go to the default task runner. The
    // dictionary manager is shared with every job still queued.
    SmartDictionaryService(std::shared_ptr<platform::INotificationPresenter> presenter,
                           std::shared_ptr<DictionaryManager> dictionaryManager,
                           BackgroundRunner runner = {});
    virtual ~SmartDictionaryService();
    SmartDictionaryService(const SmartDictionaryService&) = delete;
    SmartDictionaryService& operator=(const SmartDictionaryService&) = delete;

    // A token produced by a forced layout conversion was finished.
    virtual void recordForcedConversion(const std::string& word);
    // The user took back a spell correction of the word.
    virtual void recordSpellCheckUndo(const std::string& word);
    // The user declined to add the word.
    virtual void ignoreWord(const std::string& word);

private:
    void loadState();
    void saveStateLocked() const;
    void addWordInBackground(std::string word, bool notify);

    std::shared_ptr<platform::INotificationPresenter> m_presenter;
    std::shared_ptr<DictionaryManager> m_dictionaryManager;
    BackgroundRunner m_runner;
    std::unordered_map<std::string, int> m_conversionCounts;
    std::unordered_map<std::string, int> m_spellUndoCounts;
    std::unordered_set<std::string> m_ignoredWords;
    mutable std::mutex m_mutex;
};

} // namespace tolvin
