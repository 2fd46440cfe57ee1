#pragma once

#include "spell/SuggestionRanking.h"
#include "spell/WordIndex.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

class Hunspell;

namespace tolvin {

// 0 interactive ("ux"), 1 background ("bg"); any other value counts as interactive.
enum SpellPriority : int { SpellPriorityUx = 0, SpellPriorityBackground = 1 };

// The spell checker over Hunspell dictionaries, one entry per language tag ("ru_RU", "en_US").
// Words are checked byte for byte: callers trim and fold case.
class ISpellCheckEngine
{
public:
    virtual ~ISpellCheckEngine() = default;
    virtual bool loadDictionary(const std::string& lang, const std::string& affPath,
                                const std::string& dicPath) = 0;
    virtual void unloadDictionaries() = 0;
    virtual bool isCorrect(const std::string& word, const std::string& lang) = 0;
    virtual std::vector<std::string> suggest(const std::string& word, const std::string& lang) = 0;
    virtual bool isCorrectFast(const std::string& word, const std::string& lang, int priority) = 0;
    virtual bool isCorrectDefault(const std::string& word, const std::string& lang) = 0;
    virtual void notifyTyping() = 0;
    virtual void flushStats() = 0;
    virtual void setTypingActive(bool active) = 0;
    virtual bool isTypingActive() = 0;
    virtual std::vector<std::string> suggestFast(const std::string& word,
                                                 const std::string& lang) = 0;
    virtual bool addWord(const std::string& word, const std::string& lang) = 0;
    virtual bool removeWord(const std::string& word, const std::string& lang) = 0;
    virtual void bulkAddToHunspellOnly(const std::vector<std::string>& words,
                                       const std::string& lang) = 0;
    virtual bool ensureWorkerPool(const std::string& lang, int count) = 0;
    virtual bool hasLanguage(const std::string& lang) = 0;
    virtual bool isLanguageReady(const std::string& lang) = 0;
    virtual SpellSuggestion bestSuggestion(const std::string& word, const std::string& lang,
                                           int maxDistance) = 0;
};

// A Bloom filter of words known to be correct: 50000 words at 0.1 % false positives.
class KnownWordFilter
{
public:
    KnownWordFilter();
    void add(std::string_view word);
    bool mayContain(std::string_view word) const;

private:
    std::uint64_t m_probes = 1;
    std::uint64_t m_bitCount = 1;
    std::vector<std::uint64_t> m_bits;
};

// Least-recently-used word -> suggestion list.
class SuggestionCache
{
public:
    explicit SuggestionCache(std::size_t capacity) : m_capacity(capacity) {}
    std::optional<std::vector<std::string>> get(const std::string& word);
    void put(const std::string& word, std::vector<std::string> suggestions);

private:
    using Entry = std::pair<std::string, std::vector<std::string>>;
    std::size_t m_capacity;
    std::list<Entry> m_entries;
    std::unordered_map<std::string, std::list<Entry>::iterator> m_positions;
};

// While the user types (the last notice under 350 ms ago) one background request runs in the
// whole engine; afterwards as many as the language has workers. Interactive requests pass.
struct TypingGate
{
    std::atomic<bool> typingActive{false};
    std::atomic<std::int64_t> typingDeadline{0};
    std::atomic<std::int32_t> backgroundInFlight{0};
    // The most background requests in flight at once since typing last began.
    std::atomic<std::int32_t> peakWhileTyping{0};
    std::mutex gateMutex;
    std::condition_variable gateChanged;
};

class SpellCheckEngine final : public ISpellCheckEngine
{
public:
    struct LanguageEntry
    {
        static constexpr int maxWorkers = 8;

        std::vector<std::unique_ptr<Hunspell>> workers;
        std::unique_ptr<std::counting_semaphore<maxWorkers>> permits;
        std::vector<bool> busy;
        std::mutex slotMutex;
        std::shared_mutex workersLock;
        std::string affPath;
        std::string dicPath;
        std::shared_ptr<WordIndex> wordIndex;
        KnownWordFilter knownWords;
        std::unordered_map<std::string, bool> verdicts;
        SuggestionCache suggestionCache{500};
        WordCounts wordCounts;
        std::shared_mutex cacheLock;
        // The size of `workers`, for readers that do not hold workersLock.
        std::atomic<int> workerCount{0};

        LanguageEntry();
        ~LanguageEntry();
        std::size_t acquireSlot();
        void releaseSlot(std::size_t slot);
    };

    SpellCheckEngine();
    ~SpellCheckEngine() override;
    SpellCheckEngine(const SpellCheckEngine&) = delete;
    SpellCheckEngine& operator=(const SpellCheckEngine&) = delete;

    bool loadDictionary(const std::string& lang, const std::string& affPath,
                        const std::string& dicPath) override;
    void unloadDictionaries() override;
    bool isCorrect(const std::string& word, const std::string& lang) override;
    std::vector<std::string> suggest(const std::string& word, const std::string& lang) override;
    bool isCorrectFast(const std::string& word, const std::string& lang, int priority) override;
    bool isCorrectDefault(const std::string& word, const std::string& lang) override;
    void notifyTyping() override;
    void flushStats() override;
    void setTypingActive(bool active) override;
    bool isTypingActive() override;
    std::vector<std::string> suggestFast(const std::string& word, const std::string& lang) override;
    bool addWord(const std::string& word, const std::string& lang) override;
    bool removeWord(const std::string& word, const std::string& lang) override;
    void bulkAddToHunspellOnly(const std::vector<std::string>& words,
                               const std::string& lang) override;
    bool ensureWorkerPool(const std::string& lang, int count) override;
    bool hasLanguage(const std::string& lang) override;
    bool isLanguageReady(const std::string& lang) override;
    SpellSuggestion bestSuggestion(const std::string& word, const std::string& lang,
                                   int maxDistance) override;

    // The most background requests that ran at once while the user typed, since typing last
    // began (diagnostics).
    int peakBackgroundWhileTyping() const { return typingGate.peakWhileTyping.load(); }

    // Number of Hunspell handles of a language (0 when it is not loaded).
    int workerCount(const std::string& lang);

    // Writes the process-wide check statistics as one line and empties them.
    static void logStats(const char* reason = "flush");
    static void recordOp(const std::string& op, const std::string& lang, int priority,
                         std::size_t worker, std::int64_t waitMs, std::int64_t durationMs,
                         bool threw, const std::string& word);

private:
    template <typename Result, typename Call>
    Result runOnWorker(LanguageEntry& entry, const char* op, const std::string& lang,
                       const std::string& word, int priority, Call&& call);
    template <typename Call>
    auto runOnAllWorkers(LanguageEntry& entry, const char* op, const std::string& lang,
                         const std::string& wordField, Call&& call);
    bool checkWord(const std::string& word, const std::string& lang, const char* op, int priority);

    void markTyping();
    // With gateMutex held.
    void expireIfDueLocked();
    void expireIfDue();
    void waitForBackgroundTurn(int workerCount);
    void finishBackground();

    std::unordered_map<std::string, std::unique_ptr<LanguageEntry>> languages;
    std::shared_mutex languagesLock;
    // The names of `languages`, for hasLanguage; this mutex is held only around the set.
    std::mutex loadedNamesMutex;
    std::set<std::string> loadedNames;
    TypingGate typingGate;
    std::function<void(const char*)> logSink;
};

} // namespace tolvin
