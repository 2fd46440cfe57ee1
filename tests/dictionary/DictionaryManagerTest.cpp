/*
 * Runs DictionaryManager against real files: the fixture builds small English and Russian images
 * in a temporary folder, makes that the working directory, and puts user words in the application
 * data folder. A test then loads a manager and checks its answers, its snapshot, the user list on
 * disk or the notifications sent. User files have to be in place before load() or reload(),
 * because the manager answers from its last snapshot and not from disk. The last test swaps the
 * user list for a FIFO to hold a reload in the middle of its read.
 */
#include "dictionary/DictionaryManager.h"
#include "AllocationCounter.h"
#include "DictionaryTestSupport.h"
#include "dictionary/PathText.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#ifdef __unix__
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace tolvin;
using namespace tolvin::test;
using Match = DictionaryMatch;

namespace {

// Both lists hold "2fa", which is how a lookup comes to answer Both. The entries are lower case,
// yet "HeLLo" is found, so lookups fold case before they search.
const std::vector<std::string> kEnglish = {"hello", "help", "world", "test", "2fa", "nasa"};
const std::vector<std::string> kRussian = {"привет", "приветствие", "мир", "2fa", "ооо"};

class DictionaryManagerTest : public ::testing::Test
{
protected:
    // The temporary folder is declared before m_cwd and so exists when m_cwd enters it. The tests
    // pass no path to the manager, which meets these images through the working directory.
    DictionaryManagerTest() : m_cwd(pathFromQString(m_work.path()))
    {
        writeDictionaryImage(m_work.filePath(QStringLiteral("Dictionaries/en.dat")), kEnglish);
        writeDictionaryImage(m_work.filePath(QStringLiteral("Dictionaries/ru.dat")), kRussian);
    }

    static QString userListPath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
               QStringLiteral("/Tolvin/user.txt");
    }
    static void writeUserList(const std::string& text) { writeBytes(userListPath(), text); }
    // Writes the JSON document alone; the plain list beside it comes from writeUserList. The
    // hidden argument maps a word to an array of further forms that count as words, as in "xyzzy"
    // with "xyzzies".
    static void writeUserDocument(std::initializer_list<std::pair<const char*, bool>> entries,
                                  QJsonObject hidden = {})
    {
        QJsonArray array;
        for (const auto& [value, caseSensitive] : entries)
            array.append(QJsonObject{{QStringLiteral("value"), QString::fromUtf8(value)},
                                     {QStringLiteral("case_sensitive"), caseSensitive}});
        const QJsonObject root{{QStringLiteral("schema_version"), 2},
                               {QStringLiteral("entries"), array},
                               {QStringLiteral("hidden_forms"), hidden}};
        writeBytes(userListPath() + QStringLiteral(".v2.json"),
                   QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString());
    }
    QString workPath(const char* name) const { return m_work.filePath(QString::fromUtf8(name)); }

    // Counts change notifications and records their order.
    struct Notifications
    {
        // Atomic because the FIFO test polls the counters from its own thread while a reload on
        // another thread raises them.
        std::atomic<int> callbacks{0};
        std::atomic<int> listeners{0};
        std::vector<std::string> order;
        std::mutex mutex;
        void attach(DictionaryManager& manager)
        {
            manager.setChangeCallback([this] {
                ++callbacks;
                std::lock_guard lock(mutex);
                order.push_back("callback");
            });
            manager.addChangeListener([this] {
                ++listeners;
                std::lock_guard lock(mutex);
                order.push_back("listener1");
            });
            // Recorded in the order but not counted, so listeners goes up by one per notification
            // and can be compared with callbacks.
            manager.addChangeListener([this] {
                std::lock_guard lock(mutex);
                order.push_back("listener2");
            });
        }
    };

    ScopedAppDataDir m_appData;
    QTemporaryDir m_work;
    // Declared after m_work so that it is destroyed first: the process leaves the temporary folder
    // before the folder is deleted.
    ScopedCurrentDir m_cwd;
};

} // namespace

TEST_F(DictionaryManagerTest, NothingIsAnsweredBeforeLoad)
{
    writeUserList("hello\n");
    DictionaryManager manager;
    Notifications notifications;
    notifications.attach(manager);
    EXPECT_FALSE(manager.isLoaded());
    EXPECT_EQ(manager.classifyWord("hello", false), Match::NotLoaded);
    EXPECT_FALSE(manager.containsWord("hello"));
    EXPECT_TRUE(manager.userWords().empty());
    EXPECT_EQ(manager.addWord("world"), DictionaryManager::AddWordResult::NotLoaded);
    manager.reload();
    EXPECT_EQ(notifications.callbacks, 0);
    EXPECT_EQ(readBytes(userListPath()), "hello\n");
    EXPECT_EQ(manager.userDictionaryPath(), pathFromQString(userListPath()));
}

