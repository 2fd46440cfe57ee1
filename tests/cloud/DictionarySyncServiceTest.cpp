// The dictionary synchronisation against the test service: 404 as no copy, adoption of the
// service's copy, uploads after local changes, conflicts settled by the merge, pending changes
// kept across a restart and a download, replies without a word list, two devices converging,
// and the thread slot used from two threads at once.
#include "cloud/DictionarySyncService.h"
#include "core/Utf8.h"
#include "cloud/CloudFixture.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/UserDictionaryFile.h"
#include "support/TestEnvironment.h"
#include "support/TestService.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace tolvin {
namespace {

using test::TestService;
using Route = TestService::Route;
using ServiceEntries = std::vector<TestService::DictionaryEntry>;

std::vector<std::string> values(const std::vector<UserDictionaryEntry>& entries)
{
    std::vector<std::string> result;
    for (const auto& entry : entries)
        result.push_back(entry.value);
    return result;
}

std::vector<std::string> values(const ServiceEntries& entries)
{
    std::vector<std::string> result;
    for (const auto& entry : entries)
        result.push_back(entry.value);
    return result;
}

#ifndef TOLVIN_CORPUS_HUNSPELL_DIR
#define TOLVIN_CORPUS_HUNSPELL_DIR "/usr/share/hunspell"
#endif

// Every n-th stem of a Hunspell word list (first line: the count), about `count` of them,
// one-word stems only.
std::vector<std::string> hunspellSample(const std::string& file, std::size_t count)
{
    std::vector<std::string> stems;
    std::ifstream in(std::string(TOLVIN_CORPUS_HUNSPELL_DIR) + "/" + file, std::ios::binary);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::string stem = line.substr(0, line.find_first_of("/\t \r"));
        if (!stem.empty() && stem.find_first_of("'.-0123456789") == std::string::npos)
            stems.push_back(std::move(stem));
    }
    std::vector<std::string> sample;
    std::set<std::string> seen;
    const std::size_t stride = std::max<std::size_t>(1, stems.size() / count);
    for (std::size_t i = 0; i < stems.size() && sample.size() < count; i += stride)
        if (seen.insert(toLowerUtf8(stems[i])).second)
            sample.push_back(stems[i]);
    return sample;
}

ServiceEntries serviceEntries(std::initializer_list<std::string> words)
{
    ServiceEntries result;
    for (const auto& word : words)
        result.push_back({word, false});
    return result;
}

// One device: its dictionary manager and synchronisation over the shared test service.
class Device
{
public:
    Device(const test::TestService& service, const HttpClient& http, RequestManager& registry,
           std::shared_ptr<ISecureStorage> storage, std::string deviceId)
        : auth([deviceId] { return deviceId; }, std::move(storage), &http, service.baseUrlUtf8()),
          client(&auth, &http, &registry)
    {
        dictionary.load();
        sync = std::make_shared<DictionarySyncService>(
            client, dictionary, [&service] { return service.baseUrlUtf8(); },
            [deviceId] { return deviceId; });
        sync->setUploadDelay(std::chrono::milliseconds(50));
        std::weak_ptr<DictionarySyncService> weak = sync;
        dictionary.addChangeListener([weak] {
            if (auto alive = weak.lock())
                alive->notifyChanged();
        });
    }
    ~Device() { sync->stop(); }

    UserDictionaryFile file() const { return UserDictionaryFile(dictionary.userDictionaryPath()); }
    std::vector<std::string> localWords() const { return values(file().loadDocument().entries); }
    // The user edits the dictionary (as the dictionary page does): the files, then a reload.
    void edit(std::vector<std::string> words)
    {
        file().replaceWords(words);
        dictionary.reload();
    }
    // The start-up steps.
    void startUp()
    {
        sync->initialSync();
        sync->restoreIfLocalEmpty();
        sync->start();
    }

    DeviceAuthManager auth;
    AuthenticatedHttpClient client;
    DictionaryManager dictionary;
    std::shared_ptr<DictionarySyncService> sync;
};

