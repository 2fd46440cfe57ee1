/*
 * Answers spelling and suggestion requests from several threads over pools of Hunspell handles,
 * one pool per language tag. A check goes from the cached verdicts to the Bloom filter and only
 * then to a worker, which runs one request at a time under a permit and a slot. Changes to a
 * dictionary take the whole pool, since a later request may land on any handle. Locks are taken
 * from the outside in: languagesLock, then workersLock, then the permit and slot, while cacheLock
 * is not held during a Hunspell call. A typing gate holds back background checks, and timings go
 * to stderr.
 */
#include "spell/SpellCheckEngine.h"

#include "spell/CodePoints.h"

#include <hunspell.hxx>
#include <mimalloc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <unordered_set>

namespace tolvin {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr std::int64_t typingWindowNs = 350'000'000;
// No thread signals that the typing window has run out, so a waiting background request wakes
// after each slice and tests the deadline itself.
constexpr auto gateSlice = std::chrono::milliseconds(50);
constexpr std::uint64_t statsBatch = 64;

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               SteadyClock::now().time_since_epoch())
        .count();
}

// The cast drops fractions, so 1.9 ms counts as 1 and a check under a millisecond adds 0 to the
// totals.
std::int64_t wholeMs(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// Text and newline go out in one fwrite, so that lines from different threads do not mix halfway.
void writeLine(const std::string& line)
{
    const std::string out = line + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

std::string threadNumber()
{
    return std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

const char* priorityName(int priority)
{
    return priority == SpellPriorityBackground ? "bg" : "ux";
}

struct OpStats
{
    std::uint64_t count = 0;
    std::uint64_t waitTotalMs = 0;
    std::uint64_t durationTotalMs = 0;
    std::uint64_t durationMaxMs = 0;
    std::uint64_t throws = 0;
};

// One table for the process, shared by every engine, because recordOp and logStats are static. The
// mutex guards the map and the counters in it.
struct OpStatsTable
{
    std::mutex mutex;
    std::unordered_map<std::string, OpStats> stats;
};

OpStatsTable& opStatsTable()
{
    static OpStatsTable table;
    return table;
}

// The usual Bloom filter size, m = -n ln p / (ln 2)^2. For n = 50000 and p = 0.001 this gives
// 718879.4, rounded up to 718880 bits.
std::uint64_t bloomBits(double n, double p)
{
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(
                                          -n * std::log(p) / (std::log(2.0) * std::log(2.0)))));
}

// Bytes are read as unsigned: a signed char would extend its sign for bytes from 0x80 up, which
// UTF-8 uses for Cyrillic, and change the hash.
std::uint64_t fnv1a64(std::string_view bytes)
{
    std::uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

// The second hash, used as the step between probes. Overflow wraps, as unsigned arithmetic does.
// For "a" it gives 5381 * 33 + 97 = 177670.
std::uint64_t djb2(std::string_view bytes)
{
    std::uint64_t h = 5381;
    for (unsigned char c : bytes)
        h = h * 33 + c;
    return h;
}

} // namespace

// ---- KnownWordFilter, SuggestionCache

KnownWordFilter::KnownWordFilter()
{
    constexpr double n = 50000;
    m_bitCount = bloomBits(n, 0.001);
    // The best probe count is m / n * ln 2: 718880 / 50000 * 0.6931 = 9.97, rounded to 10.
    m_probes =
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(
                                       static_cast<double>(m_bitCount) / n * std::log(2.0))));
    // Rounds up to whole 64-bit words, here 11233, so that the last, partly used word exists too.
    m_bits.assign(static_cast<std::size_t>((m_bitCount + 63) / 64), 0);
}

