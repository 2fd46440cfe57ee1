/*
 * Swaps Cyrillic tokens for Latin terms by way of a lookup table, and rebuilds that table in the
 * background. A requested word list waits under the job mutex until the worker takes it, compares
 * it with a base snapshot, builds a changed copy and publishes it; the cache file serves as the
 * base when no words are registered yet. Because a build works on a copy, a reader keeps the
 * version it picked up for as long as it needs it. Where the state and snapshot mutexes are held
 * together, the state mutex is taken first.
 */
#include "speech/post/TransliterationMapper.h"

#include "speech/post/TransliterationVariants.h"
#include "speech/text/FoldedWord.h"
#include "speech/text/SentenceFinishing.h"
#include "speech/text/WordTokens.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <set>
#include <sstream>

namespace tolvin::speech {

namespace {

constexpr std::size_t kChunkSize = 4;
// The checker is asked again after each sleep, so a build resumes about 50 ms after the pause ends
// at the latest, apart from scheduling delays.
constexpr auto kPausePoll = std::chrono::milliseconds(50);

// Only the lookup is filled. The word set stays empty and the version 0, and workerLoop takes the
// empty word set as its cue to try the cache file.
std::shared_ptr<DictionarySnapshot> builtinSnapshot()
{
    auto snapshot = std::make_shared<DictionarySnapshot>();
    seedBuiltinTerms(snapshot->lookup);
    return snapshot;
}

// Spellings that differ only in case fall together: "GitHub" and "github" make one entry. Word
// lists are compared in this form, so order and repeats do not matter either.
std::unordered_set<std::string> loweredSet(const std::vector<std::string>& words)
{
    std::unordered_set<std::string> set;
    for (const auto& word : words)
        set.insert(toLowerAscii(word));
    return set;
}

std::string chunkText(std::size_t chunk, std::size_t chunks, std::size_t first)
{
    return "chunk=" + std::to_string(chunk) + "/" + std::to_string(chunks) +
           " word_idx=" + std::to_string(first);
}

} // namespace

// The stem table is built from m_snapshot, which must therefore stay declared before m_stemStarts.
// The worker starts in the body, once the members it uses exist.
TransliterationMapper::TransliterationMapper()
    : m_snapshot(builtinSnapshot()),
      m_stemStarts(std::make_shared<const StemStarts>(m_snapshot->lookup))
{
    m_worker = std::thread([this] { workerLoop(); });
}

TransliterationMapper::~TransliterationMapper()
{
    {
        // The flag changes under the mutex that the worker's wait uses; otherwise the wake-up
        // could fall between the worker's test and its sleep and be lost.
        std::lock_guard<std::mutex> lock(m_jobMutex);
        m_stopRequested = true;
    }
    m_jobCondition.notify_one();
    if (m_worker.joinable())
        m_worker.join();
}

void TransliterationMapper::logEvent(std::string_view event,
                                     std::optional<std::uint64_t> generation, std::string_view text)
{
    // The line is put together first and written with one insertion, which makes it less likely
    // that output from the worker and from callers mixes within a line.
    std::ostringstream line;
    line << "[TransliterationMapper] dict event=" << event;
    if (generation)
        line << " gen=" << *generation;
    if (!text.empty())
        line << ' ' << text;
    line << '\n';
    std::clog << line.str() << std::flush;
}

std::optional<std::string> TransliterationMapper::apply(std::string_view text) const
{
    if (text.empty())
        return std::nullopt;
    std::shared_ptr<const DictionarySnapshot> snapshot;
    std::shared_ptr<const StemStarts> stemStarts;
    {
        // Both pointers are taken under one lock, so they come from the same publication. The rest
        // of the call runs unlocked, and these copies keep the tables alive if a new snapshot is
        // published meanwhile.
        std::lock_guard<std::mutex> lock(m_snapshotMutex);
        snapshot = m_snapshot;
        stemStarts = m_stemStarts;
    }
    const auto tokens = tokenizeWords(text);
    std::vector<TokenReplacement> replacements;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != WordTokenKind::Cyrillic)
            continue;
        const FoldedWord folded(tokens[i].text);
        const auto it = snapshot->lookup.find(folded.view());
        // An exact key wins over an inflected form. The stem test screens out words before the
        // inflected lookup is tried.
        if (it != snapshot->lookup.end())
            replacements.push_back({i, it->second});
        else if (stemStarts->mayStart(folded.view())) {
            // "на гитхабе" → "на GitHub"
            if (const std::string* term = lookupInflectedTerm(snapshot->lookup, folded.view()))
                replacements.push_back({i, *term});
        }
    }
    if (replacements.empty())
        return std::nullopt;
    return applyTokenReplacements(text, tokens, replacements);
}

