#pragma once

#include "cloud/HttpTypes.h"
#include "dictionary/UserDictionaryDocument.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
    // Cancels the requests under way, ends the worker and waits for the running upload or
    // download, which end at once. A later start() works again.
    void stop();
    // Cancels the requests under way and those made until stop() (shut-down calls it before
    // it waits for the start-up steps).
    void cancelRequests();
    // The local dictionary changed: uploads it after the upload delay. Any thread.
    void notifyChanged();
    // Never blocks: sends local changes still waiting, then downloads and adopts the service's
    // copy (initialSync), on the service's own thread after the upload or download running
    // there; then queues `completion` (may be empty) to the application object. For the
    // settings window each time it is shown.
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
    // carrying its word list ("entries", or the older "words") and every element of that list
    // is an entry with a word (or, for "words", a word), so a reply without one, or with a
    // damaged one, can never stand for a dictionary holding fewer words.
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
    static bool sameDocument(const UserDictionaryDocument& a, const UserDictionaryDocument& b);
    void recordDigests(const UserDictionaryDocument& agreed, bool entriesToo);
    void upload();
    void uploadLoop();
    void startUploadThread();
    // Queues a job for the slot's thread, starting one when none runs. Under m_slotMutex.
    void runInSlotLocked(std::function<void()> job);
    void runBackgroundSync(const std::vector<std::function<void()>>& completions);
    void setPending(bool pending);
    std::uint64_t changeCount() const;
    // Clears the pending flag when the file holds `entries` and no change was notified since
    // changeCount() gave `changesSeen`.
    void clearPendingIfSettled(const UserDictionaryFile& file,
                               const std::vector<UserDictionaryEntry>& entries,
                               std::uint64_t changesSeen);
    std::shared_ptr<const ICancellableTask> requestToken() const;
    void persistPending();
    void wakeWorker();

    AuthenticatedHttpClient& m_client;
    DictionaryManager& m_dictionary;
    std::function<std::string()> m_baseUrl;
    std::function<std::string()> m_deviceId;

    // State lock: the pending flag and the digests of the document last agreed.
    mutable std::mutex m_stateMutex;
    bool m_pending = false;
    // Notifications so far.
    std::uint64_t m_changes = 0;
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
    // Guards the slot: one thread at a time runs the uploads and background downloads, one job
    // after the other; the GUI thread and the worker only queue jobs, never wait.
    std::mutex m_slotMutex;
    std::thread m_slot;
    bool m_slotBusy = false;
    std::deque<std::function<void()>> m_slotJobs;
    // A background synchronisation is queued; these completions wait for it.
    bool m_syncQueued = false;
    std::vector<std::function<void()>> m_syncCompletions;

    // The requests' cancellation, replaced by a fresh one once stop() has ended everything.
    mutable std::mutex m_cancelMutex;
    std::shared_ptr<CancellationToken> m_cancel = std::make_shared<CancellationToken>();
};

} // namespace tolvin