TEST_F(DictionaryManagerTest, ClassifiesFromTheMainDictionaries)
{
    DictionaryManager manager;
    manager.load();
    ASSERT_TRUE(manager.isLoaded());
    const auto snapshot = manager.snapshot();
    ASSERT_TRUE(snapshot->englishDictionary);
    ASSERT_TRUE(snapshot->russianDictionary);

    struct Case
    {
        const char* word;
        bool prefix;
        Match expected;
    };
    // NotLoaded is also the answer for input too short to search: an empty word, or the two-letter
    // prefix "ab", while three letters such as "hel" are looked up. "ghbdtn" is "привет" typed on
    // a Latin keyboard layout; NotFound shows that classification does not convert layouts.
    // "worlds" fails because the whole word has to match, although "world" is listed.
    const Case cases[] = {
        {"hello", false, Match::English},   {"HeLLo", false, Match::English},
        {"hel", false, Match::NotFound},    {"hel", true, Match::English},
        {"ab", true, Match::NotLoaded},     {"", false, Match::NotLoaded},
        {"привет", false, Match::Russian},  {"ПРИВ", true, Match::Russian},
        {"ghbdtn", false, Match::NotFound}, {"ghb", true, Match::NotFound},
        {"2fa", false, Match::Both},        {"2fa", true, Match::Both},
        {"мир!", false, Match::NotFound},   {"worlds", false, Match::NotFound},
    };
    for (const Case& c : cases)
        EXPECT_EQ(manager.classifyWord(c.word, c.prefix), c.expected)
            << c.word << (c.prefix ? " (prefix)" : "");
}

TEST_F(DictionaryManagerTest, UserEntriesJoinTheMainDictionaries)
{
    writeUserList("NASA\nпривет\nООО\niPhone\nxyzzy\n");
    // The flag true binds an entry to its exact capitals; false lets "ПРИВЕТ" match "привет".
    writeUserDocument(
        {{"NASA", true}, {"привет", false}, {"ООО", true}, {"iPhone", true}, {"xyzzy", false}},
        QJsonObject{{QStringLiteral("xyzzy"),
                     QJsonArray{QStringLiteral("Плуг"), QStringLiteral("xyzzies")}}});
    QFile::remove(workPath("Dictionaries/ru.dat")); // Russian words come from the user alone
    DictionaryManager manager;
    manager.load();

    // A case-sensitive user entry overrides the main image for whole words: "nasa" in en.dat would
    // otherwise match "Nasa" after folding. Prefix lookups are looser and still accept "Nasa".
    EXPECT_EQ(manager.classifyWord("NASA", false), Match::English);
    EXPECT_EQ(manager.classifyWord("Nasa", false), Match::NotFound); // although en.dat has it
    EXPECT_EQ(manager.classifyWord("Nasa", true), Match::English);
    EXPECT_TRUE(manager.containsWord("NASA"));
    EXPECT_FALSE(manager.containsWord("Nasa"));
    EXPECT_EQ(manager.lookupUserWord("nasa"), std::optional<std::string>("NASA"));
    EXPECT_EQ(manager.lookupUserWord(" iphone "), std::optional<std::string>("iPhone"));

    EXPECT_TRUE(manager.containsWord("ПРИВЕТ"));
    // An entry without the case flag has no special spelling to return, so the result is empty
    // even though containsWord finds the word.
    EXPECT_EQ(manager.lookupUserWord("привет"), std::nullopt);
    EXPECT_EQ(manager.classifyWord("ПРИВЕТ", false), Match::Russian);
    EXPECT_EQ(manager.classifyWord("при", true), Match::Russian);
    EXPECT_EQ(manager.classifyWord("приветствие", false), Match::NotFound);

    EXPECT_EQ(manager.classifyWord("ООО", false), Match::Russian);
    EXPECT_EQ(manager.classifyWord("Ооо", false), Match::NotFound);

    // Hidden forms count as words in any capitalisation and go to their script's trie.
    EXPECT_TRUE(manager.containsWord("XYZZIES"));
    EXPECT_EQ(manager.classifyWord("плуг", false), Match::Russian);
    EXPECT_EQ(manager.classifyWord("Xyzzies", false), Match::English);

    // The result is in byte order: Latin capitals, then small Latin letters, then Cyrillic, whose
    // UTF-8 bytes are higher. The hidden forms of "xyzzy" are not listed.
    EXPECT_EQ(manager.userWords(),
              (std::vector<std::string>{"NASA", "iPhone", "xyzzy", "ООО", "привет"}));
}

