/*
 * Loads, joins and saves the user's words. Loading decodes the text list, then looks each of its
 * words up in the JSON by normalised key, so the JSON can add flags and hidden forms but no words.
 * The read-change-save methods take the path's WriteLock, load a document, edit it in memory and
 * hand it to saveDocumentLocked, which cleans it and writes the list before the JSON. Inside one
 * object m_mutex guards reading and replacing the list; it is taken after WriteLock and is not
 * recursive, so loading must not happen while it is held.
 */
#include "dictionary/UserDictionaryFile.h"

#include "dictionary/DictionaryWords.h"
#include "dictionary/PathText.h"
#include "dictionary/WordBoundary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <atomic>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

namespace tolvin {

namespace fs = std::filesystem;

namespace {

const char* statusName(UserDictionaryFile::WriteStatus status)
{
    switch (status) {
    case UserDictionaryFile::WriteStatus::Written: return "written";
    case UserDictionaryFile::WriteStatus::Unchanged: return "unchanged";
    case UserDictionaryFile::WriteStatus::Rejected: return "rejected";
    case UserDictionaryFile::WriteStatus::TooManyEntries: return "too_many_entries";
    case UserDictionaryFile::WriteStatus::NoPath: return "no_path";
    case UserDictionaryFile::WriteStatus::Failed: return "failed";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // that checks enum switches can point out a status added without a name here.
    return "unknown";
}

// Prints a fixed status text and numbers, not the words. The count is taken after cleaning, so it
// can be lower than the number of entries the caller passed in.
void logSave(UserDictionaryFile::WriteStatus status, std::size_t entries)
{
    std::fprintf(stderr, "[UserDictionary] op=save result=%s entries=%zu limit=%zu\n",
                 statusName(status), entries, UserDictionaryFile::kMaxEntries);
}

void logOverLimit(const char* op, const char* what, std::size_t limit)
{
    std::fprintf(stderr, "[UserDictionary] op=%s result=over_limit what=%s limit=%zu\n", op,
                 what, limit);
}

QString toQString(const std::string& text)
{
    return QString::fromStdString(text);
}

// A word taken from a line or a document: trimmed, and kept only when acceptable.
std::optional<std::string> acceptedWord(std::string_view raw)
{
    // Trimming comes first, so the word rules judge exactly the text that will be stored.
    std::string word = trimWhitespace(raw);
    if (word.empty() || !isAcceptableDictionaryWord(word))
        return std::nullopt;
    return word;
}

// A short write skips commit() through the &&. A QSaveFile destroyed without a commit discards its
// temporary file, so the old file stays as it was.
bool commit(QSaveFile& file, const QByteArray& bytes)
{
    return file.write(bytes) == bytes.size() && file.commit();
}

// Shared by all WriteLocks of the process. It is atomic because setLockWait may run on one thread
// while another is taking a lock.
std::atomic<int> g_lockWaitMs{UserDictionaryFile::kLockWaitMs};

// The word list as lines of UTF-8 text: UTF-8 (with or without its byte-order mark) or UTF-16
// with its mark (what Notepad saves as "Unicode"), lines ended by LF, CR LF or CR alone.
// Nothing when the bytes are not such text (another encoding, binary data): such a file is
// read as no words and is never written over.
std::optional<std::vector<std::string>> decodeListLines(const QByteArray& bytes)
{
    QString text;
    auto decode = [&](QStringConverter::Encoding encoding, qsizetype skip) {
        // Stateless makes an incomplete sequence at the end of the bytes an error, instead of
        // holding it over for a next chunk that will not come.
        QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
        // decode() gives a lazy result, and the conversion runs on assignment to the QString.
        // hasError() therefore has to be asked after this line.
        text = decoder.decode(QByteArrayView(bytes).sliced(skip));
        return !decoder.hasError();
    };
    bool ok = false;
    // The byte-order mark picks the encoding and is cut off by the skip count, since left in place
    // it would become part of the first word. Without a mark only UTF-8 is tried.
    if (bytes.startsWith("\xFF\xFE"))
        ok = decode(QStringConverter::Utf16LE, 2);
    else if (bytes.startsWith("\xFE\xFF"))
        ok = decode(QStringConverter::Utf16BE, 2);
    else if (bytes.startsWith("\xEF\xBB\xBF"))
        ok = decode(QStringConverter::Utf8, 3);
    else
        ok = decode(QStringConverter::Utf8, 0);
    // Decoding without an error is not enough. UTF-16 without its mark can pass as UTF-8, as "a"
    // is then the bytes 61 00, but the zero bytes turn into U+0000 and give it away.
    if (!ok || text.contains(QChar(u'\0')))
        return std::nullopt;
    std::vector<std::string> lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    // With "a", CR, LF, "b" the first pass stores "a" (0 to 1), steps over the LF and continues at
    // 3, where it stores "b". A line break at the very end adds no empty line, and an empty file
    // gives an empty list, which is different from nothing.
    while (start < size) {
        qsizetype end = start;
        while (end < size && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        lines.push_back(text.sliced(start, end - start).toStdString());
        // CR LF is one line end. Without this step the LF would end a further, empty line.
        if (end + 1 < size && text[end] == u'\r' && text[end + 1] == u'\n')
            ++end;
        start = end + 1;
    }
    return lines;
}

// Decides a line's fate: only Word lines are loaded, Comment and Other lines are copied over by a
// save, and Blank lines are dropped by it.
enum class LineKind { Blank, Comment, Word, Other };

// Expects trimmed text, as an indented "#" would otherwise not be seen as a comment. The "#" test
// comes before the word rules, so a line starting with "#" never counts as a word.
LineKind classifyLine(const std::string& trimmed)
{
    if (trimmed.empty())
        return LineKind::Blank;
    if (trimmed.front() == '#')
        return LineKind::Comment;
    return isAcceptableDictionaryWord(trimmed) ? LineKind::Word : LineKind::Other;
}

// Keeps a word list that cannot be read as words beside it ("user.txt.corrupt", then
// ".corrupt.1" ...), so that the save about to replace it destroys nothing. False when it
// could not be kept.
bool moveAside(const QString& path)
{
    // Takes the first free name: with ".corrupt" and ".corrupt.1" present, n reaches 2 and the
    // target is ".corrupt.2". QFile::rename refuses to overwrite an existing file, so an earlier
    // kept list survives even if the name is taken in the meantime.
    QString target = path + QStringLiteral(".corrupt");
    for (int n = 1; QFile::exists(target); ++n)
        target = path + QStringLiteral(".corrupt.%1").arg(n);
    if (!QFile::rename(path, target)) {
        std::fprintf(stderr, "[UserDictionary] op=keep_unreadable result=failed\n");
        return false;
    }
    std::fprintf(stderr, "[UserDictionary] op=keep_unreadable result=moved target=%s\n",
                 QFileInfo(target).fileName().toUtf8().constData());
    return true;
}

} // namespace

// Serialises the writers of one user dictionary: in this process by a mutex per path, across
// processes by a lock file beside the word list.
class UserDictionaryFile::WriteLock
{
public:
    // Takes the mutex first and the lock file second, so only one thread of this process at a time
    // competes for the file. The time limit covers the lock file alone; waiting for the mutex has
    // no limit.
    explicit WriteLock(const fs::path& listPath)
        : m_mutex(mutexFor(listPath)), m_guard(*m_mutex),
          m_file(pathToQString(listPath) + QStringLiteral(".lock"))
    {
        // The lock file is created in the list's folder, so on a first save the folder has to
        // exist before tryLock.
        QDir().mkpath(QFileInfo(pathToQString(listPath)).absolutePath());
        m_locked = m_file.tryLock(g_lockWaitMs.load());
        if (!m_locked)
            std::fprintf(stderr, "[UserDictionary] op=lock result=failed error=%d\n",
                         static_cast<int>(m_file.error()));
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

    // The constructor does not throw when the lock file stays taken, so callers must check this
    // before they touch the files. The in-process mutex is held either way until the object is
    // destroyed.
    bool locked() const { return m_locked; }

private:
    // Gives the same mutex to all locks on one path. The registry holds weak pointers, so a mutex
    // lives only as long as some WriteLock uses it.
    static std::shared_ptr<std::mutex> mutexFor(const fs::path& path)
    {
        static std::mutex registryMutex;
        static std::unordered_map<std::string, std::weak_ptr<std::mutex>> registry;
        std::error_code error;
        fs::path absolute = fs::absolute(path, error);
        // Normalising makes "a/../user.txt" and "user.txt" one key. If the absolute path cannot be
        // found, the path as given is used, which still separates different files.
        const std::string key = (error ? path : absolute).lexically_normal().generic_string();
        std::lock_guard lock(registryMutex);
        // Sweeps out paths nobody is locking any more, so the map does not grow with each path
        // ever used.
        std::erase_if(registry, [](const auto& item) { return item.second.expired(); });
        std::weak_ptr<std::mutex>& slot = registry[key];
        // WriteLocks are destroyed without holding registryMutex, so the last holder can vanish
        // after the sweep. An old slot can therefore still give null here and needs a new mutex,
        // just like a fresh one.
        std::shared_ptr<std::mutex> mutex = slot.lock();
        if (!mutex) {
            mutex = std::make_shared<std::mutex>();
            slot = mutex;
        }
        return mutex;
    }

    // Destroyed in reverse: the lock file is released before the mutex.
    std::shared_ptr<std::mutex> m_mutex;
    // Has to be declared after m_mutex: members are initialised in declaration order, and this one
    // locks *m_mutex.
    std::lock_guard<std::mutex> m_guard;
    QLockFile m_file;
    bool m_locked = false;
};

// Does not touch the disk. An empty path is allowed: reads then give no words and writes return
// NoPath.
UserDictionaryFile::UserDictionaryFile(fs::path path) : m_path(std::move(path)) {}

// Returns an object in every case that does not throw. The list in the data folder wins; otherwise
// the first older list found is copied there, and later calls find the copy.
std::unique_ptr<UserDictionaryFile> UserDictionaryFile::locateDefault()
{
    const fs::path fileName = "user.txt";
    const fs::path workDir = fs::current_path();
    // Order matters, as the first existing candidate is used: working folder before program
    // folder, and "Dictionaries" before the folder itself.
    std::vector<fs::path> candidates = {workDir / "Dictionaries" / fileName, workDir / fileName};
    // applicationDirPath() needs an application object, so without one the program folder is not
    // searched.
    if (QCoreApplication::instance()) {
        const QString appDirText = QCoreApplication::applicationDirPath();
        if (!appDirText.isEmpty()) {
            const fs::path appDir = pathFromQString(appDirText);
            candidates.push_back(appDir / "Dictionaries" / fileName);
            candidates.push_back(appDir / fileName);
        }
    }

    std::optional<fs::path> preferred;
    const QString dataLocation = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!dataLocation.isEmpty()) {
        const fs::path folder = pathFromQString(dataLocation) / "Tolvin";
        fs::create_directories(folder);
        preferred = folder / fileName;
        candidates.push_back(*preferred);
    }

    // Checked before the older places, so a list left in the working or program folder cannot
    // replace words the user has saved since.
    if (preferred && fs::exists(*preferred))
        return std::make_unique<UserDictionaryFile>(*preferred);
    for (const fs::path& candidate : candidates) {
        if (!fs::exists(candidate))
            continue;
        if (preferred && candidate != *preferred) {
            // If another process created the target after the check above, skip_existing keeps
            // that file instead of overwriting it.
            fs::copy_file(candidate, *preferred, fs::copy_options::skip_existing);
            return std::make_unique<UserDictionaryFile>(*preferred);
        }
        // Reached when there is no data folder, so the list is used where it lies, or when the
        // data folder's list appeared only after the check above.
        return std::make_unique<UserDictionaryFile>(candidate);
    }
    // Nothing was found. The object points at the data folder's file, which the first save
    // creates, or has an empty path when there is no data folder.
    return std::make_unique<UserDictionaryFile>(preferred.value_or(fs::path()));
}

fs::path UserDictionaryFile::userDictionaryJsonPath() const
{
    // Without this an empty path would become ".v2.json", a file in the working folder.
    if (m_path.empty())
        return {};
    fs::path json = m_path;
    json += ".v2.json";
    return json;
}

std::vector<std::string> UserDictionaryFile::readWordList() const
{
    std::lock_guard lock(m_mutex);
    return readWordListLocked();
}

// The caller must hold m_mutex. A missing, unopened or undecodable list gives an empty result, not
// an error.
std::vector<std::string> UserDictionaryFile::readWordListLocked() const
{
    std::vector<std::string> words;
    words.reserve(256);
    if (m_path.empty())
        return words;
    QFile file(pathToQString(m_path));
    if (!file.open(QIODevice::ReadOnly))
        return words;
    const std::optional<std::vector<std::string>> lines = decodeListLines(file.readAll());
    if (!lines)
        return words;
    for (const std::string& raw : *lines) {
        std::string line = trimWhitespace(raw);
        if (classifyLine(line) != LineKind::Word)
            continue;
        // Tested only once a further word turns up, so comments and unusable lines do not count,
        // and a list of exactly kMaxEntries words is read without a log line.
        if (words.size() == kMaxEntries) {
            // More than is ever written: the rest is not read, and the file stays as it is.
            logOverLimit("load", "entries", kMaxEntries);
            break;
        }
        words.push_back(std::move(line));
    }
    return words;
}

// Affects locks taken from now on, for all paths. By QLockFile's rules zero means a single try and
// a negative wait means no time limit.
void UserDictionaryFile::setLockWait(std::chrono::milliseconds wait)
{
    g_lockWaitMs.store(static_cast<int>(wait.count()));
}

// Reads the JSON first and the list second, then joins them. It takes m_mutex through
// readWordList, so the caller must not hold it; holding a WriteLock is fine.
UserDictionaryDocument UserDictionaryFile::loadDocument() const
{
    QJsonObject root;
    bool useDocument = false;
    const fs::path jsonPath = userDictionaryJsonPath();
    if (!jsonPath.empty()) {
        QFile file(pathToQString(jsonPath));
        if (file.open(QIODevice::ReadOnly)) {
            QJsonParseError error;
            const QJsonDocument json = QJsonDocument::fromJson(file.readAll(), &error);
            if (error.error == QJsonParseError::NoError && json.isObject()) {
                root = json.object();
                // A missing or non-numeric version reads as 0, so a JSON file of another kind is
                // ignored as a whole and the list alone is used.
                useDocument = root.value(QStringLiteral("schema_version")).toInt(0) == 2;
            }
        }
    }

    UserDictionaryDocument document;
    if (useDocument) {
        std::vector<UserDictionaryEntry> kept;
        // Wrong types do no harm here: a non-array gives no elements, and a non-string value
        // becomes an empty string, which acceptedWord turns away.
        for (const QJsonValue& element : root.value(QStringLiteral("entries")).toArray()) {
            const QJsonObject entry = element.toObject();
            const auto value =
                acceptedWord(entry.value(QStringLiteral("value")).toString().toStdString());
            if (!value)
                continue;
            kept.push_back({*value, entry.value(QStringLiteral("case_sensitive")).toBool(false)});
        }
        const QJsonObject hidden = root.value(QStringLiteral("hidden_forms")).toObject();
        // Counts forms over all words, not per word, so both the outer loop and the inner one test
        // it.
        std::size_t formCount = 0;
        for (auto it = hidden.begin(); it != hidden.end() && formCount < kMaxHiddenForms; ++it) {
            std::vector<std::string> forms;
            for (const QJsonValue& form : it.value().toArray()) {
                if (formCount == kMaxHiddenForms) {
                    logOverLimit("load", "hidden_forms", kMaxHiddenForms);
                    break;
                }
                if (auto word = acceptedWord(form.toString().toStdString())) {
                    forms.push_back(std::move(*word));
                    ++formCount;
                }
            }
            // Keys are normalised again so that they match the keys built from the list below.
            // When two keys of the file normalise alike, the first one's forms stay.
            if (!forms.empty())
                document.hiddenForms.try_emplace(normalizeDictionaryWord(it.key().toStdString()),
                                                 std::move(forms));
        }
        document.expansionVersion =
            root.value(QStringLiteral("expansion_version")).toString().toStdString();
        document.expansionStatus =
            root.value(QStringLiteral("expansion_status")).toString().toStdString();

        // An empty "entries" array is enough to use the document. With no such member it says
        // nothing about capitalisation, so the fallback below starts from a new document and the
        // hidden forms and markers read above are not returned.
        if (!kept.empty() || root.contains(QStringLiteral("entries"))) {
            std::unordered_map<std::string, UserDictionaryEntry> byKey;
            for (const UserDictionaryEntry& entry : kept)
                byKey.try_emplace(normalizeDictionaryWord(entry.value), entry);
            std::unordered_set<std::string> presentKeys;
            // The list drives the result: its order and its duplicates carry over, and a JSON
            // entry whose word is gone from the list is left out.
            for (const std::string& word : readWordList()) {
                const std::string key = normalizeDictionaryWord(word);
                const auto found = byKey.find(key);
                // A match takes spelling and flag from the JSON, even when the list spells the
                // same key differently. A word found only in the list, such as one typed in by
                // hand, gets the flag false.
                if (found != byKey.end())
                    document.entries.push_back(found->second);
                else
                    document.entries.push_back({word, false});
                presentKeys.insert(normalizeDictionaryWord(document.entries.back().value));
            }
            // Forms must not outlive their word: when a word was deleted from the list by hand,
            // its hidden forms go too.
            std::erase_if(document.hiddenForms,
                          [&](const auto& item) { return !presentKeys.contains(item.first); });
            return document;
        }
    }

    UserDictionaryDocument fallback;
    for (const std::string& word : readWordList())
        fallback.entries.push_back({word, hasDistinctiveCase(word)});
    return fallback;
}

UserDictionaryFile::WriteStatus
UserDictionaryFile::saveDocument(const UserDictionaryDocument& document) const
{
    if (m_path.empty())
        return WriteStatus::NoPath;
    // Held until the method returns, after both files have been dealt with.
    const WriteLock lock(m_path);
    if (!lock.locked())
        return WriteStatus::Failed;
    return saveDocumentLocked(document);
}

// The caller must hold the WriteLock and must not hold m_mutex. Cleaning comes before any file is
// touched, so a document over a limit is refused with both files unchanged.
UserDictionaryFile::WriteStatus
UserDictionaryFile::saveDocumentLocked(const UserDictionaryDocument& document) const
{
    UserDictionaryDocument clean;
    std::unordered_set<std::string> keys;
    for (const UserDictionaryEntry& entry : document.entries) {
        auto value = acceptedWord(entry.value);
        // The order of the tests matters: only accepted words enter keys. insert() reports false
        // for a key already taken, so the first of two entries with the same normalised form is
        // kept.
        if (!value || !keys.insert(normalizeDictionaryWord(*value)).second)
            continue;
        clean.entries.push_back({std::move(*value), entry.caseSensitive});
    }
    std::size_t formCount = 0;
    for (const auto& [rawKey, forms] : document.hiddenForms) {
        const std::string key = normalizeDictionaryWord(rawKey);
        // Needs the complete set of keys, so it has to run after the entries loop. This is also
        // what removes the forms of words a caller has dropped.
        if (!keys.contains(key) || clean.hiddenForms.contains(key))
            continue;
        std::vector<std::string> kept;
        for (const std::string& form : forms) {
            if (auto word = acceptedWord(form))
                kept.push_back(std::move(*word));
        }
        formCount += kept.size();
        clean.hiddenForms.emplace(key, std::move(kept));
    }
    if (formCount > kMaxHiddenForms) {
        logOverLimit("save", "hidden_forms", kMaxHiddenForms);
        return WriteStatus::TooManyEntries;
    }
    clean.expansionVersion = document.expansionVersion;
    clean.expansionStatus = document.expansionStatus;

    {
        // Keeps this object's readers out while the old list is read and replaced. The block ends
        // before the JSON is written, which only the WriteLock protects.
        std::lock_guard lock(m_mutex);
        if (m_path.empty())
            return WriteStatus::NoPath;
        if (clean.entries.size() > kMaxEntries) {
            logSave(WriteStatus::TooManyEntries, clean.entries.size());
            return WriteStatus::TooManyEntries;
        }
        const QString listPath = pathToQString(m_path);
        if (!QDir().mkpath(QFileInfo(listPath).absolutePath())) {
            logSave(WriteStatus::Failed, clean.entries.size());
            return WriteStatus::Failed;
        }
        // Lines of the old list that are no words (comments, lines a person wrote that break
        // the word rules) stay in the file, ahead of the words; a list that cannot be read as
        // text at all is kept aside first.
        QByteArray bytes;
        if (QFile old(listPath); old.exists() && old.open(QIODevice::ReadOnly)) {
            const QByteArray content = old.readAll();
            // Closed before moveAside, because Windows does not normally let an open file be
            // renamed.
            old.close();
            const std::optional<std::vector<std::string>> lines = decodeListLines(content);
            // Only a list that cannot be decoded is moved. If the move fails the save stops here,
            // since the commit below would replace the only copy.
            if (!lines && !moveAside(listPath)) {
                logSave(WriteStatus::Failed, clean.entries.size());
                return WriteStatus::Failed;
            }
            for (const std::string& line : lines.value_or(std::vector<std::string>())) {
                const LineKind kind = classifyLine(trimWhitespace(line));
                // Old Word lines are left out because the words come from the cleaned entries;
                // copying them would bring deleted words back. An old list "# mine", "foo", "bar"
                // saved with the entries "bar" and "baz" becomes "# mine", "bar", "baz".
                if (kind == LineKind::Comment || kind == LineKind::Other) {
                    // The line is written untrimmed, so its indentation survives. It is UTF-8 by
                    // now, so a UTF-16 list becomes UTF-8 with its first save.
                    bytes.append(line.data(), static_cast<qsizetype>(line.size()));
                    bytes.append('\n');
                }
            }
        }
        // The list is written to a temporary file that replaces "user.txt" only once it is
        // complete, so a crash or a full disk never leaves a truncated list behind.
        QSaveFile list(listPath);
        // Text mode turns each LF into CR LF on Windows; decodeListLines reads both.
        if (!list.open(QIODevice::WriteOnly | QIODevice::Text)) {
            logSave(WriteStatus::Failed, clean.entries.size());
            return WriteStatus::Failed;
        }
        for (const UserDictionaryEntry& entry : clean.entries) {
            bytes.append(entry.value.data(), static_cast<qsizetype>(entry.value.size()));
            bytes.append('\n');
        }
        if (!commit(list, bytes)) {
            logSave(WriteStatus::Failed, clean.entries.size());
            return WriteStatus::Failed;
        }
    }

    // The list is already in place here. Its words decide what exists, so the JSON follows and
    // only has to describe them.
    QJsonArray entries;
    for (const UserDictionaryEntry& entry : clean.entries) {
        QJsonObject object;
        object.insert(QStringLiteral("value"), toQString(entry.value));
        object.insert(QStringLiteral("case_sensitive"), entry.caseSensitive);
        entries.append(object);
    }
    QJsonObject hidden;
    for (const auto& [key, forms] : clean.hiddenForms) {
        QJsonArray list;
        for (const std::string& form : forms)
            list.append(toQString(form));
        hidden.insert(toQString(key), list);
    }
    QJsonObject root;
    // loadDocument accepts exactly this number; changing it here alone would make it ignore each
    // saved document.
    root.insert(QStringLiteral("schema_version"), 2);
    root.insert(QStringLiteral("entries"), entries);
    root.insert(QStringLiteral("hidden_forms"), hidden);
    root.insert(QStringLiteral("expansion_version"), toQString(clean.expansionVersion));
    root.insert(QStringLiteral("expansion_status"), toQString(clean.expansionStatus));

    QSaveFile json(pathToQString(userDictionaryJsonPath()));
    if (!json.open(QIODevice::WriteOnly) ||
        !commit(json, QJsonDocument(root).toJson(QJsonDocument::Compact))) {
        // The new list stands; loading joins it with the old document.
        std::fprintf(stderr, "[UserDictionary] op=save_document result=failed\n");
    }
    return WriteStatus::Written;
}

// The lock is held while `change` runs, so `change` must not call a writing method for the same
// path: the mutex is not recursive and the thread would wait for itself. Reading methods take only
// m_mutex and may be called.
UserDictionaryFile::WriteStatus UserDictionaryFile::update(
    const std::function<std::optional<UserDictionaryDocument>(const UserDictionaryDocument&)>&
        change) const
{
    if (m_path.empty())
        return WriteStatus::NoPath;
    const WriteLock lock(m_path);
    if (!lock.locked())
        return WriteStatus::Failed;
    const std::optional<UserDictionaryDocument> next = change(loadDocument());
    if (!next)
        return WriteStatus::Unchanged;
    return saveDocumentLocked(*next);
}

// The word is judged before the path and the lock, so an unacceptable word gives Rejected even
// when there is no path, and without waiting for other writers.
UserDictionaryFile::WriteStatus UserDictionaryFile::appendWord(std::string_view word) const
{
    const auto accepted = acceptedWord(word);
    if (!accepted)
        return WriteStatus::Rejected;
    if (m_path.empty())
        return WriteStatus::NoPath;
    const WriteLock lock(m_path);
    if (!lock.locked())
        return WriteStatus::Failed;
    UserDictionaryDocument document = loadDocument();
    const std::string key = normalizeDictionaryWord(*accepted);
    for (const UserDictionaryEntry& entry : document.entries) {
        // Compares normalised forms, so another spelling of a known word changes nothing, not even
        // the stored spelling.
        if (normalizeDictionaryWord(entry.value) == key)
            return WriteStatus::Unchanged;
    }
    // With kMaxEntries (100000) words loaded this makes 100001, which the save refuses. A longer
    // list, read only up to the limit, is thus not cut short by an append.
    document.entries.push_back({*accepted, hasDistinctiveCase(*accepted)});
    return saveDocumentLocked(document);
}

// The given lines decide words and order; the old document only supplies flags, hidden forms and
// markers. An empty vector removes all words, while the comment lines of the file stay.
UserDictionaryFile::WriteStatus
UserDictionaryFile::replaceWords(const std::vector<std::string>& words) const
{
    if (m_path.empty())
        return WriteStatus::NoPath;
    const WriteLock lock(m_path);
    if (!lock.locked())
        return WriteStatus::Failed;
    const UserDictionaryDocument old = loadDocument();
    std::unordered_map<std::string, UserDictionaryEntry> byKey;
    for (const UserDictionaryEntry& entry : old.entries)
        byKey.try_emplace(normalizeDictionaryWord(entry.value), entry);

    UserDictionaryDocument document;
    // Copied whole, including forms of words about to go; saveDocumentLocked drops those whose key
    // is no longer among the entries.
    document.hiddenForms = old.hiddenForms;
    document.expansionVersion = old.expansionVersion;
    document.expansionStatus = old.expansionStatus;
    std::unordered_set<std::string> taken;
    for (const std::string& line : words) {
        const auto word = acceptedWord(line);
        if (!word)
            continue;
        const std::string key = normalizeDictionaryWord(*word);
        // The first line with a key wins, so a later line with another spelling of the same word
        // is ignored.
        if (!taken.insert(key).second)
            continue;
        const auto found = byKey.find(key);
        // A line spelled differently from the stored entry counts as a new decision by the user,
        // so its flag is worked out again from the new spelling.
        if (found != byKey.end() && found->second.value == *word)
            document.entries.push_back(found->second);
        else
            document.entries.push_back({*word, hasDistinctiveCase(*word)});
    }
    return saveDocumentLocked(document);
}

} // namespace tolvin
