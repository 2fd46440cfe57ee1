/*
 * Answers whether a word is English or Russian by combining main dictionaries mapped from files
 * with the user's own words. The data a query needs sits in one snapshot: readers take a shared
 * pointer to it and work without further locking, while load, reload and addWord build a new one
 * under the writer mutex and swap it in. reload and addWord then notify the change callback and
 * listeners after that mutex is released. load has to run first, because before it reload does
 * nothing, addWord refuses and classifyWord answers NotLoaded.
 */
#include "dictionary/DictionaryManager.h"

#include "core/Utf8.h"
#include "dictionary/DictionaryWords.h"
#include "dictionary/PathText.h"
#include "dictionary/WordBoundary.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace tolvin {

namespace fs = std::filesystem;

namespace {

bool isAsciiLetterByte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isCyrillicLeadByte(unsigned char c)
{
    // In UTF-8 these two bytes start U+0400 to U+047F, which covers the Russian alphabet: "я" is
    // D1 8F, for instance.
    return c == 0xD0 || c == 0xD1;
}

// The script a word is written in, from its first Latin letter or Cyrillic lead byte.
enum class Script { Latin, Cyrillic, None };

// Digits, punctuation and other bytes are skipped, so "1-й" counts as Cyrillic. A word of mixed
// letters goes by whichever comes first.
Script firstScript(std::string_view word)
{
    for (char ch : word) {
        const auto c = static_cast<unsigned char>(ch);
        if (isAsciiLetterByte(c))
            return Script::Latin;
        if (isCyrillicLeadByte(c))
            return Script::Cyrillic;
    }
    return Script::None;
}

std::optional<fs::path> locateShippedFile(const std::string& fileName)
{
    std::vector<fs::path> candidates;
    // applicationDirPath needs an application object, so without one only the paths under the
    // working directory are tried.
    if (QCoreApplication::instance()) {
        const QString appDirText = QCoreApplication::applicationDirPath();
        if (!appDirText.isEmpty()) {
            const fs::path appDir = pathFromQString(appDirText);
            candidates.push_back(appDir / "Dictionaries" / fileName);
            candidates.push_back(appDir / fileName);
        }
    }
    const fs::path workDir = fs::current_path();
    candidates.push_back(workDir / "Dictionaries" / fileName);
    candidates.push_back(workDir / fileName);
    candidates.push_back(workDir / ".." / "Resources" / "Dictionaries" / fileName);
    // The first existing candidate wins, so a file beside the program takes precedence over one in
    // the working directory. canonical also resolves the ".." of the last candidate.
    for (const fs::path& candidate : candidates) {
        if (fs::exists(candidate))
            return fs::canonical(candidate);
    }
    return std::nullopt;
}

} // namespace

DictionaryManager::MainDictionary::~MainDictionary()
{
    // The double array reads from the mapping: it goes first, then the file unmaps and closes.
    trie.reset();
    file.reset();
}

bool DictionaryManager::MainDictionary::containsWord(std::string_view word) const
{
    return trie && trie->exactMatchSearch(word) != DoubleArray::kNoValue;
}

bool DictionaryManager::MainDictionary::containsPrefix(std::string_view word) const
{
    return trie && trie->hasPrefix(word);
}

DictionaryManager::DictionaryManager()
    : m_current(std::make_shared<Snapshot>()), m_userFile(UserDictionaryFile::locateDefault())
{}

DictionaryManager::~DictionaryManager() = default;

std::optional<fs::path> DictionaryManager::locateDictionaryFile(std::string_view lang)
{
    return locateShippedFile(std::string(lang) + ".dat");
}

std::optional<fs::path> DictionaryManager::locateShortWordListFile(std::string_view lang)
{
    return locateShippedFile(std::string(lang) + "-short.txt");
}

std::optional<fs::path> DictionaryManager::locateCapitalsListFile(std::string_view lang)
{
    return locateShippedFile(std::string(lang) + "-caps.txt");
}

