#include "cloud/DictionarySyncService.h"

#include "cloud/AuthenticatedHttpClient.h"
#include "cloud/ServiceEndpoints.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/UserDictionaryFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <QSettings>

#include <variant>

namespace tolvin {

namespace {

const QString kPendingKey = QStringLiteral("dictionarySync/pendingUpload");

DictionarySyncService::Exchange toExchange(const HttpResult& result)
{
    DictionarySyncService::Exchange exchange;
    if (const auto* response = std::get_if<HttpResponse>(&result)) {
        exchange.answered = true;
        exchange.status = response->statusCode;
        exchange.body = response->body;
    }
    return exchange;
}

bool readPendingSetting()
{
    return QSettings().value(kPendingKey, false).toBool();
}

// The document the service's entries make when merged into the local one: its hidden forms
// and expansion texts with the local hidden forms added.
UserDictionaryDocument mergedDocument(const UserDictionaryDocument& local,
                                      const UserDictionaryDocument& server,
                                      std::vector<UserDictionaryEntry> entries)
{
    UserDictionaryDocument document = server;
    document.entries = std::move(entries);
    for (const auto& [key, forms] : local.hiddenForms)
        document.hiddenForms.try_emplace(key, forms);
    return document;
}

} // namespace

DictionarySyncService::DictionarySyncService(AuthenticatedHttpClient& client,
                                             DictionaryManager& dictionary,
                                             std::function<std::string()> baseUrl,
                                             std::function<std::string()> deviceId)
    : m_client(client), m_dictionary(dictionary), m_baseUrl(std::move(baseUrl)),
      m_deviceId(std::move(deviceId)), m_pending(readPendingSetting())
{}

DictionarySyncService::~DictionarySyncService()
{
    stop();
}

void DictionarySyncService::setUploadDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_workerMutex);
    m_uploadDelay = delay;
}

bool DictionarySyncService::isPending() const
{
    std::lock_guard lock(m_stateMutex);
    return m_pending;
}

void DictionarySyncService::setPending(bool pending)
{
    {
        std::lock_guard lock(m_stateMutex);
        if (m_pending == pending)
            return;
        m_pending = pending;
    }
    persistPending();
}

void DictionarySyncService::clearPendingIfSettled(const UserDictionaryFile& file,
                                                  const std::vector<UserDictionaryEntry>& entries,
                                                  std::uint64_t changesSeen)
{
    // A change saved after the document settled still waits for its upload: the file then
    // differs, or the change's notification has come since `changesSeen` was taken.
    if (computeEntriesHash(file.loadDocument().entries) != computeEntriesHash(entries))
        return;
    {
        std::lock_guard lock(m_stateMutex);
        if (!m_pending || m_changes != changesSeen)
            return;
        m_pending = false;
    }
    persistPending();
}

std::shared_ptr<const ICancellableTask> DictionarySyncService::requestToken() const
{
    std::lock_guard lock(m_cancelMutex);
    return m_cancel;
}

void DictionarySyncService::cancelRequests()
{
    std::lock_guard lock(m_cancelMutex);
    m_cancel->cancel();
}

void DictionarySyncService::persistPending()
{
    std::lock_guard persist(m_persistMutex);
    QSettings settings;
    settings.setValue(kPendingKey, isPending());
    settings.sync();
}

void DictionarySyncService::wakeWorker()
{
    {
        std::lock_guard lock(m_workerMutex);
        m_wake = true;
    }
    m_workerWake.notify_all();
}

std::unique_ptr<UserDictionaryFile> DictionarySyncService::userFile() const
{
    const std::filesystem::path path = m_dictionary.userDictionaryPath();
    if (path.empty())
        return nullptr;
    return std::make_unique<UserDictionaryFile>(path);
}

void DictionarySyncService::recordDigests(const UserDictionaryDocument& agreed, bool entriesToo)
{
    const std::string words = computeWordsHash(entryValues(agreed.entries));
    const std::string entries = computeEntriesHash(agreed.entries);
    std::lock_guard lock(m_stateMutex);
    m_lastWordsHash = words;
    if (entriesToo)
        m_lastEntriesHash = entries;
}

