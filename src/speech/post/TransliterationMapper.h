#pragma once

#include "speech/post/SpellChecker.h"
#include "speech/post/TransliterationVariants.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tolvin::speech {

// One published version of the term dictionary; never written after publication.
struct DictionarySnapshot
{
    // Cyrillic key -> canonical term; looked up with folded words without a copy.
    TermLookup lookup;
    std::unordered_map<std::string, std::unordered_set<std::string>> keysByWord;
    std::unordered_set<std::string> words; // registered words, ASCII-lower-cased
    std::uint64_t version = 0;
};

// Replaces Cyrillic spellings of technical terms in dictated text by the Latin term
// ("гитхаб" -> "GitHub"). Readers look words up in the published snapshot without waiting;
// one worker thread rebuilds the snapshot when the registered word list changes, in chunks of
// four words that give way to the spell checker, and can keep it in a cache file. Diagnostic
// lines "[TransliterationMapper] dict event=..." go to std::clog.
class TransliterationMapper
{
public:
    TransliterationMapper();
    // Finishes a running and a pending job, then joins the worker.
    ~TransliterationMapper();
    TransliterationMapper(const TransliterationMapper&) = delete;
    TransliterationMapper& operator=(const TransliterationMapper&) = delete;

    // The text with known spoken forms replaced, or nothing when nothing was replaced.
    std::optional<std::string> apply(std::string_view text) const;
    // Stores the checker and resets the published snapshot to the built-in terms.
    void setSpellChecker(std::shared_ptr<ISpellChecker> spellChecker);
    // Asks the worker to make the snapshot hold exactly these words; returns at once.
    void scheduleUpdate(const std::vector<std::string>& words);
    // Empty: no cache file.
    void setCachePath(std::string path);
    void publishSnapshot(std::shared_ptr<DictionarySnapshot> snapshot);
    std::shared_ptr<const DictionarySnapshot> currentSnapshot() const;

    // The cache file (rulesVersion 1); both report failures only through their log lines.
    static std::shared_ptr<DictionarySnapshot> loadCache(const std::string& path);
    static bool saveCache(const std::string& path, const DictionarySnapshot& snapshot);
    static void restoreWord(DictionarySnapshot& snapshot, const std::string& word,
                            const std::unordered_set<std::string>& keys);

    struct WordListDiff
    {
        std::vector<std::string> added;   // scheduled case, sorted by lower-cased form
        std::vector<std::string> removed; // lower-cased, sorted
    };
    static WordListDiff diffWordLists(const std::vector<std::string>& words,
                                      const DictionarySnapshot* base);
    // Removes the word and those of its keys that still map to its own term.
    static void unregisterWord(DictionarySnapshot& snapshot, const std::string& loweredWord);

    static void logEvent(std::string_view event, std::optional<std::uint64_t> generation,
                         std::string_view text);

private:
    void workerLoop();
    std::shared_ptr<DictionarySnapshot>
    buildSnapshot(const std::vector<std::string>& words,
                  const std::shared_ptr<const DictionarySnapshot>& base,
                  const std::shared_ptr<ISpellChecker>& spellChecker, std::uint64_t generation);
    static void registerWord(DictionarySnapshot& snapshot, const std::string& word,
                             const std::shared_ptr<ISpellChecker>& spellChecker,
                             std::uint64_t generation, std::size_t index);

    mutable std::mutex m_snapshotMutex;
    std::shared_ptr<DictionarySnapshot> m_snapshot;
    // The first letters of m_snapshot's keys, published with it.
    std::shared_ptr<const StemStarts> m_stemStarts;

    std::mutex m_stateMutex;
    std::shared_ptr<ISpellChecker> m_spellChecker;
    std::string m_cachePath;

    std::mutex m_jobMutex;
    std::condition_variable m_jobCondition;
    std::vector<std::string> m_pendingWords;
    bool m_hasPendingJob = false;
    bool m_stopRequested = false;
    // The lower-cased words of the job being built (guarded by m_jobMutex), so that a request
    // equal to the published words is not dropped while another list is being built.
    std::optional<std::unordered_set<std::string>> m_runningWords;

    std::atomic<std::uint64_t> m_generation{0};
    std::atomic<int> m_activeJobs{0};
    std::thread m_worker;
};

} // namespace tolvin::speech
