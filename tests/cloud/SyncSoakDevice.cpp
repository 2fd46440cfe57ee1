// One device of the two-device synchronisation soak, as a process of its own (its own settings
// store and application data folder): its dictionary manager and synchronisation against the
// service the soak test runs. It adds new words, removes words it sees (its own and the other
// device's) and now and then asks for a background synchronisation, all while the upload
// worker runs; then it waits until nothing is pending and says "settled". On "final" from its
// standard input it synchronises once more and prints its word list.
//
// Arguments: root folder, service address, device id, seed, operations, alphabet ("cyr" or
// "lat"). Output lines: "added W", "removed W", "settled", "words W1 W2 ...".
#include "cloud/AuthenticatedHttpClient.h"
#include "cloud/DeviceAuthManager.h"
#include "cloud/DictionarySyncService.h"
#include "cloud/HttpClient.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/DictionaryWords.h"
#include "dictionary/UserDictionaryFile.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace tolvin;

// The n-th word of the device: letters of its alphabet only, at least five of them.
std::string wordFor(std::size_t n, bool cyrillic)
{
    std::string word;
    for (std::size_t rest = n; word.size() < (cyrillic ? 10u : 5u) || rest > 0; rest /= 26) {
        const int letter = static_cast<int>(rest % 26);
        if (cyrillic) {
            const char16_t c = static_cast<char16_t>(u'а' + letter);
            word += QString(QChar(c)).toStdString();
        } else {
            word += static_cast<char>('a' + letter);
        }
    }
    return word;
}

void say(const std::string& line)
{
    std::cout << line << '\n' << std::flush;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::cerr << "usage: sync_soak_device ROOT URL DEVICE SEED OPS cyr|lat\n";
        return 2;
    }
    tolvin::test::prepareTestProcess(QString::fromLocal8Bit(argv[1]));
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvin"));
    QCoreApplication::setApplicationName(QStringLiteral("tolvin"));
    const std::string baseUrl = argv[2];
    const std::string deviceId = argv[3];
    std::mt19937 random(static_cast<std::uint32_t>(std::stoul(argv[4])));
    const int operations = std::stoi(argv[5]);
    const bool cyrillic = std::string(argv[6]) == "cyr";

    HttpClient http(nullptr, true);
    DeviceAuthManager auth([deviceId] { return deviceId; }, nullptr, &http, baseUrl);
    AuthenticatedHttpClient client(&auth, &http, nullptr);
    DictionaryManager dictionary;
    dictionary.load();
    DictionarySyncService sync(
        client, dictionary, [baseUrl] { return baseUrl; }, [deviceId] { return deviceId; });
    sync.setUploadDelay(std::chrono::milliseconds(20));
    dictionary.addChangeListener([&sync] { sync.notifyChanged(); });
    const UserDictionaryFile file(dictionary.userDictionaryPath());

    auth.initialize();
    sync.initialSync();
    sync.restoreIfLocalEmpty();
    sync.start();

    std::size_t nextWord = 0;
    for (int op = 0; op < operations; ++op) {
        const int choice = std::uniform_int_distribution<int>(0, 99)(random);
        const std::vector<std::string> present = file.readWordList();
        if (choice < 55 || present.empty()) {
            const std::string word = wordFor(nextWord++, cyrillic);
            if (dictionary.addWord(word) != DictionaryManager::AddWordResult::Added) {
                std::cerr << "add failed: " << word << '\n';
                return 1;
            }
            say("added " + word);
        } else if (choice < 92) {
            // Removed as the user removes a word: under the list's lock, so nothing written
            // meanwhile is dropped with it.
            const std::string word = present[std::uniform_int_distribution<std::size_t>(
                0, present.size() - 1)(random)];
            bool removed = false;
            file.update([&](const UserDictionaryDocument& current)
                            -> std::optional<UserDictionaryDocument> {
                UserDictionaryDocument next = current;
                removed = std::erase_if(next.entries, [&](const UserDictionaryEntry& entry) {
                              return normalizeDictionaryWord(entry.value) ==
                                     normalizeDictionaryWord(word);
                          }) > 0;
                return removed ? std::optional(next) : std::nullopt;
            });
            if (removed) {
                dictionary.reload();
                say("removed " + word);
            }
        } else {
            sync.syncAsync({}); // the settings window is opened
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 4)(random)));
    }
    // An upload that met two conflicts in a row gives up and waits for the next change or
    // window opening: while changes wait, the window is opened every two seconds.
    const auto settled = [&] {
        for (int attempt = 0; attempt < 45; ++attempt) {
            if (tolvin::test::waitUntil([&] { return !sync.isPending(); }, 2000))
                return true;
            sync.syncAsync({});
        }
        return false;
    };
    if (!settled()) {
        std::cerr << "still pending\n";
        return 1;
    }
    say("settled");

    std::string command;
    if (!std::getline(std::cin, command) || command != "final")
        return 1;
    std::atomic<bool> done{false};
    sync.syncAsync([&done] { done = true; });
    if (!tolvin::test::waitUntil([&] { return done.load() && !sync.isPending(); }, 60000)) {
        std::cerr << "final synchronisation did not end\n";
        return 1;
    }
    std::string line = "words";
    for (const std::string& word : file.readWordList())
        line += " " + word;
    say(line);
    sync.stop();
    return 0;
}