bool DictionarySyncService::sameDocument(const UserDictionaryDocument& a,
                                         const UserDictionaryDocument& b)
{
    return a.entries == b.entries && a.hiddenForms == b.hiddenForms &&
           a.expansionVersion == b.expansionVersion && a.expansionStatus == b.expansionStatus;
}

namespace {

bool writeFailed(UserDictionaryFile::WriteStatus status)
{
    return status != UserDictionaryFile::WriteStatus::Written &&
           status != UserDictionaryFile::WriteStatus::Unchanged;
}

} // namespace

void DictionarySyncService::initialSync()
{
    if (isPending())
        return; // nothing is downloaded while local changes wait
    std::lock_guard operation(m_operationMutex);
    const std::unique_ptr<UserDictionaryFile> file = userFile();
    if (!file)
        return;
    const Exchange exchange = download();
    if (!exchange.answered)
        return;
    if (exchange.status == 404) {
        if (!file->readWordList().empty()) {
            setPending(true);
            wakeWorker();
        }
        return;
    }
    if (exchange.status != 200)
        return;
    const DictionarySyncReply reply = parseSyncResponse(exchange.body);
    if (!reply.document)
        return;
    const UserDictionaryDocument& server = *reply.document;
    const std::vector<UserDictionaryEntry> base = loadBaseEntries();

    // Compared and written under the file's lock, so a word saved meanwhile is either in what
    // is compared or saved after the write.
    enum class Outcome { Skipped, Adopted, Merged } outcome = Outcome::Skipped;
    const UserDictionaryFile::WriteStatus status =
        file->update([&](const UserDictionaryDocument& local) -> std::optional<UserDictionaryDocument> {
            // A local change waits for its upload, which merges.
            if (isPending())
                return std::nullopt;
            // A local document that differs from the one last agreed holds changes the
            // service has not seen (made before a restart, or by hand, or just now): merge
            // them instead of writing over them.
            if (computeEntriesHash(local.entries) != computeEntriesHash(base)) {
                std::vector<UserDictionaryEntry> entries =
                    mergeEntries(base, local.entries, server.entries);
                if (entries != server.entries) {
                    outcome = Outcome::Merged;
                    UserDictionaryDocument merged =
                        mergedDocument(local, server, std::move(entries));
                    return sameDocument(merged, local) ? std::nullopt
                                                       : std::optional(std::move(merged));
                }
            }
            outcome = Outcome::Adopted;
            return sameDocument(local, server) ? std::nullopt : std::optional(server);
        });
    // A document that could not be written is not agreed: the base stays, so the next upload
    // merges with the service's copy instead of sending the old words as its successor.
    if (outcome == Outcome::Skipped || writeFailed(status))
        return;
    saveSyncState(server, reply.revision);
    if (outcome == Outcome::Merged)
        setPending(true);
    else
        recordDigests(server, true);
    if (status == UserDictionaryFile::WriteStatus::Written)
        m_dictionary.reload();
    if (outcome == Outcome::Merged)
        wakeWorker();
}

void DictionarySyncService::restoreIfLocalEmpty()
{
    std::lock_guard operation(m_operationMutex);
    const std::unique_ptr<UserDictionaryFile> file = userFile();
    if (!file || !file->readWordList().empty() || isPending())
        return; // an emptied dictionary waiting for upload is the user's wish
    const Exchange exchange = download();
    if (!exchange.answered || exchange.status != 200)
        return;
    const DictionarySyncReply reply = parseSyncResponse(exchange.body);
    if (!reply.document || reply.document->entries.empty())
        return;
    const UserDictionaryFile::WriteStatus status =
        file->update([&](const UserDictionaryDocument& local) -> std::optional<UserDictionaryDocument> {
            if (isPending() || !local.entries.empty())
                return std::nullopt;
            return *reply.document;
        });
    if (status != UserDictionaryFile::WriteStatus::Written)
        return;
    saveSyncState(*reply.document, reply.revision);
    m_dictionary.reload();
    recordDigests(*reply.document, false);
}