// Two hashes stand in for ten: probe i sets bit (h1 + i * h2) mod m_bitCount. Bits are shared
// between words and are not cleared again, so a word cannot be taken out. mayContain must compute
// the same positions.
void KnownWordFilter::add(std::string_view word)
{
    const std::uint64_t h1 = fnv1a64(word);
    const std::uint64_t h2 = djb2(word);
    for (std::uint64_t i = 0; i < m_probes; ++i) {
        const std::uint64_t bit = (h1 + i * h2) % m_bitCount;
        m_bits[bit / 64] |= std::uint64_t(1) << (bit % 64);
    }
}

bool KnownWordFilter::mayContain(std::string_view word) const
{
    const std::uint64_t h1 = fnv1a64(word);
    const std::uint64_t h2 = djb2(word);
    for (std::uint64_t i = 0; i < m_probes; ++i) {
        const std::uint64_t bit = (h1 + i * h2) % m_bitCount;
        // One clear bit proves that the word was not added. With all probes set it probably was,
        // but other words may have set the same bits.
        if (!(m_bits[bit / 64] & (std::uint64_t(1) << (bit % 64))))
            return false;
    }
    return true;
}

// A hit also makes the word the most recently used, so even a lookup changes the cache and needs
// exclusive access.
std::optional<std::vector<std::string>> SuggestionCache::get(const std::string& word)
{
    const auto it = m_positions.find(word);
    if (it == m_positions.end())
        return std::nullopt;
    // splice relinks the node without copying it, and list iterators stay valid, so the position
    // stored in the map needs no update.
    m_entries.splice(m_entries.begin(), m_entries, it->second);
    return it->second->second;
}

void SuggestionCache::put(const std::string& word, std::vector<std::string> suggestions)
{
    if (const auto it = m_positions.find(word); it != m_positions.end()) {
        it->second->second = std::move(suggestions);
        m_entries.splice(m_entries.begin(), m_entries, it->second);
        return;
    }
    // Evicts the word unused for longest. With room for two, after put a, put b, get a, the next
    // put c drops b. The empty test keeps back() off an empty list when the capacity is 0.
    if (m_entries.size() >= m_capacity && !m_entries.empty()) {
        // The map goes first, because the key it needs lives in the node that pop_back destroys.
        m_positions.erase(m_entries.back().first);
        m_entries.pop_back();
    }
    m_entries.emplace_front(word, std::move(suggestions));
    m_positions[word] = m_entries.begin();
}

// ---- LanguageEntry

SpellCheckEngine::LanguageEntry::LanguageEntry() = default;
// Defined here, where Hunspell is a complete type. The header only declares the class, and
// unique_ptr cannot delete an incomplete type.
SpellCheckEngine::LanguageEntry::~LanguageEntry() = default;

// Finds the lowest free handle. The caller must already hold a permit: permits match free slots,
// so the search then succeeds. The mutex is needed even for different slots, as vector<bool> packs
// its flags into shared words.
std::size_t SpellCheckEngine::LanguageEntry::acquireSlot()
{
    std::lock_guard<std::mutex> lock(slotMutex);
    for (std::size_t i = 0; i < busy.size(); ++i)
        if (!busy[i]) {
            busy[i] = true;
            return i;
        }
    return 0;
}

void SpellCheckEngine::LanguageEntry::releaseSlot(std::size_t slot)
{
    std::lock_guard<std::mutex> lock(slotMutex);
    if (slot < busy.size())
        busy[slot] = false;
}

// ---- engine

SpellCheckEngine::SpellCheckEngine()
{
    logSink = [](const char* reason) { SpellCheckEngine::logStats(reason); };
}

SpellCheckEngine::~SpellCheckEngine()
{
    logSink = nullptr;
    languages.clear();
}

