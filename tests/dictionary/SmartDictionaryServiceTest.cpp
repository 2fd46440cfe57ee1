/*
 * Checks how repeated user actions turn into dictionary words: the third forced conversion of a
 * word asks the user, while the third undone correction queues an add without asking. The fixture
 * joins a real DictionaryManager to a fake presenter and a runner that holds background jobs, so a
 * test can inspect the state between the queuing of an add and its execution. Counts and ignored
 * words live in a separate QSettings store as JSON text, and the tests read them back from there
 * rather than from the service. That store is emptied before and after each test, because what one
 * test leaves would raise the counts of the next.
 */
#include "dictionary/SmartDictionaryService.h"
#include "DictionaryTestSupport.h"
#include "FakeNotificationPresenter.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/PathText.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace tolvin;
using namespace tolvin::test;

namespace {

// Jobs handed to the background runner wait here until the test runs them.
class ManualRunner
{
public:
    // The returned function keeps a raw pointer to this object, so the runner must outlive the
    // services that use it. The fixture owns the runner and the tests hold services as locals,
    // which go first.
    SmartDictionaryService::BackgroundRunner runner()
    {
        return [this](std::function<void()> job) {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        };
    }
    std::size_t pending()
    {
        std::lock_guard lock(m_mutex);
        return m_jobs.size();
    }
    void runAll()
    {
        // The jobs are moved out under the lock and run after it is released. A job that queued
        // another one while the lock was held would deadlock on the non-recursive mutex; as it is,
        // such a job simply waits for the next runAll().
        std::vector<std::function<void()>> jobs;
        {
            std::lock_guard lock(m_mutex);
            jobs.swap(m_jobs);
        }
        for (auto& job : jobs)
            job();
    }

private:
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_jobs;
};

class SmartDictionaryServiceTest : public ::testing::Test
{
protected:
    // load() has to come before a test adds words, since a manager that was not loaded refuses
    // them, as FailedAddShowsNoNotice shows. The listener is attached after load(), so m_changes
    // counts just what happens from then on.
    SmartDictionaryServiceTest() : m_cwd(pathFromQString(m_work.path()))
    {
        // Also clears on entry, because a run that was killed would not have reached the
        // destructor.
        clearOwnStore();
        m_manager->load();
        m_manager->addChangeListener([this] { ++m_changes; });
    }
    ~SmartDictionaryServiceTest() override { clearOwnStore(); }

    // This store is opened by explicit organisation and application names, unlike the default
    // QSettings() used for the application settings, so it is cleared by itself. sync() writes the
    // removal out at once.
    static void clearOwnStore()
    {
        QSettings own(QStringLiteral("Tolvin"), QStringLiteral("SmartDictionary"));
        own.clear();
        own.sync();
    }
    // A missing key or unreadable text gives a null document, whose object() and array() are
    // empty. An isEmpty() check therefore passes both for a stored empty object and for no value
    // at all.
    static QJsonDocument stored(const char* key)
    {
        const QSettings own(QStringLiteral("Tolvin"), QStringLiteral("SmartDictionary"));
        return QJsonDocument::fromJson(own.value(QString::fromUtf8(key)).toString().toUtf8());
    }
    // Plants text exactly as given, valid JSON or not. The tests do this before makeService(), so
    // the service starts from the planted state.
    static void storeRaw(const char* key, const QString& value)
    {
        QSettings own(QStringLiteral("Tolvin"), QStringLiteral("SmartDictionary"));
        own.setValue(QString::fromUtf8(key), value);
    }
    // Services made in one test share the presenter, manager and runner, so a second one differs
    // from the first just in its own memory. CountsSurviveARestart uses this to imitate a restart.
    std::shared_ptr<SmartDictionaryService> makeService()
    {
        return std::make_shared<SmartDictionaryService>(m_presenter, m_manager, m_runner.runner());
    }

    // Declaration order matters. Members are built from top to bottom and destroyed in reverse, so
    // the settings and data scopes are active before the manager exists and end after it. m_cwd
    // takes its path from m_work and must follow it.
    ScopedSettingsStore m_settings;
    ScopedAppDataDir m_appData;
    QTemporaryDir m_work;
    ScopedCurrentDir m_cwd;
    std::shared_ptr<DictionaryManager> m_manager = std::make_shared<DictionaryManager>();
    std::shared_ptr<FakeNotificationPresenter> m_presenter =
        std::make_shared<FakeNotificationPresenter>();
    ManualRunner m_runner;
    int m_changes = 0;
};

} // namespace