void DictionarySyncService::upload()
{
    std::lock_guard operation(m_operationMutex);
    const std::unique_ptr<UserDictionaryFile> file = userFile();
    if (!file)
        return;
    const std::uint64_t changesSeen = changeCount();
    UserDictionaryDocument local = file->loadDocument();
    std::vector<UserDictionaryEntry> base = loadBaseEntries();
    std::optional<std::int64_t> revision = loadRevision();
    {
        const std::string words = computeWordsHash(entryValues(local.entries));
        const std::string entries = computeEntriesHash(local.entries);
        std::unique_lock lock(m_stateMutex);
        if (!m_lastWordsHash.empty() && words == m_lastWordsHash && entries == m_lastEntriesHash) {
            // Nothing changed since the service last agreed: nothing waits any more.
            lock.unlock();
            clearPendingIfSettled(*file, local.entries, changesSeen);
            return;
        }
    }

    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
        const Exchange exchange = sendUpload(
            buildUploadBody(local, m_deviceId ? m_deviceId() : std::string(), revision, now));
        if (!exchange.answered || (exchange.status != 200 && exchange.status != 201))
            return;
        DictionarySyncReply reply = parseSyncResponse(exchange.body);
        if (!reply.conflict) {
            const UserDictionaryDocument agreed = reply.document ? *reply.document : local;
            // Compared and written under the file's lock: a change saved while the request
            // ran is merged in and stays pending.
            bool changedMeanwhile = false;
            const UserDictionaryFile::WriteStatus status = file->update(
                [&](const UserDictionaryDocument& current) -> std::optional<UserDictionaryDocument> {
                    if (computeEntriesHash(current.entries) != computeEntriesHash(local.entries)) {
                        changedMeanwhile = true;
                        UserDictionaryDocument merged = mergedDocument(
                            current, agreed,
                            mergeEntries(local.entries, current.entries, agreed.entries));
                        return sameDocument(merged, current) ? std::nullopt
                                                             : std::optional(std::move(merged));
                    }
                    return sameDocument(current, agreed) ? std::nullopt : std::optional(agreed);
                });
            // Not written: the service holds what was sent, the base stays the older one, so
            // the next upload meets a conflict and merges instead of dropping words.
            if (writeFailed(status))
                return;
            saveSyncState(agreed, reply.revision);
            recordDigests(agreed, true);
            if (status == UserDictionaryFile::WriteStatus::Written)
                m_dictionary.reload();
            if (changedMeanwhile) {
                setPending(true);
                wakeWorker();
            } else {
                clearPendingIfSettled(*file, agreed.entries, changesSeen);
            }
            return;
        }
        if (attempt > 0 || !reply.document || !reply.revision)
            return; // a second conflict, or one that cannot be merged: try again later
        // The service moved on: merge its copy into the current local one and send that.
        UserDictionaryDocument merged;
        const UserDictionaryFile::WriteStatus status = file->update(
            [&](const UserDictionaryDocument& current) -> std::optional<UserDictionaryDocument> {
                merged = UserDictionaryDocument();
                merged.entries = mergeEntries(base, current.entries, reply.document->entries);
                return sameDocument(merged, current) ? std::nullopt : std::optional(merged);
            });
        if (writeFailed(status))
            return;
        local = std::move(merged);
        base = reply.document->entries;
        revision = reply.revision;
    }
}

void DictionarySyncService::uploadLoop()
{
    for (;;) {
        std::unique_lock lock(m_workerMutex);
        m_workerWake.wait(lock, [this] { return m_stop || m_wake; });
        if (m_stop)
            return;
        m_wake = false;
        const auto until = std::chrono::steady_clock::now() + m_uploadDelay;
        m_workerWake.wait_until(lock, until, [this, until] {
            return m_stop || std::chrono::steady_clock::now() >= until;
        });
        if (m_stop)
            return;
        lock.unlock();
        startUploadThread();
    }
}

void DictionarySyncService::runInSlotLocked(std::function<void()> job)
{
    m_slotJobs.push_back(std::move(job));
    if (m_slotBusy)
        return; // the running thread takes it when its job is done
    if (m_slot.joinable())
        m_slot.join(); // it has ended: it cleared the busy flag as its last step
    m_slotBusy = true;
    m_slot = std::thread([this] {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard slot(m_slotMutex);
                if (m_slotJobs.empty()) {
                    m_slotBusy = false;
                    return;
                }
                next = std::move(m_slotJobs.front());
                m_slotJobs.pop_front();
            }
            try {
                next();
            } catch (...) {
            }
        }
    });
}