// Checks are frequent, so they are only summed, under keys such as "isCorrectFast/ru_RU/bg",
// without the word or the worker. Any other operation writes its own line at once.
void SpellCheckEngine::recordOp(const std::string& op, const std::string& lang, int priority,
                                std::size_t worker, std::int64_t waitMs, std::int64_t durationMs,
                                bool threw, const std::string& word)
{
    if (op == "isCorrect" || op == "isCorrectFast") {
        const std::string key = op + "/" + lang + "/" + priorityName(priority);
        // Summed over all keys, so a batch is 64 checks of any kind and language. The inner block
        // ends before logStats is called, because logStats locks the same non-recursive mutex and
        // would deadlock.
        std::uint64_t total = 0;
        {
            OpStatsTable& table = opStatsTable();
            std::lock_guard<std::mutex> lock(table.mutex);
            OpStats& s = table.stats[key];
            ++s.count;
            // A negative time would become a huge number in the unsigned cast, so it is raised to
            // 0 first.
            s.waitTotalMs += static_cast<std::uint64_t>(std::max<std::int64_t>(0, waitMs));
            s.durationTotalMs += static_cast<std::uint64_t>(std::max<std::int64_t>(0, durationMs));
            s.durationMaxMs = std::max(
                s.durationMaxMs, static_cast<std::uint64_t>(std::max<std::int64_t>(0, durationMs)));
            if (threw)
                ++s.throws;
            for (const auto& [k, v] : table.stats)
                total += v.count;
        }
        if (total > 0 && total % statsBatch == 0)
            logStats("progress");
        return;
    }
    std::string line = "[SpellCheckEngine] op=" + op + " lang=" + lang + " word='" + word + "'" +
                       " worker=" + std::to_string(worker) + " wait_ms=" + std::to_string(waitMs) +
                       " duration_ms=" + std::to_string(durationMs);
    if (threw)
        line += " threw=1";
    writeLine(line);
}

// Writes and clears under one lock, so no check is counted twice or lost between the two steps. An
// empty table writes nothing. Averages are whole numbers: 7 ms over 2 checks shows as 3.
void SpellCheckEngine::logStats(const char* reason)
{
    OpStatsTable& table = opStatsTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (table.stats.empty())
        return;
    std::string text =
        std::string("[SpellCheckEngine] stats reason=") + (reason ? reason : "flush");
    bool any = false;
    for (const auto& [key, s] : table.stats) {
        if (s.count == 0)
            continue;
        any = true;
        text += " " + key + ":n=" + std::to_string(s.count) +
                ",wait_avg_ms=" + std::to_string(s.waitTotalMs / s.count) +
                ",dur_avg_ms=" + std::to_string(s.durationTotalMs / s.count) +
                ",dur_max_ms=" + std::to_string(s.durationMaxMs) +
                ",dur_total_ms=" + std::to_string(s.durationTotalMs);
        if (s.throws > 0)
            text += ",throws=" + std::to_string(s.throws);
    }
    table.stats.clear();
    if (any)
        writeLine(text);
}

// Runs call on one handle that no other request uses meanwhile. The caller holds languagesLock
// shared, which keeps entry alive. An exception from call is recorded and passed on after the
// handle is given back.
template <typename Result, typename Call>
Result SpellCheckEngine::runOnWorker(LanguageEntry& entry, const char* op, const std::string& lang,
                                     const std::string& word, int priority, Call&& call)
{
    // A background request passes the gate before it takes workersLock or a permit, so while it
    // waits there it blocks no interactive request from a handle. The time at the gate is not part
    // of wait_ms, which starts at t0.
    const bool background = priority == SpellPriorityBackground;
    if (background)
        waitForBackgroundTurn(entry.workerCount.load());
    const auto t0 = SteadyClock::now();
    // Held shared until the call ends, so that the pool cannot grow or be changed while a handle
    // is in use.
    std::shared_lock<std::shared_mutex> workersLock(entry.workersLock);
    entry.permits->acquire();
    const std::size_t slot = entry.acquireSlot();
    const auto t1 = SteadyClock::now();
    const std::int64_t waitMs = wholeMs(t0, t1);
    // The slot is freed before the permit. In the other order a thread could get the permit and
    // find no free slot, and acquireSlot would hand it slot 0, perhaps still in use.
    const auto giveBack = [&] {
        entry.releaseSlot(slot);
        entry.permits->release();
        if (background)
            finishBackground();
    };
    try {
        Result result = call(*entry.workers[slot]);
        recordOp(op, lang, priority, slot, waitMs, wholeMs(t1, SteadyClock::now()), false, word);
        giveBack();
        return result;
    } catch (...) {
        // The word is left empty in the record of a failed call.
        recordOp(op, lang, priority, slot, waitMs, wholeMs(t1, SteadyClock::now()), true, {});
        giveBack();
        throw;
    }
}