// One device's own files (the application data folder) and settings store, kept aside while
// another device runs in the same process.
class DeviceState
{
public:
    void activate()
    {
        const QString root = test::appDataDir();
        QDir(root).removeRecursively();
        for (const auto& [name, bytes] : m_files) {
            QDir().mkpath(QFileInfo(root + "/" + name).absolutePath());
            QFile file(root + "/" + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        QSettings settings;
        settings.clear();
        for (auto it = m_settings.begin(); it != m_settings.end(); ++it)
            settings.setValue(it.key(), it.value());
        settings.sync();
    }
    void deactivate()
    {
        const QString root = test::appDataDir();
        m_files.clear();
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                m_files[QDir(root).relativeFilePath(path)] = file.readAll();
        }
        QDir(root).removeRecursively();
        QSettings settings;
        m_settings.clear();
        for (const QString& key : settings.allKeys())
            m_settings.insert(key, settings.value(key));
        settings.clear();
        settings.sync();
    }

private:
    std::map<QString, QByteArray> m_files;
    QVariantMap m_settings;
};

class DictionarySyncServiceTest : public test::CloudFixture
{
protected:
    // Runs one device over its own files and settings: start-up, the steps, then until nothing
    // waits for the service.
    void run(DeviceState& state, const std::string& id, const std::function<void(Device&)>& steps)
    {
        state.activate();
        {
            Device device(service, http, registry, storage, id);
            device.startUp();
            steps(device);
            EXPECT_TRUE(test::waitUntil([&] { return !device.sync->isPending(); }, 30000));
        }
        state.deactivate();
    }
    // Gives a device words of its own before it ever synchronises.
    static void ownWords(DeviceState& state, const std::vector<std::string>& words)
    {
        state.activate();
        UserDictionaryFile(DictionaryManager().userDictionaryPath()).replaceWords(words);
        state.deactivate();
    }
    static std::vector<UserDictionaryEntry> entriesOf(DeviceState& state)
    {
        state.activate();
        auto entries =
            UserDictionaryFile(DictionaryManager().userDictionaryPath()).loadDocument().entries;
        state.deactivate();
        return entries;
    }