TEST_F(DictionaryManagerTest, ClassificationAllocatesNothingOnceWarm)
{
    writeUserList("ООО\nxyzzy\n");
    DictionaryManager manager;
    manager.load();
    // Long enough that no string would fit its inline buffer.
    const std::vector<std::string> words = {"ПРИВЕТСТВИЕ", "приветствие", "HELLOWORLDS",
                                            "Приветствующий", "несуществующее"};
    for (const std::string& word : words) // the first pass sizes the per-thread buffer
        (void)manager.classifyWord(word, false);

    // Counting starts after the warm-up pass. That pass had no prefix lookups, so these have to
    // manage with the buffer the whole-word lookups sized. Ten rounds of five words in two modes
    // make 100 lookups, and one allocation among them fails the test.
    AllocationCounter counter;
    for (int round = 0; round < 10; ++round) {
        for (const std::string& word : words) {
            (void)manager.classifyWord(word, false);
            (void)manager.classifyWord(word, true);
        }
    }
    EXPECT_EQ(counter.count(), 0u);
}

TEST_F(DictionaryManagerTest, MissingEnglishDictionaryLeavesOnlyUserWords)
{
    QFile::remove(workPath("Dictionaries/en.dat"));
    writeUserList("hello\n");
    DictionaryManager manager;
    manager.load();
    EXPECT_FALSE(manager.snapshot()->englishDictionary);
    EXPECT_EQ(manager.classifyWord("world", false), Match::NotFound);
    // The script decides the language here: "hello" is Latin, so the user's word is reported as
    // English without an English image.
    EXPECT_EQ(manager.classifyWord("hello", false), Match::English);
    EXPECT_EQ(manager.classifyWord("2fa", false), Match::Russian);
}