// Runs call once with the whole pool to itself; call loops over the handles where it needs to. The
// caller holds languagesLock, shared or exclusive.
template <typename Call>
auto SpellCheckEngine::runOnAllWorkers(LanguageEntry& entry, const char* op,
                                       const std::string& lang, const std::string& wordField,
                                       Call&& call)
{
    const auto t0 = SteadyClock::now();
    // The exclusive lock waits for each runOnWorker on this entry to end, and those give their
    // permits back before they leave. So the permits below are free and are taken without a
    // further wait.
    std::unique_lock<std::shared_mutex> workersLock(entry.workersLock);
    const std::size_t count = entry.workers.size();
    for (std::size_t i = 0; i < count; ++i)
        entry.permits->acquire();
    const auto t1 = SteadyClock::now();
    const std::string head = std::string("[SpellCheckEngine] op=") + op + " lang=" + lang +
                             " word='" + wordField + "'" + " workers=all thread=" + threadNumber() +
                             " wait_ms=" + std::to_string(wholeMs(t0, t1));
    const auto giveBack = [&] {
        for (std::size_t i = 0; i < count; ++i)
            entry.permits->release();
    };
    try {
        auto result = call();
        writeLine(head + " duration_ms=" + std::to_string(wholeMs(t1, SteadyClock::now())));
        giveBack();
        return result;
    } catch (...) {
        writeLine(head + " duration_ms=" + std::to_string(wholeMs(t1, SteadyClock::now())) +
                  " threw=1");
        giveBack();
        throw;
    }
}

// Builds the new entry completely before it is put into the map, so requests go on with the old
// one meanwhile. On failure it returns false and an entry already loaded for lang stays in use.
bool SpellCheckEngine::loadDictionary(const std::string& lang, const std::string& affPath,
                                      const std::string& dicPath)
{
    // Hunspell reads a missing file as an empty dictionary that knows no word.
    if (!isReadableFile(affPath) || !isReadableFile(dicPath))
        return false;
#ifdef _WIN32
    const std::string affArgument = hunspellPathArgument(affPath, true);
    const std::string dicArgument = hunspellPathArgument(dicPath, true);
#else
    const std::string affArgument = hunspellPathArgument(affPath, false);
    const std::string dicArgument = hunspellPathArgument(dicPath, false);
#endif
    const int initialWorkers = lang == "ru_RU" ? 2 : 1;
    auto entry = std::make_unique<LanguageEntry>();
    entry->affPath = affArgument;
    entry->dicPath = dicArgument;
    // The permits, the busy flags and the handles must start with the same count; runOnWorker
    // relies on this.
    entry->permits =
        std::make_unique<std::counting_semaphore<LanguageEntry::maxWorkers>>(initialWorkers);
    entry->busy.assign(static_cast<std::size_t>(initialWorkers), false);
    try {
        for (int i = 0; i < initialWorkers; ++i)
            entry->workers.push_back(
                std::make_unique<Hunspell>(affArgument.c_str(), dicArgument.c_str()));
    } catch (...) {
        return false;
    }
    entry->workerCount.store(initialWorkers);
    entry->wordIndex = std::make_shared<WordIndex>();
    readWordCounts(entry->wordCounts, wordCountsPathFor(dicPath));
    // Builds the word index in the background, so checks work before it is ready. The thread has
    // its own shared_ptr, which keeps the index alive if the entry is replaced or unloaded first.
    std::thread(runWordIndexLoader, entry->wordIndex, affPath, dicPath).detach();

    // Declared outside the block so that the old handles are destroyed after languagesLock is
    // released, not while other languages wait for it.
    std::unique_ptr<LanguageEntry> replaced;
    {
        std::unique_lock<std::shared_mutex> lock(languagesLock);
        auto& slot = languages[lang];
        replaced = std::move(slot);
        slot = std::move(entry);
        std::lock_guard<std::mutex> names(loadedNamesMutex);
        loadedNames.insert(lang);
    }
    // The replaced entry (and its caches) goes only after every request on it has ended: they
    // all held languagesLock shared, which the exclusive lock above waited for.
    return true;
}