    test::ScopedAppDataDir appData;
};

TEST_F(DictionarySyncServiceTest, NoCopyOnTheServiceMeansUploadWhenThereAreLocalWords)
{
    {
        Device device(service, http, registry, storage, "dev-empty");
        device.startUp();
        EXPECT_EQ(service.count(Route::DictionaryDownload), 2); // initial, restore
        EXPECT_FALSE(device.sync->isPending());
        EXPECT_FALSE(service.hasDictionary());
    }
    service.clearRequests();
    UserDictionaryFile(DictionaryManager().userDictionaryPath()).replaceWords({"кот", "Docker"});
    Device device(service, http, registry, storage, "dev-words");
    device.sync->initialSync();
    EXPECT_TRUE(device.sync->isPending());
    device.sync->start(); // uploads at once
    ASSERT_TRUE(test::waitUntil([&] { return service.hasDictionary(); }));
    EXPECT_EQ(values(service.dictionaryEntries()), (std::vector<std::string>{"кот", "Docker"}));
    ASSERT_TRUE(test::waitUntil([&] { return !device.sync->isPending(); }));
    const auto upload = service.requests(Route::DictionaryUpload).front();
    EXPECT_EQ(upload.header("Authorization").left(7), "Bearer ");
    EXPECT_EQ(upload.header("Content-Type"), "application/json");
}

TEST_F(DictionarySyncServiceTest, ServiceCopyIsAdoptedAndBackgroundSyncKeepsRunning)
{
    service.setDictionary(serviceEntries({"alpha", "beta"}), 4);
    Device device(service, http, registry, storage, "dev-a");
    device.startUp();
    EXPECT_EQ(device.localWords(), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(DictionarySyncService::loadRevision(), 4);
    // The adoption's own reload leads to an upload attempt that finds nothing new: no request,
    // and nothing waits any more.
    ASSERT_TRUE(test::waitUntil([&] { return !device.sync->isPending(); }));
    EXPECT_EQ(service.count(Route::DictionaryUpload), 0);

    // A later change on the service arrives with the next background download.
    service.setDictionary(serviceEntries({"alpha", "beta", "gamma"}), 5);
    bool completed = false;
    device.sync->syncAsync([&] { completed = true; });
    ASSERT_TRUE(test::waitUntil([&] { return completed; }));
    EXPECT_EQ(device.localWords(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
}

TEST_F(DictionarySyncServiceTest, LocalChangeIsUploadedAfterTheDelay)
{
    service.setDictionary(serviceEntries({"alpha"}), 1);
    Device device(service, http, registry, storage, "dev-a");
    device.startUp();
    ASSERT_TRUE(test::waitUntil([&] { return !device.sync->isPending(); }));

    device.edit({"alpha", "Kubernetes"});
    device.edit({"alpha", "Kubernetes", "ёжик"});
    ASSERT_TRUE(test::waitUntil([&] { return service.dictionaryEntries().size() == 3; }));
    EXPECT_EQ(values(service.dictionaryEntries()),
              (std::vector<std::string>{"alpha", "Kubernetes", "ёжик"}));
    ASSERT_TRUE(test::waitUntil([&] { return !device.sync->isPending(); }));
    EXPECT_EQ(DictionarySyncService::loadRevision(), service.dictionaryRevision());
    // Both edits came within the delay: at most one upload each, never one per keystroke.
    EXPECT_LE(service.count(Route::DictionaryUpload), 2);
}

TEST_F(DictionarySyncServiceTest, ConflictIsSettledByTheMergeAndSentAgain)
{
    service.setDictionary(serviceEntries({"cat", "dog"}), 1);
    Device device(service, http, registry, storage, "dev-a");
    device.startUp();
    ASSERT_TRUE(test::waitUntil([&] { return !device.sync->isPending(); }));
    // Another device changed the copy meanwhile; here "dog" is deleted and "emu" added.
    service.setDictionary(serviceEntries({"cat", "dog", "fox"}), 2);
    device.edit({"cat", "emu"});
    ASSERT_TRUE(test::waitUntil([&] { return !device.sync->isPending(); }));
    EXPECT_EQ(values(service.dictionaryEntries()), (std::vector<std::string>{"cat", "emu", "fox"}));
    EXPECT_EQ(device.localWords(), (std::vector<std::string>{"cat", "emu", "fox"}));
    EXPECT_EQ(DictionarySyncService::loadRevision(), 3);
}

TEST_F(DictionarySyncServiceTest, ReplyWithoutAWordListNeverWipesTheDictionary)
{
    UserDictionaryFile(DictionaryManager().userDictionaryPath()).replaceWords({"мой", "словарь"});
    DictionarySyncService::saveSyncState(
        UserDictionaryFile(DictionaryManager().userDictionaryPath()).loadDocument(), 3);
    Device device(service, http, registry, storage, "dev-a");
    service.queueReply(Route::DictionaryDownload,
                       TestService::Reply::json(200, R"({"revision":5})"));
    device.sync->initialSync();
    EXPECT_EQ(device.localWords(), (std::vector<std::string>{"мой", "словарь"}));
    EXPECT_EQ(DictionarySyncService::loadRevision(), 3);
}

TEST_F(DictionarySyncServiceTest, PendingChangesSurviveARestartAndADownload)
{
    service.setDictionary(serviceEntries({"alpha"}), 1);
    {
        Device device(service, http, registry, storage, "dev-a");
        device.startUp();
        ASSERT_TRUE(test::waitUntil([&] { return !device.sync->isPending(); }));
        device.sync->stop();
        device.edit({"alpha", "beta"}); // the program ends before the upload
        EXPECT_TRUE(device.sync->isPending());
    }
    service.clearRequests();
    {
        Device device(service, http, registry, storage, "dev-a");
        EXPECT_TRUE(device.sync->isPending());
        device.startUp(); // no download over the waiting change; the upload goes at once
        ASSERT_TRUE(test::waitUntil([&] { return !device.sync->isPending(); }));
        EXPECT_EQ(service.count(Route::DictionaryDownload), 0);
        EXPECT_EQ(values(service.dictionaryEntries()), (std::vector<std::string>{"alpha", "beta"}));
    }
    // A change written while nothing ran (no pending mark) is merged, not overwritten.
    UserDictionaryFile(DictionaryManager().userDictionaryPath())
        .replaceWords({"alpha", "beta", "local"});
    service.setDictionary(serviceEntries({"alpha", "beta", "remote"}), 7);
    Device device(service, http, registry, storage, "dev-a");
    device.startUp();
    ASSERT_TRUE(test::waitUntil([&] { return service.dictionaryEntries().size() == 4; }));
    EXPECT_EQ(device.localWords(), (std::vector<std::string>{"alpha", "beta", "local", "remote"}));
    EXPECT_EQ(values(service.dictionaryEntries()),
              (std::vector<std::string>{"alpha", "beta", "local", "remote"}));
}

TEST_F(DictionarySyncServiceTest, FailuresChangeNothing)
{
    service.setDictionary(serviceEntries({"alpha"}), 1);
    UserDictionaryFile(DictionaryManager().userDictionaryPath()).replaceWords({"alpha"});
    Device device(service, http, registry, storage, "dev-a");
    for (TestService::Reply reply :
         {TestService::Reply::json(500, R"({"entries":[]})"), TestService::Reply::brokenJson(),
          TestService::Reply::dropConnection()}) {
        service.queueReply(Route::DictionaryDownload, reply);
        device.sync->initialSync();
        EXPECT_EQ(device.localWords(), std::vector<std::string>{"alpha"});
    }
    // An upload that fails keeps the change waiting; the next notification sends it.
    device.sync->start();
    service.queueReply(Route::DictionaryUpload, TestService::Reply::json(503, "{}"));
    device.edit({"alpha", "beta"});
    ASSERT_TRUE(test::waitUntil([&] { return service.count(Route::DictionaryUpload) == 1; }));
    EXPECT_TRUE(device.sync->isPending());
    device.sync->notifyChanged();
    ASSERT_TRUE(test::waitUntil([&] { return !device.sync->isPending(); }));
    EXPECT_EQ(values(service.dictionaryEntries()), (std::vector<std::string>{"alpha", "beta"}));
}

TEST_F(DictionarySyncServiceTest, TwoDevicesConverge)
{
    // The devices keep their own files and settings; the test swaps them in and out.
    DeviceState first;
    DeviceState second;
    const auto nothing = [](Device&) {};
    run(first, "dev-1", [](Device& d) { d.edit({"alpha", "beta"}); });
    ownWords(second, {"gamma"});
    run(second, "dev-2", nothing);
    EXPECT_EQ(values(service.dictionaryEntries()),
              (std::vector<std::string>{"gamma", "alpha", "beta"}));
    run(first, "dev-1", [](Device& d) { d.edit({"gamma", "alpha"}); }); // removes beta
    run(second, "dev-2", nothing);

    const std::vector<std::string> expected{"gamma", "alpha"};
    EXPECT_EQ(values(service.dictionaryEntries()), expected);
    EXPECT_EQ(values(entriesOf(first)), expected);
    EXPECT_EQ(values(entriesOf(second)), expected);
}

TEST_F(DictionarySyncServiceTest, RealWordListsConvergeWithTheirCapitalisation)
{
    // Stems of Debian's Hunspell dictionaries, proper nouns and abbreviations included: the
    // first device has English and Russian words, the second other Russian words and half of
    // the first one's.
    const std::vector<std::string> english = hunspellSample("en_US.dic", 1500);
    const std::vector<std::string> russian = hunspellSample("ru_RU.dic", 1500);
    ASSERT_GE(english.size(), 1000u);
    ASSERT_GE(russian.size(), 1000u);
    std::vector<std::string> mine(english.begin(), english.end());
    mine.insert(mine.end(), russian.begin(), russian.begin() + 700);
    std::vector<std::string> theirs(russian.begin() + 350, russian.end());

    DeviceState first;
    DeviceState second;
    ownWords(first, mine);
    ownWords(second, theirs);
    const auto nothing = [](Device&) {};
    run(first, "dev-1", nothing);
    run(second, "dev-2", nothing);
    run(first, "dev-1", nothing);

    const auto firstEntries = entriesOf(first);
    const auto secondEntries = entriesOf(second);
    EXPECT_EQ(DictionarySyncService::computeEntriesHash(firstEntries),
              DictionarySyncService::computeEntriesHash(secondEntries));
    EXPECT_EQ(values(service.dictionaryEntries()), values(firstEntries));
    // The union of both, each word once, in merge order: the second device's words first.
    std::vector<std::string> expected = theirs;
    for (const std::string& word : mine)
        if (std::find(theirs.begin(), theirs.end(), word) == theirs.end())
            expected.push_back(word);
    std::vector<std::string> accepted = values(firstEntries);
    EXPECT_EQ(accepted.size(), expected.size());
    EXPECT_EQ(accepted, expected);
    // Capitalised stems (names, abbreviations) arrive case-sensitive on the other device.
    std::size_t caseSensitive = 0;
    for (const auto& entry : secondEntries)
        caseSensitive += entry.caseSensitive ? 1 : 0;
    EXPECT_GT(caseSensitive, 0u);
    for (const auto& entry : firstEntries) {
        if (entry.value == "NASA" || entry.value == "Москва") {
            EXPECT_TRUE(entry.caseSensitive) << entry.value;
        }
    }
}

TEST_F(DictionarySyncServiceTest, ThreadSlotIsSharedSafelyBetweenTheWindowAndTheWorker)
{
    // The window asks for background downloads while the worker starts uploads of real
    // changes: both put threads into the one slot.
    service.setDictionary(serviceEntries({"alpha"}), 1);
    service.setDelayMsForAll(3);
    Device device(service, http, registry, storage, "dev-a");
    device.sync->setUploadDelay(std::chrono::milliseconds(0));
    device.startUp();
    std::atomic<int> completions{0};
    std::thread editor([&] {
        for (int i = 0; i < 26; ++i) {
            device.edit({"alpha", std::string("word") + static_cast<char>('a' + i)});
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    for (int i = 0; i < 30; ++i)
        device.sync->syncAsync([&] { ++completions; });
    editor.join();
    EXPECT_TRUE(test::waitUntil([&] { return completions.load() == 30; }));
    // Everything settles on one dictionary, here and on the service.
    device.sync->notifyChanged();
    ASSERT_TRUE(test::waitUntil([&] { return !device.sync->isPending(); }));
    device.sync->stop();
    EXPECT_EQ(device.localWords(), values(service.dictionaryEntries()));
    EXPECT_EQ(device.localWords(), (std::vector<std::string>{"alpha", "wordz"}));
}

} // namespace
} // namespace tolvin