// The publish happens inside the state lock, so a worker that reads the new checker also finds the
// reset snapshot. The reset empties the word set, and a later request for a non-empty list is
// therefore not dropped as unchanged.
void TransliterationMapper::setSpellChecker(std::shared_ptr<ISpellChecker> spellChecker)
{
    std::lock_guard<std::mutex> state(m_stateMutex);
    m_spellChecker = std::move(spellChecker);
    publishSnapshot(builtinSnapshot());
}

// Nothing is read or written here. The worker copies the path when a job starts, so a job past
// that point keeps the earlier one.
void TransliterationMapper::setCachePath(std::string path)
{
    std::lock_guard<std::mutex> state(m_stateMutex);
    m_cachePath = std::move(path);
}

// The snapshot must not be null. The stem table is built before the lock is taken, so readers wait
// only for the two pointer swaps, and they never see a lookup paired with the stem table of
// another version.
void TransliterationMapper::publishSnapshot(std::shared_ptr<DictionarySnapshot> snapshot)
{
    auto stemStarts = std::make_shared<const StemStarts>(snapshot->lookup);
    std::lock_guard<std::mutex> lock(m_snapshotMutex);
    m_snapshot = std::move(snapshot);
    m_stemStarts = std::move(stemStarts);
}

std::shared_ptr<const DictionarySnapshot> TransliterationMapper::currentSnapshot() const
{
    std::lock_guard<std::mutex> lock(m_snapshotMutex);
    return m_snapshot;
}

void TransliterationMapper::scheduleUpdate(const std::vector<std::string>& words)
{
    const auto snapshot = currentSnapshot();
    const auto requested = loweredSet(words);
    {
        std::unique_lock<std::mutex> lock(m_jobMutex);
        // A request is dropped only if the published, the pending and the running list, as far as
        // they exist, all equal it. With {docker} published and {docker, git} pending, a request
        // for {docker} must still be queued, or the pending list would win.
        bool unchanged = snapshot->words == requested;
        if (unchanged && m_hasPendingJob)
            unchanged = loweredSet(m_pendingWords) == requested;
        // A job of another list that is being built would publish over this request.
        if (unchanged && m_runningWords)
            unchanged = *m_runningWords == requested;
        if (unchanged) {
            lock.unlock();
            logEvent("scheduled", m_generation.load(),
                     "result=unchanged words=" + std::to_string(words.size()));
            return;
        }
        std::string text = "words=" + std::to_string(words.size());
        if (m_activeJobs.load() > 0)
            text += " queue=coalesced";
        // A forecast, since the counter moves only when the worker starts a job. Two requests made
        // before that can log the same number.
        logEvent("scheduled", m_generation.load() + 1, text);
        // Replaces a list that is still waiting, so after a burst of requests only the latest one
        // is built.
        m_pendingWords = words;
        m_hasPendingJob = true;
    }
    m_jobCondition.notify_one();
}