void SpellCheckEngine::unloadDictionaries()
{
    {
        // Asked first, so that hasLanguage (the keyboard hook asks it) answers at once while
        // the handles are destroyed.
        std::lock_guard<std::mutex> names(loadedNamesMutex);
        loadedNames.clear();
    }
    {
        std::unique_lock<std::shared_mutex> lock(languagesLock);
        // With languagesLock held exclusively no request is left on an entry, so the empty call
        // does not wait; it leaves a log line for each language.
        for (auto& [lang, entry] : languages)
            runOnAllWorkers(*entry, "unloadDictionaries", lang, {}, [] { return 0; });
        languages.clear();
    }
    // Asks mimalloc to give back the memory it keeps after the handles are freed. It runs after
    // the lock is released, so requests need not wait for it.
    mi_collect(true);
}

// A language that is not loaded counts every word as correct, so nothing is marked as wrong
// without a dictionary.
bool SpellCheckEngine::checkWord(const std::string& word, const std::string& lang, const char* op,
                                 int priority)
{
    std::shared_lock<std::shared_mutex> lock(languagesLock);
    const auto it = languages.find(lang);
    if (it == languages.end())
        return true;
    LanguageEntry& entry = *it->second;
    {
        std::shared_lock<std::shared_mutex> cache(entry.cacheLock);
        // The exact verdicts come before the filter. A word found wrong, or removed by removeWord,
        // thus stays wrong even when its filter bits are all set.
        if (const auto v = entry.verdicts.find(word); v != entry.verdicts.end())
            return v->second;
        if (entry.knownWords.mayContain(word))
            return true;
    }
    // cacheLock is free during the Hunspell call, so cached words are still answered. Two threads
    // may therefore check the same new word at once, and both store a verdict.
    const bool result = runOnWorker<bool>(entry, op, lang, word, priority,
                                          [&](Hunspell& h) { return h.spell(word); });
    std::unique_lock<std::shared_mutex> cache(entry.cacheLock);
    entry.verdicts[word] = result;
    if (result)
        entry.knownWords.add(word);
    return result;
}

bool SpellCheckEngine::isCorrect(const std::string& word, const std::string& lang)
{
    return checkWord(word, lang, "isCorrect", SpellPriorityUx);
}

bool SpellCheckEngine::isCorrectFast(const std::string& word, const std::string& lang, int priority)
{
    return checkWord(word, lang, "isCorrectFast",
                     priority == SpellPriorityBackground ? SpellPriorityBackground
                                                         : SpellPriorityUx);
}

bool SpellCheckEngine::isCorrectDefault(const std::string& word, const std::string& lang)
{
    return isCorrectFast(word, lang, SpellPriorityUx);
}

// Asks Hunspell each time: unlike suggestFast it neither reads nor fills the cache and adds no
// candidates from the word index.
std::vector<std::string> SpellCheckEngine::suggest(const std::string& word, const std::string& lang)
{
    std::shared_lock<std::shared_mutex> lock(languagesLock);
    const auto it = languages.find(lang);
    if (it == languages.end())
        return {};
    return runOnWorker<std::vector<std::string>>(*it->second, "suggest", lang, word,
                                                 SpellPriorityUx,
                                                 [&](Hunspell& h) { return h.suggest(word); });
}