TEST_F(SmartDictionaryServiceTest, ThreeForcedConversionsOfOneWordPromptOnce)
{
    auto service = makeService();
    // The trailing space and the capital are normalised away, so the three spellings in this test
    // share the key "привет" and count 1, 2, 3.
    service->recordForcedConversion("Привет ");
    EXPECT_EQ(stored("smartDictConversionCounts").object().value(QStringLiteral("привет")).toInt(),
              1);
    service->recordForcedConversion("привет");
    EXPECT_EQ(stored("smartDictConversionCounts").object().value(QStringLiteral("привет")).toInt(),
              2);
    EXPECT_TRUE(m_presenter->prompts.empty());
    // The third conversion reaches the threshold: the prompt appears and the count is removed from
    // the store, hence the empty object below.
    service->recordForcedConversion("ПРИВЕТ");
    EXPECT_EQ(m_presenter->promptedWords(), std::vector<std::string>{"привет"});
    EXPECT_TRUE(stored("smartDictConversionCounts").object().isEmpty());

    // Yes: the word is added off the calling thread.
    m_presenter->answer(true);
    // The answer has only queued a job, so the word must still be missing until runAll().
    EXPECT_FALSE(m_manager->containsWord("привет"));
    ASSERT_EQ(m_runner.pending(), 1u);
    m_runner.runAll();
    EXPECT_TRUE(m_manager->containsWord("привет"));
    EXPECT_EQ(m_changes, 1);
    // The user has just agreed to the add, so no separate notice follows.
    EXPECT_TRUE(m_presenter->notices.empty());
}

TEST_F(SmartDictionaryServiceTest, DeclinedWordIsNeverCountedAgain)
{
    auto service = makeService();
    for (int i = 0; i < 3; ++i)
        service->recordForcedConversion("ghbdtn");
    m_presenter->answer(false);
    EXPECT_EQ(stored("smartDictIgnoredWords").array(), QJsonArray{QStringLiteral("ghbdtn")});
    // Five more conversions would pass the threshold of three if they were counted. The other
    // letter case shows that the ignored list is matched without regard to case.
    for (int i = 0; i < 5; ++i)
        service->recordForcedConversion("GHBDTN");
    EXPECT_EQ(m_presenter->prompts.size(), 1u);
    EXPECT_TRUE(stored("smartDictConversionCounts").object().isEmpty());
    EXPECT_EQ(m_runner.pending(), 0u);

    // Without permission nothing is shown, and the count starts again.
    m_presenter->grantPermission = false;
    for (int i = 0; i < 3; ++i)
        service->recordForcedConversion("other");
    // Still the one prompt for "ghbdtn". Reaching the threshold clears the count of "other" even
    // though no question could be shown.
    EXPECT_EQ(m_presenter->prompts.size(), 1u);
    EXPECT_TRUE(stored("smartDictConversionCounts").object().isEmpty());
}

TEST_F(SmartDictionaryServiceTest, ThirdUndoneCorrectionAddsTheWordAndTellsTheUser)
{
    auto service = makeService();
    service->recordSpellCheckUndo("Kubernetes");
    service->recordSpellCheckUndo("kubernetes");
    EXPECT_EQ(
        stored("smartDictSpellUndoCounts").object().value(QStringLiteral("kubernetes")).toInt(), 2);
    // Letter case does not split the count: three spellings add up to 3, which clears the entry
    // and queues one add.
    service->recordSpellCheckUndo("KUBERNETES");
    EXPECT_TRUE(stored("smartDictSpellUndoCounts").object().isEmpty());

    // The reporting thread only counted; the add waits on the background runner.
    EXPECT_FALSE(m_manager->containsWord("kubernetes"));
    EXPECT_TRUE(m_presenter->notices.empty());
    m_runner.runAll();
    EXPECT_TRUE(m_manager->containsWord("kubernetes"));
    EXPECT_EQ(m_changes, 1);
    ASSERT_EQ(m_presenter->notices.size(), 1u);
    EXPECT_EQ(m_presenter->notices[0].title, "Слово добавлено в словарь");
    EXPECT_EQ(m_presenter->notices[0].text,
              "Слово «kubernetes» было автоматически добавлено в словарь, так как вы часто "
              "отменяли его исправление.");

    // A word the user added before the background add ran: nothing is said about it.
    for (int i = 0; i < 3; ++i)
        service->recordSpellCheckUndo("kotlin");
    // This has to stand between the third undo, which queued the job, and runAll(). The job then
    // finds the word already present and reports nothing, so the notice count stays at 1 from the
    // first word.
    m_manager->addWord("kotlin");
    m_runner.runAll();
    EXPECT_TRUE(m_manager->containsWord("kotlin"));
    EXPECT_EQ(m_presenter->notices.size(), 1u);
}