// The outer loop sleeps until there is work; the inner loop goes on building while new lists have
// arrived. The job mutex is held except while waiting and building, so a request cannot slip in
// unseen between the last check and the next wait.
void TransliterationMapper::workerLoop()
{
    std::unique_lock<std::mutex> lock(m_jobMutex);
    for (;;) {
        m_jobCondition.wait(lock, [this] { return m_stopRequested || m_hasPendingJob; });
        // Waking without a pending job can only mean a stop. A pending job is built first even
        // when a stop is requested.
        if (!m_hasPendingJob)
            return;
        std::vector<std::string> job = std::move(m_pendingWords);
        m_pendingWords.clear();
        m_hasPendingJob = false;
        for (;;) {
            // Recorded before the mutex is released and cleared only after the result is
            // published, so that scheduleUpdate can compare against the list being built at any
            // time in between.
            m_runningWords = loweredSet(job);
            lock.unlock();
            ++m_activeJobs;
            const std::uint64_t generation = ++m_generation;
            logEvent("job_start", generation, "words=" + std::to_string(job.size()));

            std::shared_ptr<ISpellChecker> spellChecker;
            std::string cachePath;
            {
                std::lock_guard<std::mutex> state(m_stateMutex);
                spellChecker = m_spellChecker;
                cachePath = m_cachePath;
            }
            std::shared_ptr<const DictionarySnapshot> base = currentSnapshot();
            // Once words are registered the snapshot in memory is the better base, and the file is
            // not read. A null result from loadCache leaves the base as it was.
            if (base->words.empty()) {
                if (auto cached = loadCache(cachePath))
                    base = std::move(cached);
            }
            auto built = buildSnapshot(job, base, spellChecker, generation);
            const std::uint64_t version = built->version;
            const std::size_t lookupKeys = built->lookup.size();
            // Published before the save, so that readers get the new terms without waiting for the
            // disk.
            publishSnapshot(built);
            if (!cachePath.empty())
                saveCache(cachePath, *built);
            logEvent("job_end", generation,
                     "result=applied version=" + std::to_string(version) +
                         " lookup_keys=" + std::to_string(lookupKeys));
            --m_activeJobs;

            lock.lock();
            m_runningWords.reset();
            if (!m_hasPendingJob)
                break;
            job = std::move(m_pendingWords);
            m_pendingWords.clear();
            m_hasPendingJob = false;
            logEvent("queue_coalesce", generation, "words=" + std::to_string(job.size()));
        }
    }
}

// With docker and git in the base and "Git", "React", "react" requested, docker is removed,
// "React" is added in its first spelling, and git is in neither list. A null base makes each
// distinct word an addition.
TransliterationMapper::WordListDiff
TransliterationMapper::diffWordLists(const std::vector<std::string>& words,
                                     const DictionarySnapshot* base)
{
    WordListDiff diff;
    const auto newSet = loweredSet(words);
    if (base != nullptr) {
        for (const auto& old : base->words) {
            if (newSet.count(old) == 0)
                diff.removed.push_back(old);
        }
    }
    std::sort(diff.removed.begin(), diff.removed.end());
    std::unordered_set<std::string> taken;
    std::vector<std::pair<std::string, std::string>> added; // lowered, scheduled
    for (const auto& word : words) {
        std::string lowered = toLowerAscii(word);
        if (base != nullptr && base->words.count(lowered) != 0)
            continue;
        if (!taken.insert(lowered).second)
            continue;
        added.emplace_back(std::move(lowered), word);
    }
    // Sorting makes the build order independent of the request order. That matters where two added
    // words share a key, because the later one takes it.
    std::sort(added.begin(), added.end());
    for (auto& entry : added)
        diff.added.push_back(std::move(entry.second));
    return diff;
}