// Adds index candidates to Hunspell's own list and caches the result, even an empty one. Until the
// index is ready, the list holds only what Hunspell offers.
std::vector<std::string> SpellCheckEngine::suggestFast(const std::string& word,
                                                       const std::string& lang)
{
    std::shared_lock<std::shared_mutex> lock(languagesLock);
    const auto it = languages.find(lang);
    if (it == languages.end())
        return {};
    LanguageEntry& entry = *it->second;
    {
        // Exclusive although this is a lookup, because SuggestionCache::get reorders its list.
        std::unique_lock<std::shared_mutex> cache(entry.cacheLock);
        if (auto hit = entry.suggestionCache.get(word))
            return std::move(*hit);
    }
    // Candidates are gathered before a worker is taken, so the handle is held only for the
    // Hunspell calls.
    std::vector<std::string> repList;
    std::vector<std::string> editList;
    const WordIndex& index = *entry.wordIndex;
    if (index.ready.load(std::memory_order_acquire)) {
        repList = repCandidates(index, word);
        editList = editCandidates(index, word, 1);
    }
    std::vector<std::string> result = runOnWorker<std::vector<std::string>>(
        entry, "suggestFast", lang, word, SpellPriorityUx, [&](Hunspell& h) {
            // Hunspell's order is kept, then come replacements, then edits, without duplicates; an
            // added candidate must pass spell. If Hunspell gives a, b, the replacements are b, c
            // and the edits c, d, and spell rejects d, the result is a, b, c.
            std::vector<std::string> out;
            std::unordered_set<std::string> taken;
            for (std::string& s : h.suggest(word))
                if (taken.insert(s).second)
                    out.push_back(std::move(s));
            for (const auto* list : {&repList, &editList})
                for (const std::string& s : *list)
                    if (!taken.count(s) && h.spell(s)) {
                        taken.insert(s);
                        out.push_back(s);
                    }
            return out;
        });
    std::unique_lock<std::shared_mutex> cache(entry.cacheLock);
    entry.suggestionCache.put(word, result);
    return result;
}

SpellSuggestion SpellCheckEngine::bestSuggestion(const std::string& word, const std::string& lang,
                                                 int maxDistance)
{
    // Suggestions for the word in small letters; its capitals count in the choice.
    const std::vector<std::string> candidates =
        suggestFast(utf32ToUtf8(foldCase(utf8ToUtf32(word))), lang);
    if (candidates.empty())
        return {};
    // suggestFast takes and releases languagesLock itself, and a thread must not lock a
    // shared_mutex twice, so the lock comes only now. The language may have been unloaded in
    // between, hence the second lookup.
    std::shared_lock<std::shared_mutex> lock(languagesLock);
    const auto it = languages.find(lang);
    if (it == languages.end())
        return {};
    return rankSuggestions(it->second->wordCounts, word, candidates, maxDistance);
}

// The word goes to every handle, or the answer would depend on which worker a later check gets.
// The result is that of the last handle, where 0 means success.
bool SpellCheckEngine::addWord(const std::string& word, const std::string& lang)
{
    std::shared_lock<std::shared_mutex> lock(languagesLock);
    const auto it = languages.find(lang);
    if (it == languages.end())
        return false;
    LanguageEntry& entry = *it->second;
    const bool result = runOnAllWorkers(entry, "addWord", lang, word, [&] {
        WordIndex& index = *entry.wordIndex;
        if (index.ready.load(std::memory_order_acquire)) {
            index.formFilter->add(word);
            index.wordCount.fetch_add(1);
        }
        int last = -1;
        for (auto& worker : entry.workers)
            last = worker->add(word);
        return last == 0;
    });
    if (result) {
        std::unique_lock<std::shared_mutex> cache(entry.cacheLock);
        // checkWord reads verdicts first, so a false stored by an earlier check must be
        // overwritten here.
        entry.verdicts[word] = true;
        entry.knownWords.add(word);
    }
    return result;
}