void DictionarySyncService::startUploadThread()
{
    bool idle = false;
    if (!m_uploading.compare_exchange_strong(idle, true)) {
        // An upload runs: this one is not started now, but the worker makes one more pass
        // when it ends, so a change made meanwhile does not wait for the next one.
        m_uploadAgain.store(true);
        return;
    }
    std::lock_guard slot(m_slotMutex);
    runInSlotLocked([this] {
        try {
            upload();
        } catch (...) {
        }
        m_uploading.store(false);
        if (m_uploadAgain.exchange(false))
            wakeWorker();
    });
}

void DictionarySyncService::start()
{
    std::lock_guard lock(m_workerThreadMutex);
    if (m_worker.joinable())
        return;
    {
        std::lock_guard worker(m_workerMutex);
        m_stop = false;
    }
    if (isPending())
        startUploadThread();
    m_worker = std::thread([this] {
        try {
            uploadLoop();
        } catch (...) {
        }
    });
}

void DictionarySyncService::stop()
{
    // Requests under way end now instead of running to their time-out.
    cancelRequests();
    {
        std::lock_guard lock(m_workerThreadMutex);
        {
            std::lock_guard worker(m_workerMutex);
            m_stop = true;
        }
        m_workerWake.notify_all();
        if (m_worker.joinable())
            m_worker.join();
        m_worker = std::thread();
    }
    std::thread slot;
    {
        std::lock_guard lock(m_slotMutex);
        slot = std::move(m_slot);
    }
    if (slot.joinable())
        slot.join();
    std::lock_guard lock(m_cancelMutex);
    m_cancel = std::make_shared<CancellationToken>();
}

void DictionarySyncService::notifyChanged()
{
    {
        std::lock_guard lock(m_stateMutex);
        ++m_changes;
    }
    setPending(true);
    wakeWorker();
}

std::uint64_t DictionarySyncService::changeCount() const
{
    std::lock_guard lock(m_stateMutex);
    return m_changes;
}

void DictionarySyncService::syncAsync(std::function<void()> completion)
{
    // Never waits: a synchronisation asked for while one runs (or an upload) is run after it,
    // and requests that come before it starts share it.
    std::lock_guard slot(m_slotMutex);
    m_syncCompletions.push_back(std::move(completion));
    if (m_syncQueued)
        return;
    m_syncQueued = true;
    runInSlotLocked([this] {
        std::vector<std::function<void()>> completions;
        {
            std::lock_guard lock(m_slotMutex);
            completions.swap(m_syncCompletions);
            m_syncQueued = false;
        }
        runBackgroundSync(completions);
    });
}

void DictionarySyncService::runBackgroundSync(
    const std::vector<std::function<void()>>& completions)
{
    try {
        // Changes still waiting (an upload that failed) go out first; the download follows
        // once nothing waits.
        if (isPending())
            upload();
        initialSync();
    } catch (...) {
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    for (const std::function<void()>& completion : completions) {
        if (completion && app)
            QMetaObject::invokeMethod(app, completion, Qt::QueuedConnection);
    }
}

DictionarySyncService::Exchange DictionarySyncService::download()
{
    const std::string url = buildSyncUrl(m_baseUrl ? m_baseUrl() : std::string(),
                                         m_deviceId ? m_deviceId() : std::string());
    const std::shared_ptr<const ICancellableTask> token = requestToken();
    return toExchange(m_client.get(url, {}, token.get()));
}

DictionarySyncService::Exchange DictionarySyncService::sendUpload(const std::string& body)
{
    const std::string url =
        endpoints::serviceUrl(m_baseUrl ? m_baseUrl() : std::string(), endpoints::kDictionarySync);
    const std::shared_ptr<const ICancellableTask> token = requestToken();
    return toExchange(m_client.post(url, body, {}, token.get()));
}

} // namespace tolvin