std::shared_ptr<DictionarySnapshot> TransliterationMapper::buildSnapshot(
    const std::vector<std::string>& words, const std::shared_ptr<const DictionarySnapshot>& base,
    const std::shared_ptr<ISpellChecker>& spellChecker, std::uint64_t generation)
{
    const auto started = std::chrono::steady_clock::now();
    const WordListDiff diff = diffWordLists(words, base.get());
    const std::size_t unchanged = base ? base->words.size() - diff.removed.size() : 0;
    // Rounds up: 9 added words give (9 + 3) / 4 = 3 chunks, and none give 0.
    const std::size_t chunks = (diff.added.size() + kChunkSize - 1) / kChunkSize;
    logEvent("build_start", generation,
             "mode=delta words=" + std::to_string(words.size()) +
                 " add=" + std::to_string(diff.added.size()) +
                 " remove=" + std::to_string(diff.removed.size()) +
                 " unchanged=" + std::to_string(unchanged) + " chunks=" + std::to_string(chunks) +
                 " old_version=" + std::to_string(base ? base->version : 0));

    // The base may be in use by readers, so the changes go into a full copy.
    auto snapshot = base ? std::make_shared<DictionarySnapshot>(*base) : builtinSnapshot();
    for (const auto& word : diff.removed) {
        logEvent("word_remove", generation, "word='" + word + "'");
        unregisterWord(*snapshot, word);
    }
    for (std::size_t first = 0, chunk = 1; first < diff.added.size();
         first += kChunkSize, ++chunk) {
        // The index of the chunk's last word, inclusive. With 9 words and first = 8 it is min(12,
        // 9) - 1 = 8; the loop condition keeps the minimum above 0, so the subtraction cannot
        // wrap.
        const std::size_t last = std::min(first + kChunkSize, diff.added.size()) - 1;
        if (spellChecker) {
            bool paused = false;
            while (spellChecker->shouldPauseBackgroundWork()) {
                if (!paused)
                    logEvent("paused", generation, chunkText(chunk, chunks, first));
                paused = true;
                std::this_thread::sleep_for(kPausePoll);
            }
            if (paused)
                logEvent("resumed", generation, chunkText(chunk, chunks, first));
        }
        logEvent("chunk_start", generation,
                 "chunk=" + std::to_string(chunk) + "/" + std::to_string(chunks) +
                     " range=" + std::to_string(first) + "-" + std::to_string(last));
        for (std::size_t index = first; index <= last; ++index) {
            logEvent("word_start", generation,
                     "idx=" + std::to_string(index) + " word='" + diff.added[index] + "'");
            registerWord(*snapshot, diff.added[index], spellChecker, generation, index);
        }
    }
    // Sent once for each build with a checker, even when no word was added.
    if (spellChecker)
        spellChecker->backgroundWorkDone();
    // Counts on from the base, so a cached version 7 becomes 8 and the built-in version 0 becomes
    // 1.
    snapshot->version = base ? base->version + 1 : 1;
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    logEvent("build_done", generation,
             "version=" + std::to_string(snapshot->version) +
                 " lookup_keys=" + std::to_string(snapshot->lookup.size()) +
                 " duration_ms=" + std::to_string(elapsed / 1000000));
    return snapshot;
}

// Takes over keys that another word holds in the lookup, while that word still lists them in
// keysByWord; unregisterWord relies on the lookup to tell who owns a key. A word that ends up with
// no keys is registered all the same and is not built again in the next update.
void TransliterationMapper::registerWord(DictionarySnapshot& snapshot, const std::string& word,
                                         const std::shared_ptr<ISpellChecker>& spellChecker,
                                         std::uint64_t generation, std::size_t index)
{
    const std::string lowered = toLowerAscii(word);
    const std::string term = word.empty() ? lowered : word;
    const TransliterationKeys keys = transliterationKeys(word, spellChecker);
    auto& registered = snapshot.keysByWord[lowered];
    registered.clear();
    for (const auto& key : keys.keys) {
        snapshot.lookup[key] = term;
        registered.insert(key);
    }
    snapshot.words.insert(lowered);
    logEvent("word_done", generation,
             "idx=" + std::to_string(index) + " word='" + lowered +
                 "' variants=" + std::to_string(keys.variantCount) +
                 " keys_before=" + std::to_string(keys.keysBeforeFilter) +
                 " keys_after=" + std::to_string(keys.keys.size()) +
                 " keys_registered=" + std::to_string(keys.keys.size()));
}

void TransliterationMapper::unregisterWord(DictionarySnapshot& snapshot,
                                           const std::string& loweredWord)
{
    const auto it = snapshot.keysByWord.find(loweredWord);
    if (it != snapshot.keysByWord.end()) {
        for (const auto& key : it->second) {
            // A key that a later word took over belongs to that word now.
            const auto entry = snapshot.lookup.find(key);
            // The lookup holds the term in its scheduled case, hence the lower-casing before it is
            // compared with the word.
            if (entry != snapshot.lookup.end() && toLowerAscii(entry->second) == loweredWord)
                snapshot.lookup.erase(entry);
        }
        snapshot.keysByWord.erase(it);
    }
    snapshot.words.erase(loweredWord);
}

} // namespace tolvin::speech