bool SpellCheckEngine::removeWord(const std::string& word, const std::string& lang)
{
    std::shared_lock<std::shared_mutex> lock(languagesLock);
    const auto it = languages.find(lang);
    if (it == languages.end())
        return false;
    LanguageEntry& entry = *it->second;
    const bool result = runOnAllWorkers(entry, "removeWord", lang, word, [&] {
        int last = -1;
        for (auto& worker : entry.workers)
            last = worker->remove(word);
        return last == 0;
    });
    std::unique_lock<std::shared_mutex> cache(entry.cacheLock);
    // The filter cannot forget a word, so the false verdict has to cover it.
    entry.verdicts[word] = false;
    return result;
}

// Changes only the Hunspell handles, not the word index, the verdicts or the filter. The log line
// gives the number of words in place of the words.
void SpellCheckEngine::bulkAddToHunspellOnly(const std::vector<std::string>& words,
                                             const std::string& lang)
{
    std::shared_lock<std::shared_mutex> lock(languagesLock);
    const auto it = languages.find(lang);
    if (it == languages.end())
        return;
    LanguageEntry& entry = *it->second;
    runOnAllWorkers(entry, "bulkAddToHunspellOnly", lang, std::to_string(words.size()) + " words",
                    [&] {
                        for (auto& worker : entry.workers)
                            for (const std::string& word : words)
                                worker->add(word);
                        return 0;
                    });
}

// Only grows the pool: a request for 1 when 2 exist returns true and changes nothing. Counts above
// maxWorkers are cut, so 12 gives 8.
bool SpellCheckEngine::ensureWorkerPool(const std::string& lang, int count)
{
    if (count <= 0)
        return false;
    std::shared_lock<std::shared_mutex> lock(languagesLock);
    const auto it = languages.find(lang);
    if (it == languages.end())
        return false;
    LanguageEntry& entry = *it->second;
    const auto t0 = SteadyClock::now();
    // Waits for running calls to end, because push_back may move the array that runOnWorker
    // indexes, and keeps new ones out until the pool is complete.
    std::unique_lock<std::shared_mutex> workersLock(entry.workersLock);
    std::lock_guard<std::mutex> slots(entry.slotMutex);
    const std::size_t old = entry.workers.size();
    const std::size_t target = static_cast<std::size_t>(std::min(count, LanguageEntry::maxWorkers));
    const std::string head = "[SpellCheckEngine] op=ensureWorkerPool lang=" + lang +
                             " oldWorkers=" + std::to_string(old) + " newWorkers=";
    if (old >= target) {
        writeLine(head + std::to_string(old) + " reason=already_satisfied");
        return true;
    }
    try {
        // The permit comes last, so it never stands for a slot without a handle. If a constructor
        // throws, the handles added before it stay in use and the function returns false.
        while (entry.workers.size() < target) {
            entry.workers.push_back(
                std::make_unique<Hunspell>(entry.affPath.c_str(), entry.dicPath.c_str()));
            entry.busy.push_back(false);
            entry.workerCount.store(static_cast<int>(entry.workers.size()));
            entry.permits->release();
        }
    } catch (...) {
        writeLine(head + std::to_string(entry.workers.size()) + " reason=speech threw=1");
        return false;
    }
    writeLine(head + std::to_string(entry.workers.size()) +
              " reason=speech duration_ms=" + std::to_string(wholeMs(t0, SteadyClock::now())));
    return true;
}

bool SpellCheckEngine::hasLanguage(const std::string& lang)
{
    // Never waits on languagesLock, which loading and unloading hold across Hunspell.
    std::lock_guard<std::mutex> names(loadedNamesMutex);
    return loadedNames.count(lang) != 0;
}

// Ready means that the word index has been built as well. Checks and Hunspell's suggestions work
// earlier, once the language is loaded.
bool SpellCheckEngine::isLanguageReady(const std::string& lang)
{
    std::shared_lock<std::shared_mutex> lock(languagesLock);
    const auto it = languages.find(lang);
    return it != languages.end() && it->second->wordIndex &&
           it->second->wordIndex->ready.load(std::memory_order_acquire);
}