TEST_F(SmartDictionaryServiceTest, OnlyAcceptableUnknownWordsAreCounted)
{
    m_manager->addWord("known");
    auto service = makeService();
    // Three rounds would bring a counted word to the threshold. The inputs fail for different
    // reasons: already known, an inner space, a digit, and nothing but blanks.
    for (int i = 0; i < 3; ++i) {
        service->recordSpellCheckUndo("known");
        service->recordSpellCheckUndo("two words");
        service->recordSpellCheckUndo("abc1");
        service->recordSpellCheckUndo("  ");
        service->recordForcedConversion("x1");
    }
    EXPECT_TRUE(stored("smartDictSpellUndoCounts").object().isEmpty());
    EXPECT_TRUE(stored("smartDictConversionCounts").object().isEmpty());
    // Empty counts alone would not prove that the undos were ignored, because reaching three
    // clears a count as well. In that case, however, an add would be waiting here.
    EXPECT_EQ(m_runner.pending(), 0u);

    // A forced conversion of a known word counts all the same.
    service->recordForcedConversion("known");
    EXPECT_EQ(stored("smartDictConversionCounts").object().value(QStringLiteral("known")).toInt(),
              1);
}

TEST_F(SmartDictionaryServiceTest, DisabledLearningCountsAndSavesNothing)
{
    // Written to the application settings before the service is built, so learning is off from its
    // first call.
    QSettings().setValue(QStringLiteral("smartLearningEnabled"), false);
    auto service = makeService();
    for (int i = 0; i < 3; ++i) {
        service->recordForcedConversion("word");
        service->recordSpellCheckUndo("word");
    }
    const QSettings own(QStringLiteral("Tolvin"), QStringLiteral("SmartDictionary"));
    // Stricter than checking for empty counts: with learning off, not even an empty JSON value may
    // be written.
    EXPECT_TRUE(own.allKeys().isEmpty());
    EXPECT_TRUE(m_presenter->prompts.empty());
    EXPECT_EQ(m_runner.pending(), 0u);
}

TEST_F(SmartDictionaryServiceTest, CountsSurviveARestart)
{
    {
        // The inner scope destroys the first service before the second is created, so the counts
        // can reach the second one just through the store.
        auto first = makeService();
        first->recordForcedConversion("слово");
        first->recordForcedConversion("слово");
        first->recordSpellCheckUndo("term");
    }
    auto second = makeService();
    // Two stored conversions plus this one make 3, so the prompt comes at once. For "term" the sum
    // is 1 + 1 = 2, one short of an add.
    second->recordForcedConversion("Слово");
    EXPECT_EQ(m_presenter->promptedWords(), std::vector<std::string>{"слово"});
    second->recordSpellCheckUndo("term");
    EXPECT_EQ(stored("smartDictSpellUndoCounts").object().value(QStringLiteral("term")).toInt(), 2);
}

TEST_F(SmartDictionaryServiceTest, DamagedStoredStateLoadsEmpty)
{
    // The three values fail or load independently: the first is cut-off JSON, the second is valid
    // JSON of the wrong type, and the third is intact. Damage to two of them must not cost the
    // third.
    storeRaw("smartDictConversionCounts", QStringLiteral("{broken"));
    storeRaw("smartDictIgnoredWords", QStringLiteral("{\"not\":\"an array\"}"));
    storeRaw("smartDictSpellUndoCounts", QStringLiteral("{\"term\":2}"));
    auto service = makeService();
    service->recordForcedConversion("word");
    EXPECT_EQ(stored("smartDictConversionCounts").object(),
              (QJsonObject{{QStringLiteral("word"), 1}}));
    service->recordSpellCheckUndo("term");
    // The intact count of 2 was loaded, so a single undo makes 3 and queues the add.
    EXPECT_EQ(m_runner.pending(), 1u);
}