TEST_F(DictionaryManagerTest, TenByteFileIsTwoUnitsAndMatchesNothing)
{
    // Replaces the image written by the constructor. Ten bytes make 10 / 4 = 2 whole units, and
    // the last two bytes are left out.
    writeBytes(workPath("Dictionaries/en.dat"),
               std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A", 10));
    DictionaryManager manager;
    manager.load();
    const auto english = manager.snapshot()->englishDictionary;
    ASSERT_TRUE(english);
    EXPECT_EQ(english->trie->size(), 2u);
    EXPECT_NE(english->mapped, nullptr);
    EXPECT_EQ(manager.classifyWord("hello", false), Match::NotFound);
    EXPECT_EQ(manager.classifyWord("hello", true), Match::NotFound);
}

TEST_F(DictionaryManagerTest, AddWordRebuildsAndNotifiesInOrder)
{
    writeUserList("hello\n");
    DictionaryManager manager;
    manager.load();
    Notifications notifications;
    notifications.attach(manager);
    // Holding the old snapshot shows that a change publishes a new object in place of editing this
    // one, which stays readable afterwards.
    const auto before = manager.snapshot();

    EXPECT_EQ(manager.addWord("  Kubernetes "), DictionaryManager::AddWordResult::Added);
    EXPECT_NE(manager.snapshot(), before);
    // The new snapshot reuses the English image already loaded, so adding a word does not read
    // en.dat again.
    EXPECT_EQ(manager.snapshot()->englishDictionary, before->englishDictionary);
    EXPECT_TRUE(manager.containsWord("kubernetes"));
    EXPECT_EQ(manager.classifyWord("kuber", true), Match::English);
    EXPECT_EQ(notifications.order,
              (std::vector<std::string>{"callback", "listener1", "listener2"}));
    EXPECT_EQ(readBytes(userListPath()), "hello\nKubernetes\n");

    // Present in another capitalisation, or nothing but spaces: nothing written, nobody told.
    EXPECT_EQ(manager.addWord("Hello"), DictionaryManager::AddWordResult::AlreadyPresent);
    EXPECT_EQ(manager.addWord("   "), DictionaryManager::AddWordResult::Rejected);
    EXPECT_EQ(notifications.callbacks, 1);

    // A word the rules refuse still rebuilds and notifies, as any change attempt does.
    EXPECT_EQ(manager.addWord("x1"), DictionaryManager::AddWordResult::Rejected);
    EXPECT_EQ(notifications.callbacks, 2);
    EXPECT_EQ(notifications.listeners, 2);
    EXPECT_EQ(readBytes(userListPath()), "hello\nKubernetes\n");
}

TEST_F(DictionaryManagerTest, AddWordToAFullDictionaryIsRefusedWithoutNotice)
{
    std::string list;
    // Writes i in base 26 with the lowest digit first, padded with 'a' to four letters: 0 gives
    // "aaaa" and 27 gives "bbaa". Different numbers give different words, so the list reaches the
    // limit without duplicates.
    for (std::size_t i = 0; i < UserDictionaryFile::kMaxEntries; ++i) {
        std::string word;
        for (std::size_t n = i; word.size() < 4 || n > 0; n /= 26)
            word.push_back(static_cast<char>('a' + n % 26));
        list += word + '\n';
    }
    writeUserList(list);
    DictionaryManager manager;
    manager.load();
    Notifications notifications;
    notifications.attach(manager);
    const auto before = manager.snapshot();

    // Unlike a word the rules refuse, a full dictionary ends the call before the rebuild: the
    // snapshot is still the same object and the file keeps its bytes.
    EXPECT_EQ(manager.addWord("onemore"), DictionaryManager::AddWordResult::TooManyWords);
    EXPECT_EQ(notifications.callbacks, 0);
    EXPECT_EQ(notifications.listeners, 0);
    EXPECT_EQ(manager.snapshot(), before);
    EXPECT_FALSE(manager.containsWord("onemore"));
    EXPECT_EQ(readBytes(userListPath()), list);
}

TEST_F(DictionaryManagerTest, ReloadPicksUpChangedFiles)
{
    writeUserList("hello\n");
    DictionaryManager manager;
    manager.load();
    Notifications notifications;
    notifications.attach(manager);
    // Writes through a second object that the manager does not know of, so the old snapshot keeps
    // answering until reload().
    UserDictionaryFile(manager.userDictionaryPath()).replaceWords({"world", "NASA"});
    EXPECT_FALSE(manager.containsWord("world"));
    manager.reload();
    EXPECT_TRUE(manager.containsWord("world"));
    EXPECT_FALSE(manager.containsWord("hello"));
    EXPECT_EQ(manager.lookupUserWord("nasa"), std::optional<std::string>("NASA"));
    EXPECT_EQ(notifications.callbacks, 1);
    EXPECT_EQ(notifications.listeners, 1);
}

#ifdef __unix__
namespace {

// Opens the writing end of a FIFO once a reader has opened it (-1 after a 10 s wait).
int openFifoWriter(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int fd = -1;
    // A non-blocking open for writing fails with ENXIO while no reader holds the FIFO. A blocking
    // open would wait without limit if the expected reload did not come. Other errors end the loop
    // at once.
    while ((fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK)) < 0) {
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return fd;
}

// The descriptor is still non-blocking, so a short write is possible and is reported as false. The
// close happens either way: the end of file it causes lets the reader finish its pass.
bool writeAndClose(int fd, const std::string& text)
{
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

} // namespace

// A reload asked for while another runs is not lost: the running one makes one more pass.
// The user list is a FIFO here, so a running reload waits inside its read until the test
// writes the list's content.
TEST_F(DictionaryManagerTest, ReloadAskedForDuringAReloadRunsAfterIt)
{
    writeUserList("first\n");
    DictionaryManager manager;
    // Loads while the list is still a regular file; with the FIFO in place this thread would wait
    // in its own read with nobody to write.
    manager.load();
    Notifications notifications;
    notifications.attach(manager);

    const QString list = userListPath();
    ASSERT_TRUE(QFile::remove(list));
    ASSERT_EQ(::mkfifo(QFile::encodeName(list).constData(), 0600), 0);

    std::thread running([&] { manager.reload(); });
    // A successful open proves that the reload has the list open, which is what makes the next
    // call overlap with it.
    const int firstPass = openFifoWriter(list);
    ASSERT_GE(firstPass, 0);
    // The running reload is now reading the list: this call must return at once.
    manager.reload();
    EXPECT_EQ(notifications.callbacks, 0);
    EXPECT_TRUE(writeAndClose(firstPass, "second\n"));
    // Wait for the first pass to end (it calls the listeners), so that the next writer meets
    // the reader of the next pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (notifications.listeners == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(notifications.listeners, 1);

    // The running reload reads the list once more.
    const int secondPass = openFifoWriter(list);
    // A dropped reload is recorded without leaving the test, because the thread still has to be
    // joined below.
    EXPECT_GE(secondPass, 0) << "the second reload was dropped";
    if (secondPass >= 0) {
        EXPECT_TRUE(writeAndClose(secondPass, "third\n"));
    }
    running.join();

    EXPECT_EQ(notifications.callbacks, secondPass >= 0 ? 2 : 1);
    EXPECT_EQ(notifications.listeners, notifications.callbacks.load());
    EXPECT_TRUE(manager.containsWord("third"));
    QFile::remove(list);
}
#endif
