#pragma once

#include "dictionary/UserDictionaryDocument.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolvin {

class AuthenticatedHttpClient;
class DictionaryManager;
class UserDictionaryFile;

// What one reply of "/api/dictionary/sync" carries.
struct DictionarySyncReply
{
    std::optional<UserDictionaryDocument> document;
    std::optional<std::int64_t> revision;
    bool conflict = false;
};

// Keeps the user dictionary in step with the copy the maker's service holds for this device:
// downloads and adopts it at start and on request, uploads the local document a few seconds
// after each local change and settles a conflict with a three-way merge. Silent: failures
// leave everything as it was and the next change tries again.
//
// Local changes not yet accepted by the service are remembered in the settings store
// ("dictionarySync/pendingUpload"), so they survive a restart; a download never writes over
// them: while they wait nothing is downloaded, and a local document that differs from the last
// agreed one is merged with the download instead of being replaced.
//
// The static members are the wire format, the digests, the stored base state and the merge.
class DictionarySyncService
{
public:
    // `baseUrl` gives the service base address and `deviceId` this device's identifier; both
    // are asked for each request.
    DictionarySyncService(AuthenticatedHttpClient& client, DictionaryManager& dictionary,
                          std::function<std::string()> baseUrl,
                          std::function<std::string()> deviceId);
    // Stops the threads (see stop()).
    ~DictionarySyncService();
    DictionarySyncService(const DictionarySyncService&) = delete;
    DictionarySyncService& operator=(const DictionarySyncService&) = delete;

    // Downloads the service's copy and adopts it (blocking); nothing while local changes wait.
    void initialSync();
    // Adopts the service's copy when the local dictionary is empty (blocking).
    void restoreIfLocalEmpty();
    // Starts the upload worker (once); uploads at once when local changes wait.
    void start();
    // Ends the worker and waits for the running upload or download.
    void stop();
    // The local dictionary changed: uploads it after the upload delay. Any thread.
    void notifyChanged();
    // Runs initialSync on a new thread (after the running one ends), then queues `completion`
    // (may be empty) to the application object.
    void syncAsync(std::function<void()> completion);

    // How long an upload waits after a change (3 s).
    void setUploadDelay(std::chrono::milliseconds delay);
    // Whether local changes wait for the service.
    bool isPending() const;

    // base + "/api/dictionary/sync?device_id=" + id + "&schema_version=2".
    static std::string buildSyncUrl(std::string_view baseUrl, std::string_view deviceId);
    // The compact JSON body of an upload of `document` (its entries only).
    static std::string buildUploadBody(const UserDictionaryDocument& document,
                                       std::string_view deviceId,
                                       std::optional<std::int64_t> baseRevision,
                                       std::int64_t timestampMs);
    // The dictionary document of a reply body; nothing unless the body is a JSON object
    // carrying its word list ("entries", or the older "words"), so a reply without one can
    // never stand for an empty dictionary.
    static std::optional<UserDictionaryDocument> parseDocument(std::string_view body);
    static DictionarySyncReply parseSyncResponse(std::string_view body);
    // SHA-256 (64 lower-case hex digits) of the lower-cased values, sorted, one per line.
    static std::string computeWordsHash(const std::vector<std::string>& values);
    // SHA-256 of "lower NUL value NUL flag" per entry, in order, one per line.
    static std::string computeEntriesHash(const std::vector<UserDictionaryEntry>& entries);
    static std::vector<std::string> entryValues(const std::vector<UserDictionaryEntry>& entries);
    // Three-way merge by lower-cased value: a local deletion or change wins, then a change
    // on the service; local entries first, in local order, then the service's own.
    static std::vector<UserDictionaryEntry>
    mergeEntries(const std::vector<UserDictionaryEntry>& base,
                 const std::vector<UserDictionaryEntry>& local,
                 const std::vector<UserDictionaryEntry>& server);

    // The base state: the entries and revision last agreed with the service, kept in the
    // settings store under "dictionarySync/baseEntries" and "dictionarySync/revision".
    static std::vector<UserDictionaryEntry> loadBaseEntries();
    static std::optional<std::int64_t> loadRevision();
    // Stores the document's entries and, when given, the revision; flushes the store.
    static void saveSyncState(const UserDictionaryDocument& document,
                              std::optional<std::int64_t> revision);

    // One exchange with the service: `answered` false for a network failure.
    struct Exchange
    {
        bool answered = false;
        int status = 0;
        std::string body;
    };

private:
    Exchange download();
    Exchange sendUpload(const std::string& body);
    std::unique_ptr<UserDictionaryFile> userFile() const;
    // Writes the document unless the files already hold it; true when written.
    static bool writeIfChanged(const UserDictionaryFile& file,
                               const UserDictionaryDocument& document);
    // Writes the document as the local dictionary (when it differs), stores the base state and
    // reloads.
    void adopt(const UserDictionaryFile& file, const UserDictionaryDocument& document,
               std::optional<std::int64_t> revision);
    // No change is waiting and the file still holds what `read` was read from.
    bool stillUnchanged(const UserDictionaryFile& file, const UserDictionaryDocument& read) const;
    void recordDigests(const UserDictionaryDocument& agreed, bool entriesToo);
    void upload();
    void uploadLoop();
    void startUploadThread();
    // Records the agreed digests and clears the pending flag unless the file changed since.
    void markUploaded(const UserDictionaryFile& file, const UserDictionaryDocument& agreed);
    void runBackgroundSync(const std::function<void()>& completion);
    void setPending(bool pending);
    void clearPendingIfFileHolds(const UserDictionaryFile& file,
                                 const std::vector<UserDictionaryEntry>& entries);
    void persistPending();
    void wakeWorker();

    AuthenticatedHttpClient& m_client;
    DictionaryManager& m_dictionary;
    std::function<std::string()> m_baseUrl;
    std::function<std::string()> m_deviceId;

    // State lock: the pending flag and the digests of the document last agreed.
    mutable std::mutex m_stateMutex;
    bool m_pending = false;
    std::string m_lastWordsHash;
    std::string m_lastEntriesHash;
    // Writes the pending flag to the settings store, one write at a time, the latest value.
    std::mutex m_persistMutex;

    // Worker lock: the stop and wake flags.
    std::mutex m_workerMutex;
    std::condition_variable m_workerWake;
    bool m_stop = false;
    bool m_wake = false;
    std::chrono::milliseconds m_uploadDelay{3000};

    // Serialises whole downloads and uploads, so two never read and write the files together.
    std::mutex m_operationMutex;

    std::atomic<bool> m_uploading{false};
    // An upload start came while one ran.
    std::atomic<bool> m_uploadAgain{false};
    // Guards the worker thread object (start and stop).
    std::mutex m_workerThreadMutex;
    std::thread m_worker;
    // Guards the slot: the GUI thread and the worker both start threads in it, one at a time,
    // each first waiting for the thread already there.
    std::mutex m_slotMutex;
    // The most recent upload or background-download thread.
    std::thread m_slot;
};

} // namespace tolvin