TEST_F(SmartDictionaryServiceTest, StoredCountsOutOfRangeAreReadSafely)
{
    // 2147483647 is the largest 32-bit signed integer. Adding 1 to it in an int would overflow,
    // which is undefined behaviour in C++.
    storeRaw("smartDictConversionCounts",
             QStringLiteral("{\"предел\":2147483647,\"минус\":-5}"));
    auto service = makeService();
    // The largest count does not wrap around: it is past the threshold and asks at once.
    service->recordForcedConversion("предел");
    EXPECT_EQ(m_presenter->promptedWords(), std::vector<std::string>{"предел"});
    // A negative count reads as none.
    service->recordForcedConversion("минус");
    // Starting from -5 the stored value would now be -4; read as 0 it becomes 1. The other word is
    // gone because its prompt cleared its count.
    EXPECT_EQ(stored("smartDictConversionCounts").object(),
              (QJsonObject{{QStringLiteral("минус"), 1}}));
}

TEST_F(SmartDictionaryServiceTest, QueuedAddOutlivesTheServiceAndItsOwner)
{
    // Uses its own manager instead of the fixture's, so that the resets below drop every owner
    // except the queued job. The presenter is null, so the job must also cope with having nobody
    // to notify.
    auto manager = std::make_shared<DictionaryManager>();
    manager->load();
    auto service = std::make_shared<SmartDictionaryService>(nullptr, manager, m_runner.runner());
    for (int i = 0; i < 3; ++i)
        service->recordSpellCheckUndo("latecomer");
    ASSERT_EQ(m_runner.pending(), 1u);
    // The path is taken now because the manager can no longer be asked after the reset. For the
    // same reason the result is checked in the file and not through containsWord().
    const std::filesystem::path userList = manager->userDictionaryPath();
    service.reset();
    manager.reset();
    m_runner.runAll(); // the job still holds the manager
    EXPECT_NE(readBytes(pathToQString(userList)).find("latecomer"), std::string::npos);
}

// When the word cannot be added the user is not told it was.
TEST_F(SmartDictionaryServiceTest, FailedAddShowsNoNotice)
{
    // load() is left out on purpose: a manager in this state does not accept words, which makes
    // the queued add fail.
    auto notLoaded = std::make_shared<DictionaryManager>();
    auto service =
        std::make_shared<SmartDictionaryService>(m_presenter, notLoaded, m_runner.runner());
    for (int i = 0; i < 3; ++i)
        service->recordSpellCheckUndo("kubernetes");
    // The third undo asked for the add; the add itself fails.
    ASSERT_EQ(m_runner.pending(), 1u);
    m_runner.runAll();
    EXPECT_FALSE(notLoaded->containsWord("kubernetes"));
    EXPECT_TRUE(m_presenter->notices.empty());
}

TEST_F(SmartDictionaryServiceTest, DefaultRunnerAddsOnTheThreadPool)
{
    // Without a third argument the service uses its own runner, so the add happens on another
    // thread and the test has to poll for it.
    auto service = std::make_shared<SmartDictionaryService>(m_presenter, m_manager);
    for (int i = 0; i < 3; ++i)
        service->recordSpellCheckUndo("pooled");
    // Both loops share this one deadline, so the waiting ends after about ten seconds in all. Each
    // loop stops as soon as its condition holds, which normally takes far less.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m_manager->containsWord("pooled") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(m_manager->containsWord("pooled"));
    // The word can be visible before the notice has arrived, so the notice needs its own wait. The
    // list is filled from another thread and must be read under the presenter's mutex.
    const auto noticeShown = [&] {
        std::lock_guard lock(m_presenter->mutex);
        return !m_presenter->notices.empty();
    };
    while (!noticeShown() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // noticeShown() has released the mutex by now. Taking it again covers the read of the list in
    // the final check.
    std::lock_guard lock(m_presenter->mutex);
    EXPECT_EQ(m_presenter->notices.size(), 1u);
}