// A null result means this language has no main dictionary; lookups check for that, so the other
// language and the user's words still work.
std::shared_ptr<DictionaryManager::MainDictionary>
DictionaryManager::loadMainDictionary(std::string_view lang)
{
    const auto path = locateDictionaryFile(lang);
    if (!path)
        return nullptr;
    auto dictionary = std::make_shared<MainDictionary>();
    dictionary->file = std::make_unique<QFile>(pathToQString(*path));
    if (!dictionary->file->open(QIODevice::ReadOnly))
        return nullptr;
    const qint64 size = dictionary->file->size();
    dictionary->mapped = dictionary->file->map(0, size);
    if (!dictionary->mapped) {
        dictionary->file->close();
        return nullptr;
    }
    dictionary->trie = std::make_unique<DoubleArray>();
    // The array length is given in four-byte units, so 4096 mapped bytes make 1024 units. The trie
    // reads straight from the mapping, which is why the open file is kept in the same object.
    dictionary->trie->setArray(dictionary->mapped, static_cast<std::size_t>(size) / 4);
    return dictionary;
}

std::shared_ptr<DictionaryManager::Snapshot>
DictionaryManager::buildSnapshot(const UserDictionaryDocument& document,
                                 const Snapshot& mainDictionariesFrom) const
{
    auto snapshot = std::make_shared<Snapshot>();
    // The main dictionaries are shared with the earlier snapshot, not mapped again, so a rebuild
    // costs only the work on the user's words.
    snapshot->englishDictionary = mainDictionariesFrom.englishDictionary;
    snapshot->russianDictionary = mainDictionariesFrom.russianDictionary;
    auto latin = std::make_shared<TrieNode>();
    auto cyrillic = std::make_shared<TrieNode>();
    const auto addCaseInsensitive = [&](const std::string& lower) {
        snapshot->caseInsensitiveWords.insert(lower);
        (firstScript(lower) == Script::Cyrillic ? cyrillic : latin)->insert(lower);
    };
    for (const UserDictionaryEntry& entry : document.entries) {
        snapshot->allUserSpellings.insert(entry.value);
        const std::string lower = toLowerUtf8(entry.value);
        // A case-sensitive entry is stored under its lower-cased form and stays out of the tries,
        // so its own beginnings are not found in prefix mode. If two such entries share a
        // lower-cased form, the later one wins.
        if (entry.caseSensitive)
            snapshot->caseSensitiveSpellings[lower] = entry.value;
        else
            addCaseInsensitive(lower);
        // Hidden forms are looked up by the lower-cased entry and match in whatever case they are
        // typed, even when the entry itself is case-sensitive. They are not added to
        // allUserSpellings, so userWords does not list them.
        const auto hidden = document.hiddenForms.find(lower);
        if (hidden != document.hiddenForms.end()) {
            for (const std::string& form : hidden->second)
                addCaseInsensitive(toLowerUtf8(form));
        }
    }
    snapshot->latinTrie = std::move(latin);
    snapshot->cyrillicTrie = std::move(cyrillic);
    snapshot->loaded = true;
    return snapshot;
}

// Callers hold m_writerMutex, so two rebuilds cannot overwrite each other's result. Readers that
// already took the previous snapshot go on using it unchanged.
void DictionaryManager::publish(std::shared_ptr<const Snapshot> next)
{
    std::unique_lock lock(m_snapshotLock);
    m_current.swap(next);
    // The previous snapshot is released after the lock, by its last holder.
    lock.unlock();
}

void DictionaryManager::notifyChange()
{
    std::function<void()> callback;
    std::vector<std::function<void()>> listeners;
    {
        // The callbacks are copied under the lock and called outside it, so one that registers
        // another listener does not deadlock. A listener added during the round is first called in
        // the next one.
        std::lock_guard lock(m_listenerMutex);
        callback = m_changeCallback;
        listeners = m_listeners;
    }
    if (callback)
        callback();
    for (const auto& listener : listeners)
        listener();
}

// Listeners are not notified from here.
void DictionaryManager::load()
{
    std::lock_guard writer(m_writerMutex);
    Snapshot mains;
    mains.englishDictionary = loadMainDictionary("en");
    mains.russianDictionary = loadMainDictionary("ru");
    try {
        publish(buildSnapshot(m_userFile->loadDocument(), mains));
    } catch (const std::exception& e) {
        // A user dictionary that cannot be held (out of memory) must not stop the program:
        // the main dictionaries serve alone and the files stay as they are.
        std::fprintf(stderr,
                     "[DictionaryManager] op=load result=user_dictionary_failed error=\"%s\"\n",
                     e.what());
        publish(buildSnapshot(UserDictionaryDocument{}, mains));
    }
}

