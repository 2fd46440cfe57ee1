#pragma once

#include "dictionary/UserDictionaryDocument.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

// Reads and writes the user dictionary: the plain word list "user.txt" (which decides which
// words exist, in which order) and the document beside it ("user.txt.v2.json": whether each
// word's capitalisation matters, hidden forms and synchronisation markers).
//
// Every operation reads the files afresh. Writes go through temporary files that replace the
// old ones only when complete. Every read-change-save (and every save) holds the path's lock:
// a mutex shared by all objects on that path in this process and a lock file beside the list
// ("user.txt.lock") across processes, so no writer's change overwrites another's.
class UserDictionaryFile
{
public:
    // At most this many entries are ever written or read; a longer list is read up to here.
    static constexpr std::size_t kMaxEntries = 100000;
    // At most this many hidden forms, counted over all entries, are ever written or read.
    static constexpr std::size_t kMaxHiddenForms = 100000;
    // How long a writer waits for another process's lock before giving up (Failed), unless
    // setLockWait chose another wait for the process.
    static constexpr int kLockWaitMs = 10000;
    static void setLockWait(std::chrono::milliseconds wait);

    enum class WriteStatus {
        Written,        // the files now hold the change
        Unchanged,      // nothing to write (the word is already there)
        Rejected,       // the word breaks the word rules
        TooManyEntries, // the dictionary would hold more than kMaxEntries words
        NoPath,         // there is no place for the user dictionary
        Failed,         // the files could not be written; they are as they were
    };

    explicit UserDictionaryFile(std::filesystem::path path);
    UserDictionaryFile(const UserDictionaryFile&) = delete;
    UserDictionaryFile& operator=(const UserDictionaryFile&) = delete;

    // Finds the user word list in the application data folder ("Tolvin/user.txt"), copying an
    // older list found in the working or program folder there once. Throws
    // std::filesystem::filesystem_error when the folder cannot be created or the copy fails.
    static std::unique_ptr<UserDictionaryFile> locateDefault();

    const std::filesystem::path& path() const { return m_path; }
    // The document's path: the word list's path followed by ".v2.json"; empty without a path.
    std::filesystem::path userDictionaryJsonPath() const;

    // The acceptable words of "user.txt" in file order, duplicates kept. The list may be UTF-8
    // or UTF-16 with its byte-order mark, its lines ended by LF, CR LF or CR; a list that is not
    // such text reads as no words.
    std::vector<std::string> readWordList() const;
    // The document joined with the plain list; without a readable version-2 document, the
    // plain list with capitalisation decided by hasDistinctiveCase.
    UserDictionaryDocument loadDocument() const;
    // Writes a cleaned copy of the document (acceptable, de-duplicated entries; hidden forms
    // of kept words only): "user.txt" first, then the document. The old list's lines that are
    // no words (comments, lines breaking the word rules) are kept at its top; an old list that
    // cannot be read as text is first kept aside as "user.txt.corrupt".
    WriteStatus saveDocument(const UserDictionaryDocument& document) const;
    // Reads the document and saves what `change` makes of it, holding the path's lock across
    // both, so no other writer's change falls between the read and the save. `change` gives
    // nothing to leave the files as they are (Unchanged).
    WriteStatus update(const std::function<std::optional<UserDictionaryDocument>(
                           const UserDictionaryDocument&)>& change) const;
    // Appends a word unless a word with the same normalised form is present.
    WriteStatus appendWord(std::string_view word) const;
    // Replaces the word list with these lines, keeping the stored spelling and capitalisation
    // flag of lines spelled exactly as before.
    WriteStatus replaceWords(const std::vector<std::string>& words) const;

private:
    class WriteLock;

    std::vector<std::string> readWordListLocked() const;
    WriteStatus saveDocumentLocked(const UserDictionaryDocument& document) const;

    mutable std::mutex m_mutex;
    std::filesystem::path m_path;
};

} // namespace tolvin