int SpellCheckEngine::workerCount(const std::string& lang)
{
    std::shared_lock<std::shared_mutex> lock(languagesLock);
    const auto it = languages.find(lang);
    return it == languages.end() ? 0 : it->second->workerCount.load();
}

// ---- typing gate

void SpellCheckEngine::markTyping()
{
    // Each notice moves the deadline on: notices at 0 and 200 ms keep the gate closed until 550
    // ms.
    typingGate.typingDeadline.store(nowNs() + typingWindowNs);
    bool expected = false;
    // Succeeds only for the notice that begins a typing period; later ones skip the mutex. The
    // peak restarts from the requests already in flight, which are not interrupted.
    if (typingGate.typingActive.compare_exchange_strong(expected, true)) {
        std::lock_guard<std::mutex> lock(typingGate.gateMutex);
        typingGate.peakWhileTyping.store(typingGate.backgroundInFlight.load());
        typingGate.gateChanged.notify_all();
    }
}

void SpellCheckEngine::notifyTyping()
{
    markTyping();
}

void SpellCheckEngine::setTypingActive(bool active)
{
    if (active) {
        markTyping();
        return;
    }
    typingGate.typingActive.store(false);
    typingGate.typingDeadline.store(0);
    std::lock_guard<std::mutex> lock(typingGate.gateMutex);
    typingGate.gateChanged.notify_all();
    if (logSink)
        logSink("typing_idle");
}

// Ends typing once the deadline has passed; 0 means that none is set. Clearing the flag makes the
// statistics go out once per period, however many callers test it.
void SpellCheckEngine::expireIfDueLocked()
{
    const std::int64_t deadline = typingGate.typingDeadline.load();
    if (typingGate.typingActive.load() && deadline != 0 && nowNs() >= deadline) {
        typingGate.typingActive.store(false);
        typingGate.typingDeadline.store(0);
        typingGate.gateChanged.notify_all();
        if (logSink)
            logSink("typing_idle");
    }
}

void SpellCheckEngine::expireIfDue()
{
    std::lock_guard<std::mutex> lock(typingGate.gateMutex);
    expireIfDueLocked();
}

// Not a plain read: it may end the typing period itself, wake waiting requests and write the
// statistics.
bool SpellCheckEngine::isTypingActive()
{
    expireIfDue();
    return typingGate.typingActive.load();
}

// Returns with the request counted in backgroundInFlight, so each return needs one
// finishBackground. With 4 workers the limit is 4 when idle and 1 while typing: if 3 run when
// typing starts, a new one waits until all 3 are done. At least one is let through even for a
// count of 0.
void SpellCheckEngine::waitForBackgroundTurn(int workerCount)
{
    std::unique_lock<std::mutex> lock(typingGate.gateMutex);
    for (;;) {
        expireIfDueLocked();
        const int limit = typingGate.typingActive.load() ? 1 : std::max(1, workerCount);
        if (typingGate.backgroundInFlight.load() < limit) {
            const std::int32_t inFlight = typingGate.backgroundInFlight.fetch_add(1) + 1;
            if (typingGate.typingActive.load() && inFlight > typingGate.peakWhileTyping.load())
                typingGate.peakWhileTyping.store(inFlight);
            return;
        }
        typingGate.gateChanged.wait_for(lock, gateSlice);
    }
}

void SpellCheckEngine::finishBackground()
{
    typingGate.backgroundInFlight.fetch_sub(1);
    // A waiter holds this mutex from its test until it sleeps, so the notification cannot fall
    // between the two and be missed.
    std::lock_guard<std::mutex> lock(typingGate.gateMutex);
    typingGate.gateChanged.notify_all();
}

void SpellCheckEngine::flushStats()
{
    logStats("batch_done");
}

} // namespace tolvin
