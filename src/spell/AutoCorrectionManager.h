#pragma once

#include "dictionary/CorrectionResult.h"

#include <QThreadPool>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {
class INotificationPresenter;
}

namespace tolvin {

struct CachedSettings;
class DictionaryManager;
class SpellCheckEngine;

// A mutex-guarded least-recently-used map from a UTF-8 key to a value.
template <typename V> class ResultCache
{
public:
    explicit ResultCache(std::size_t capacity) : m_capacity(capacity) {}
    std::optional<V> lookup(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_positions.find(key);
        if (it == m_positions.end())
            return std::nullopt;
        m_entries.splice(m_entries.begin(), m_entries, it->second);
        return it->second->second;
    }
    void insert(const std::string& key, V value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (const auto it = m_positions.find(key); it != m_positions.end()) {
            it->second->second = std::move(value);
            m_entries.splice(m_entries.begin(), m_entries, it->second);
            return;
        }
        m_entries.emplace_front(key, std::move(value));
        m_positions[key] = m_entries.begin();
        if (m_entries.size() > m_capacity) {
            m_positions.erase(m_entries.back().first);
            m_entries.pop_back();
        }
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
        m_positions.clear();
    }
    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries.size();
    }

private:
    using Entry = std::pair<std::string, V>;
    std::size_t m_capacity;
    std::list<Entry> m_entries;
    std::unordered_map<std::string, typename std::list<Entry>::iterator> m_positions;
    mutable std::mutex m_mutex;
};

// The one way from the typing assistants and dictation to spell checking. Owns the engine,
// loads "ru_RU" and "en_US" (and "en_GB" when shipped, whose British spellings an English word
// may take) from the program folder's "dictionaries" on its own thread, follows
// the spell-checking switch, puts the user dictionary in front of Hunspell and keeps bounded
// caches so that the input thread never waits for the engine: shouldCheckWord, isKnownWordFast
// and cachedCorrection never call it. Held by shared_ptr.
class AutoCorrectionManager
{
public:
    AutoCorrectionManager(DictionaryManager& dictionaryManager,
                          std::shared_ptr<CachedSettings> settings);
    ~AutoCorrectionManager();
    AutoCorrectionManager(const AutoCorrectionManager&) = delete;
    AutoCorrectionManager& operator=(const AutoCorrectionManager&) = delete;

    // The folder the dictionaries are loaded from; the program folder's "dictionaries" by
    // default (set before the first load).
    void setDictionaryFolder(std::string folder);

    // Where a dictionary that cannot be opened is reported (wiring; may stay unset).
    void setNotificationPresenter(std::shared_ptr<platform::INotificationPresenter> presenter);

    void applySpellCheckSetting();
    void loadDictionaries();
    bool hasDictionaries() const;
    // Whether a load job is queued or running.
    bool isLoading() const { return m_loading.load(); }

    bool shouldCheckWord(const std::string& word) const;
    bool isKnownWordFast(const std::string& word);
    std::optional<CorrectionResult> cachedCorrection(const std::string& word);
    bool isCorrect(const std::string& word, const std::string& language);
    std::optional<CorrectionResult> findCorrection(const std::string& word,
                                                   const std::string& language);
    void rebuildCaches();
    SpellCheckEngine* engine() const { return m_spellEngine.get(); }

    // Letters (Latin, Cyrillic) with single hyphens between letters.
    static bool isCheckableWord(const std::string& word);

private:
    std::optional<bool> knownWithoutEngine(const std::string& word, const std::string& key);
    // The correction cache's key: the word in small letters, marked when it begins with a
    // capital.
    static std::string correctionKey(const std::string& word);
    // Clears the correction cache when the sensitivity setting changed since the last look.
    void followSensitivity();
    // The candidate in the typed word's capitals; none when that is the word itself.
    static std::optional<CorrectionResult> correctionOf(const std::string& word,
                                                        const std::string& candidate,
                                                        float confidence);
    void reportLoadFailure(const std::string& folder, const std::vector<std::string>& languages);

    DictionaryManager& m_dictionaryManager;
    std::shared_ptr<CachedSettings> m_settings;
    std::unique_ptr<SpellCheckEngine> m_spellEngine;
    ResultCache<CorrectionResult> m_correctionCache{1000};
    ResultCache<bool> m_knownWordCache{5000};
    std::atomic<int> m_lastSensitivity{-1};
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    std::atomic<bool> m_loading{false};
    std::string m_folder;
    std::mutex m_presenterMutex;
    std::shared_ptr<platform::INotificationPresenter> m_presenter;
    QThreadPool m_loadPool;
};

} // namespace tolvin