void DictionaryManager::reload()
{
    // The request is recorded before testing whether a reload runs. If B calls while A is
    // rebuilding, B leaves the flag set and returns, and A finds it after its pass and goes round
    // again.
    m_reloadPending.store(true);
    if (m_reloading.exchange(true))
        return; // the running reload makes another pass for this call
    for (;;) {
        // Cleared before the file is read: a request arriving during the read sets it again and
        // gets another pass, since this read may have missed its change.
        m_reloadPending.store(false);
        bool rebuilt = false;
        {
            std::lock_guard writer(m_writerMutex);
            const auto current = snapshot();
            if (current->loaded) {
                publish(buildSnapshot(m_userFile->loadDocument(), *current));
                rebuilt = true;
            }
        }
        // Given up before the listeners run, so that a reload called from one of them does its own
        // pass instead of returning at once.
        m_reloading.store(false, std::memory_order_release);
        if (!rebuilt)
            return;
        notifyChange();
        // A reload asked for while this pass ran (and so returned at once) is run now, unless
        // another caller has taken over in the meantime.
        if (!m_reloadPending.load() || m_reloading.exchange(true))
            return;
    }
}

DictionaryManager::AddWordResult DictionaryManager::addWord(std::string_view word)
{
    AddWordResult result = AddWordResult::Added;
    {
        std::lock_guard writer(m_writerMutex);
        const auto current = snapshot();
        if (!current->loaded)
            return AddWordResult::NotLoaded;
        const std::string key = normalizeDictionaryWord(word);
        if (key.empty())
            return AddWordResult::Rejected;
        // Spellings are compared in lower case, so an entry "IoT" makes "iot" already present.
        // Hidden forms are not in this set and do not block adding the same word as an entry.
        for (const std::string& spelling : current->allUserSpellings) {
            if (toLowerUtf8(spelling) == key)
                return AddWordResult::AlreadyPresent;
        }
        switch (m_userFile->appendWord(word)) {
        case UserDictionaryFile::WriteStatus::Written: result = AddWordResult::Added; break;
        case UserDictionaryFile::WriteStatus::Unchanged:
            result = AddWordResult::AlreadyPresent;
            break;
        case UserDictionaryFile::WriteStatus::Rejected: result = AddWordResult::Rejected; break;
        case UserDictionaryFile::WriteStatus::TooManyEntries:
            std::fprintf(stderr, "[DictionaryManager] op=addWord result=too_many_words\n");
            return AddWordResult::TooManyWords;
        case UserDictionaryFile::WriteStatus::NoPath:
        case UserDictionaryFile::WriteStatus::Failed:
            std::fprintf(stderr, "[DictionaryManager] op=addWord result=write_failed\n");
            return AddWordResult::WriteFailed;
        }
        // The document is read back from the file, so the snapshot matches what is stored. This
        // also happens after Unchanged, when the file held a word that the snapshot did not.
        publish(buildSnapshot(m_userFile->loadDocument(), *current));
    }
    // Runs after the writer mutex is released, so a listener may call reload or addWord. The early
    // returns above skip it because they publish nothing.
    notifyChange();
    return result;
}

bool DictionaryManager::isValidUserWord(std::string_view word) const
{
    return isAcceptableDictionaryWord(normalizeDictionaryWord(word));
}

// Looks only at the user's words. A case-sensitive spelling decides alone: with "IoT" stored,
// "iot" gives false even if a case-insensitive entry has the same letters.
bool DictionaryManager::containsWord(std::string_view word) const
{
    const auto current = snapshot();
    const std::string key = normalizeDictionaryWord(word);
    const auto found = current->caseSensitiveSpellings.find(key);
    if (found != current->caseSensitiveSpellings.end())
        return found->second == word;
    return current->caseInsensitiveWords.contains(key);
}

