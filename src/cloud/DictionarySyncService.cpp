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

void DictionarySyncService::clearPendingIfFileHolds(const UserDictionaryFile& file,
                                                    const std::vector<UserDictionaryEntry>& entries)
{
    // A change saved after the document just settled still waits for its upload.
    if (computeEntriesHash(file.loadDocument().entries) == computeEntriesHash(entries))
        setPending(false);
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

bool DictionarySyncService::writeIfChanged(const UserDictionaryFile& file,
                                           const UserDictionaryDocument& document)
{
    // The files are rewritten only when the document differs from them, so that writing back
    // what is already there never races a change being saved.
    const UserDictionaryDocument current = file.loadDocument();
    if (current.entries == document.entries && current.hiddenForms == document.hiddenForms &&
        current.expansionVersion == document.expansionVersion &&
        current.expansionStatus == document.expansionStatus)
        return false;
    file.saveDocument(document);
    return true;
}

void DictionarySyncService::adopt(const UserDictionaryFile& file,
                                  const UserDictionaryDocument& document,
                                  std::optional<std::int64_t> revision)
{
    const bool written = writeIfChanged(file, document);
    saveSyncState(document, revision);
    if (written)
        m_dictionary.reload();
}

bool DictionarySyncService::stillUnchanged(const UserDictionaryFile& file,
                                           const UserDictionaryDocument& read) const
{
    // Checked right before a write, so that a change saved meanwhile is not written over.
    return !isPending() &&
           computeEntriesHash(file.loadDocument().entries) == computeEntriesHash(read.entries);
}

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
    // A local change made while the request ran waits for its upload, which merges.
    if (isPending())
        return;
    // A local document that differs from the one last agreed holds changes the service has
    // not seen (made before a restart, or by hand): merge them instead of writing over them.
    const UserDictionaryDocument local = file->loadDocument();
    const std::vector<UserDictionaryEntry> base = loadBaseEntries();
    std::optional<UserDictionaryDocument> merged;
    if (computeEntriesHash(local.entries) != computeEntriesHash(base)) {
        std::vector<UserDictionaryEntry> entries =
            mergeEntries(base, local.entries, reply.document->entries);
        if (entries != reply.document->entries)
            merged = mergedDocument(local, *reply.document, std::move(entries));
    }
    if (!stillUnchanged(*file, local))
        return;
    if (merged) {
        writeIfChanged(*file, *merged);
        saveSyncState(*reply.document, reply.revision);
        setPending(true);
        m_dictionary.reload();
        wakeWorker();
        return;
    }
    adopt(*file, *reply.document, reply.revision);
    recordDigests(*reply.document, true);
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
    if (isPending() || !file->readWordList().empty())
        return;
    adopt(*file, *reply.document, reply.revision);
    recordDigests(*reply.document, false);
}

void DictionarySyncService::upload()
{
    std::lock_guard operation(m_operationMutex);
    const std::unique_ptr<UserDictionaryFile> file = userFile();
    if (!file)
        return;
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
            clearPendingIfFileHolds(*file, local.entries);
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
            // A change saved while the request ran is merged in and stays pending.
            const UserDictionaryDocument current = file->loadDocument();
            if (computeEntriesHash(current.entries) != computeEntriesHash(local.entries)) {
                const bool written = writeIfChanged(
                    *file,
                    mergedDocument(current, agreed,
                                   mergeEntries(local.entries, current.entries, agreed.entries)));
                saveSyncState(agreed, reply.revision);
                recordDigests(agreed, true);
                if (written)
                    m_dictionary.reload();
                setPending(true);
                wakeWorker();
                return;
            }
            adopt(*file, agreed, reply.revision);
            markUploaded(*file, agreed);
            return;
        }
        if (attempt > 0 || !reply.document || !reply.revision)
            return; // a second conflict, or one that cannot be merged: try again later
        // The service moved on: merge its copy into the current local one and send that.
        const UserDictionaryDocument current = file->loadDocument();
        UserDictionaryDocument merged;
        merged.entries = mergeEntries(base, current.entries, reply.document->entries);
        writeIfChanged(*file, merged);
        local = std::move(merged);
        base = reply.document->entries;
        revision = reply.revision;
    }
}

void DictionarySyncService::markUploaded(const UserDictionaryFile& file,
                                         const UserDictionaryDocument& agreed)
{
    recordDigests(agreed, true);
    clearPendingIfFileHolds(file, agreed.entries);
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

void DictionarySyncService::startUploadThread()
{
    std::lock_guard slot(m_slotMutex);
    bool idle = false;
    if (!m_uploading.compare_exchange_strong(idle, true)) {
        // An upload runs: this one is not started now, but the worker makes one more pass
        // when it ends, so a change made meanwhile does not wait for the next one.
        m_uploadAgain.store(true);
        return;
    }
    if (m_slot.joinable())
        m_slot.join();
    m_slot = std::thread([this] {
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
    std::lock_guard slot(m_slotMutex);
    if (m_slot.joinable())
        m_slot.join();
}

void DictionarySyncService::notifyChanged()
{
    setPending(true);
    wakeWorker();
}

void DictionarySyncService::syncAsync(std::function<void()> completion)
{
    std::lock_guard slot(m_slotMutex);
    if (m_slot.joinable())
        m_slot.join();
    m_slot =
        std::thread([this, completion = std::move(completion)] { runBackgroundSync(completion); });
}

void DictionarySyncService::runBackgroundSync(const std::function<void()>& completion)
{
    try {
        initialSync();
    } catch (...) {
        return;
    }
    if (completion) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, completion, Qt::QueuedConnection);
    }
}

DictionarySyncService::Exchange DictionarySyncService::download()
{
    const std::string url = buildSyncUrl(m_baseUrl ? m_baseUrl() : std::string(),
                                         m_deviceId ? m_deviceId() : std::string());
    return toExchange(m_client.get(url, {}, nullptr));
}

DictionarySyncService::Exchange DictionarySyncService::sendUpload(const std::string& body)
{
    const std::string url =
        endpoints::serviceUrl(m_baseUrl ? m_baseUrl() : std::string(), endpoints::kDictionarySync);
    return toExchange(m_client.post(url, body, {}, nullptr));
}

} // namespace tolvin
