#pragma once

#include "dictionary/DictionaryMatch.h"
#include "dictionary/DoubleArray.h"
#include "dictionary/TrieNode.h"
#include "dictionary/UserDictionaryFile.h"

#include <QFile>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tolvin {

// The single source of word knowledge for the typing assistants: the two main dictionaries
// shipped beside the program ("en.dat", "ru.dat") joined with the user dictionary.
//
// Every answer comes from one immutable snapshot that readers copy (a shared pointer under a
// shared lock) and use without further locking, on any thread. Writers (load, reload, addWord)
// are serialised, build a complete new snapshot and publish it whole; after a change they call
// the change callback and then the listeners, on the writer's thread, with no lock held.
class DictionaryManager
{
public:
    // One main dictionary: a double-array image mapped from its file.
    struct MainDictionary
    {
        std::unique_ptr<DoubleArray> trie;
        std::unique_ptr<QFile> file;
        const uchar* mapped = nullptr;

        MainDictionary() = default;
        ~MainDictionary();
        MainDictionary(const MainDictionary&) = delete;
        MainDictionary& operator=(const MainDictionary&) = delete;

        // `word` is lower-cased and not empty.
        bool containsWord(std::string_view word) const;
        bool containsPrefix(std::string_view word) const;
    };

    struct Snapshot
    {
        std::shared_ptr<const MainDictionary> englishDictionary;
        std::shared_ptr<const MainDictionary> russianDictionary;
        // Case-insensitive user words and hidden forms, by script.
        std::shared_ptr<const TrieNode> latinTrie;
        std::shared_ptr<const TrieNode> cyrillicTrie;
        // The stored spelling of every user entry.
        std::unordered_set<std::string> allUserSpellings;
        // Lower-cased case-insensitive entries and hidden forms.
        std::unordered_set<std::string> caseInsensitiveWords;
        // Lower-cased case-sensitive entry -> its stored spelling.
        std::unordered_map<std::string, std::string> caseSensitiveSpellings;
        bool loaded = false;
    };

    enum class AddWordResult {
        Added,
        AlreadyPresent, // the user dictionary holds the word in some capitalisation
        Rejected,       // empty, or refused by the word rules
        NotLoaded,      // load has not run
        TooManyWords,   // the user dictionary is full; nothing was written
        WriteFailed,    // the files could not be written; nothing changed
    };

    // Locates the user word list (see UserDictionaryFile::locateDefault, whose file-system
    // errors propagate). The snapshot starts empty and not loaded.
    DictionaryManager();
    ~DictionaryManager();
    DictionaryManager(const DictionaryManager&) = delete;
    DictionaryManager& operator=(const DictionaryManager&) = delete;

    // Loads the main dictionaries and the user dictionary; calls nobody.
    void load();
    // Rebuilds from the user dictionary files after another component changed them. A call
    // made while a reload runs returns at once; the running one then makes one more pass, so
    // the change is not lost.
    void reload();
    // Adds a word to the user dictionary unless present in some capitalisation.
    AddWordResult addWord(std::string_view word);

    bool isValidUserWord(std::string_view word) const;
    // Whether the user dictionary knows the word (a case-sensitive entry only as spelled).
    bool containsWord(std::string_view word) const;
    // The stored spelling of a case-sensitive user word.
    std::optional<std::string> lookupUserWord(std::string_view word) const;
    DictionaryMatch classifyWord(std::string_view word, bool prefixMode) const;
    // Every stored spelling, sorted by bytes.
    std::vector<std::string> userWords() const;
    std::filesystem::path userDictionaryPath() const;

    std::shared_ptr<const Snapshot> snapshot() const;
    bool isLoaded() const;

    void addChangeListener(std::function<void()> listener);
    void setChangeCallback(std::function<void()> callback);

    // The shipped file for a language code ("en", "ru"): "<code>.dat" in the program folder's
    // "Dictionaries", the program folder, the working folder's "Dictionaries", the working
    // folder, or "../Resources/Dictionaries", first found. Throws
    // std::filesystem::filesystem_error on errors other than a missing file.
    static std::optional<std::filesystem::path> locateDictionaryFile(std::string_view lang);
    // The plain list of the language's words of one to three letters ("<code>-short.txt",
    // lower-cased UTF-8, one a line), searched like the main dictionary.
    static std::optional<std::filesystem::path> locateShortWordListFile(std::string_view lang);
    // The plain list of the language's word forms that are written only in capitals
    // ("<code>-caps.txt", lower-cased UTF-8, one a line), searched like the main dictionary.
    static std::optional<std::filesystem::path> locateCapitalsListFile(std::string_view lang);
    // Maps the language's main dictionary; null when it is missing or cannot be mapped.
    static std::shared_ptr<MainDictionary> loadMainDictionary(std::string_view lang);

private:
    std::shared_ptr<Snapshot> buildSnapshot(const UserDictionaryDocument& document,
                                            const Snapshot& mainDictionariesFrom) const;
    void publish(std::shared_ptr<const Snapshot> next);
    void notifyChange();

    mutable std::shared_mutex m_snapshotLock;
    std::shared_ptr<const Snapshot> m_current;
    std::mutex m_writerMutex;
    std::atomic<bool> m_reloading{false};
    std::atomic<bool> m_reloadPending{false};
    std::mutex m_listenerMutex;
    std::function<void()> m_changeCallback;
    std::vector<std::function<void()>> m_listeners;
    std::unique_ptr<UserDictionaryFile> m_userFile;
};

} // namespace tolvin