// Finds only case-sensitive entries and returns the stored spelling, so "iot" gives "IoT". A word
// held without regard to case gives nullopt.
std::optional<std::string> DictionaryManager::lookupUserWord(std::string_view word) const
{
    const auto current = snapshot();
    const auto found = current->caseSensitiveSpellings.find(normalizeDictionaryWord(word));
    if (found == current->caseSensitiveSpellings.end())
        return std::nullopt;
    return found->second;
}

DictionaryMatch DictionaryManager::classifyWord(std::string_view word, bool prefixMode) const
{
    const auto current = snapshot();
    if (!current->loaded)
        return DictionaryMatch::NotLoaded;
    const std::size_t length = utf8Length(word);
    // Too short a word also answers NotLoaded: under three characters in prefix mode, or empty
    // otherwise. This check also ensures that low.front() below has a byte to read.
    if (length < (prefixMode ? 3u : 1u))
        return DictionaryMatch::NotLoaded;

    // Reused per thread, so that steady-state classification rarely allocates.
    thread_local std::string low;
    toLowerUtf8Into(word, low);

    // A whole word with a case-sensitive entry is settled here, before the main dictionaries: in
    // another case it is NotFound even if they know it. Prefix mode skips this, as an unfinished
    // word cannot be compared with a full spelling.
    if (!prefixMode) {
        const auto found = current->caseSensitiveSpellings.find(low);
        if (found != current->caseSensitiveSpellings.end()) {
            if (found->second != word)
                return DictionaryMatch::NotFound;
            return firstScript(word) == Script::Cyrillic ? DictionaryMatch::Russian
                                                         : DictionaryMatch::English;
        }
    }

    // The first byte selects the dictionaries: a Latin letter tests English only, a Cyrillic one
    // Russian only. Another start, such as the digit in "3d", tests both, and only then can the
    // answer be Both.
    const auto first = static_cast<unsigned char>(low.front());
    const bool testEnglish = !isCyrillicLeadByte(first);
    const bool testRussian = !isAsciiLetterByte(first);
    const auto matches = [&](const std::shared_ptr<const MainDictionary>& main,
                             const std::shared_ptr<const TrieNode>& trie) {
        if (main && (prefixMode ? main->containsPrefix(low) : main->containsWord(low)))
            return true;
        return trie && (prefixMode ? trie->hasPrefix(low) : trie->hasWord(low));
    };
    const bool english = testEnglish && matches(current->englishDictionary, current->latinTrie);
    const bool russian = testRussian && matches(current->russianDictionary, current->cyrillicTrie);
    if (english && russian)
        return DictionaryMatch::Both;
    if (english)
        return DictionaryMatch::English;
    if (russian)
        return DictionaryMatch::Russian;
    return DictionaryMatch::NotFound;
}

std::vector<std::string> DictionaryManager::userWords() const
{
    const auto current = snapshot();
    std::vector<std::string> words(current->allUserSpellings.begin(),
                                   current->allUserSpellings.end());
    // The order is by bytes, so Latin capitals come before small letters, and Latin words before
    // Cyrillic ones.
    std::sort(words.begin(), words.end());
    return words;
}

fs::path DictionaryManager::userDictionaryPath() const
{
    return m_userFile->path();
}

// The lock covers only the pointer copy. The caller's copy keeps the snapshot and its mapped
// dictionaries alive across a later publish, so hold it for as long as references into them are
// used.
std::shared_ptr<const DictionaryManager::Snapshot> DictionaryManager::snapshot() const
{
    std::shared_lock lock(m_snapshotLock);
    return m_current;
}

bool DictionaryManager::isLoaded() const
{
    return snapshot()->loaded;
}

// The listener must not be empty, since notifyChange calls it without a check. It may run on
// whichever thread called reload or addWord.
void DictionaryManager::addChangeListener(std::function<void()> listener)
{
    std::lock_guard lock(m_listenerMutex);
    m_listeners.push_back(std::move(listener));
}

// Replaces the previous callback, and an empty function turns it off. It is called before the
// listeners.
void DictionaryManager::setChangeCallback(std::function<void()> callback)
{
    std::lock_guard lock(m_listenerMutex);
    m_changeCallback = std::move(callback);
}

} // namespace tolvin
