// The program object as `main` builds it after the single-instance check, on winsim with the
// loopback service: what the start-up worker does and how quitting cancels and joins it, the renewal of
// the auto-start registration, the wiring between the typing services and the dictionaries, and
// what is left running after the shut-down.
#include "app/Program.h"
#include "core/ClipboardWorker.h"
#include "core/ExclusionService.h"
#include "core/SingleInstanceGuard.h"
#include "dictionary/DictionaryManager.h"
#include "typing/KeyEventDispatcher.h"
#include "input/ReplacementLifecycle.h"
#include "speech/dictation/SpeechCoordinator.h"
#include "support/TestEnvironment.h"
#include "support/TestService.h"

#include <winsim/desktop.h>

#include <QElapsedTimer>
#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvin::app {
namespace {

using test::TestService;

constexpr std::u16string_view kEditor = u"C:\\Windows\\notepad.exe";
constexpr std::u16string_view kExecutable = u"C:\\Program Files\\Tolvin\\Tolvin.exe";

QApplication& application()
{
    return *static_cast<QApplication*>(QCoreApplication::instance());
}

// A key of its own for every program, so no two guards (nor a leftover socket) meet.
QString uniqueInstanceKey()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("TolvinProgramTest_%1_%2")
        .arg(QCoreApplication::applicationPid())
        .arg(++counter);
}

bool hasEntry(const std::vector<TestService::DictionaryEntry>& entries, const std::string& value)
{
    return std::any_of(
        entries.begin(), entries.end(),
        [&value](const TestService::DictionaryEntry& e) { return e.value == value; });
}

class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The shipped dictionaries and sounds are found in the working folder.
        m_previousDir = QDir::currentPath();
        QDir::setCurrent(test::programBinDir());
        m_engineDir.emplace("TOLVIN_SPEECH_ENGINE_DIR", m_engineRoot.path().toUtf8());

        winsim::resetDesktop();
        winsim::setClockMode(winsim::ClockMode::RealTime);
        winsim::setModuleFileName(kExecutable);
        editorProgram = winsim::startProgram(kEditor);
        const HWND window = winsim::createWindow(editorProgram, u"Notepad", u"Untitled - Notepad");
        edit = winsim::createEditControl(window);
        winsim::setForegroundWindow(edit);
        setEnglishLayout();

        options.startHidden = true;
        m_serviceAddress.emplace("TOLVIN_API_BASE_URL",
                                 QByteArray::fromStdString(service.baseUrlUtf8()));
    }

    void TearDown() override
    {
        if (m_program)
            m_program->shutdown();
        m_program.reset();
        m_guard.reset();
        stopClipboardWorkerThread();
        winsim::resetDesktop();
        QDir::setCurrent(m_previousDir);
    }

    Program& start()
    {
        // `main` starts the clipboard worker before the single-instance check; the shut-down
        // stops it.
        startClipboardWorkerThread();
        m_guard = std::make_unique<SingleInstanceGuard>(uniqueInstanceKey());
        m_program = std::make_unique<Program>(application(), *m_guard, options);
        // The editor comes to the front once the program watches the focus, as when the user
        // clicks into it.
        const winsim::Program other = winsim::startProgram(u"C:\\Program Files\\Other\\other.exe");
        winsim::setForegroundWindow(winsim::createWindow(other, u"Other", u"Other"));
        winsim::setForegroundWindow(edit);
        m_program->exclusions().setActiveProgram(winsim::toUtf8(kEditor));
        return *m_program;
    }

    Program& program() { return *m_program; }

    void release()
    {
        m_program.reset();
        m_guard.reset();
    }

    bool startupDone()
    {
        return test::waitUntil([this] { return m_program->startupWorkerFinished(); }, 30000);
    }

    // Until the keys queued so far are handled, no action, replacement or deferred step runs (a
    // test that holds the replacement flag up itself leaves that out) and the editor has taken
    // the layouts asked for.
    bool settle()
    {
        const bool idle = test::waitUntil([this] {
            winsim::waitForInputIdle();
            ReplacementLifecycle& lifecycle = m_program->lifecycle();
            return !lifecycle.isHotkeyInProgress() && !lifecycle.busy &&
                   (m_holdingReplacementFlag || !lifecycle.autoReplacementInProgress) &&
                   !m_program->dispatcher().hasDeferredStep() && !winsim::layoutSwitchPending();
        });
        winsim::waitForInputIdle();
        return idle;
    }

    // The user has the English layout on in the editor (a replacement switches it).
    void setEnglishLayout()
    {
        winsim::setThreadLayout(editorProgram.threadId, winsim::hkl(winsim::layoutEnUs));
    }

    // Types `keys` on the English layout into a fresh document and returns what the editor
    // shows.
    std::string typeInNewDocument(std::string_view keys)
    {
        settle();
        setEnglishLayout();
        winsim::setControlText(edit, u"");
        winsim::mouseClick(winsim::MouseButton::Left); // a fresh word for the typing services
        settle();
        winsim::pressKeys(keys);
        settle();
        return winsim::toUtf8(winsim::controlText(edit));
    }

    TestService service;
    ProgramOptions options;
    bool m_holdingReplacementFlag = false;
    test::ScopedSettingsStore settingsStore;
    test::ScopedAppDataDir appData;
    winsim::Program editorProgram;
    HWND edit = nullptr;

private:
    QString m_previousDir;
    QTemporaryDir m_engineRoot;
    std::optional<test::ScopedEnv> m_engineDir;
    std::optional<test::ScopedEnv> m_serviceAddress;
    std::unique_ptr<SingleInstanceGuard> m_guard;
    std::unique_ptr<Program> m_program;
};

// ---- the start-up worker ----------------------------------------------------------------------

TEST_F(ProgramTest, StartupWorkerAuthenticatesAndRestoresTheServiceCopyIntoAnEmptyDictionary)
{
    service.setDictionary({{"Тольвин", true}, {"смузи", false}}, 7);
    start();
    ASSERT_TRUE(startupDone());

    EXPECT_GE(service.count(TestService::Route::DeviceToken), 1);
    EXPECT_GE(service.count(TestService::Route::DictionaryDownload), 1);
    std::vector<std::string> words = program().dictionaries().userWords();
    std::sort(words.begin(), words.end());
    EXPECT_EQ(words, (std::vector<std::string>{"Тольвин", "смузи"}));
    // Every dictionary request went out with the token the device was given.
    const std::vector<std::string> tokens = service.issuedAccessTokens();
    ASSERT_FALSE(tokens.empty());
    for (const TestService::Request& request :
         service.requests(TestService::Route::DictionaryDownload))
        EXPECT_EQ(request.header("Authorization"),
                  "Bearer " + QByteArray::fromStdString(tokens.back()));
}

// The route whose answer comes late: the worker is still at that step when the user quits.
class QuitDuringStartup : public ProgramTest,
                          public ::testing::WithParamInterface<TestService::Route>
{
};

TEST_P(QuitDuringStartup, CancelsTheWorkersRequestsAndJoinsIt)
{
    service.setDelayMs(GetParam(), 30000);
    service.setDictionary({{"смузи", false}}, 3);
    start();
    ASSERT_TRUE(test::waitUntil([&] { return service.count(GetParam()) >= 1; }, 20000));
    ASSERT_FALSE(program().startupWorkerFinished());

    QElapsedTimer clock;
    clock.start();
    program().shutdown();

    // Quitting does not wait for the answer: the request under way is cancelled, the steps
    // not yet begun are skipped, and the worker is joined before anything is stopped or
    // released under it. Nothing half-received is adopted.
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(program().startupWorkerFinished());
    EXPECT_EQ(service.count(TestService::Route::DeviceToken), 1);
    EXPECT_TRUE(program().dictionaries().userWords().empty());
    release();
}

INSTANTIATE_TEST_SUITE_P(ProgramTest, QuitDuringStartup,
                         ::testing::Values(TestService::Route::DeviceToken,
                                           TestService::Route::DictionaryDownload),
                         [](const ::testing::TestParamInfo<TestService::Route>& info) {
                             return info.param == TestService::Route::DeviceToken
                                        ? std::string("WhileAuthenticating")
                                        : std::string("WhileSynchronising");
                         });

// ---- auto-start -------------------------------------------------------------------------------

TEST_F(ProgramTest, AutoStartIsRenewedForThisExecutableOnlyWhenItIsOn)
{
    const auto createRuns = [] {
        const std::vector<winsim::StartedProcess> started = winsim::startedProcesses();
        return std::count_if(started.begin(), started.end(),
                             [](const winsim::StartedProcess& started) {
                                 return started.args.size() > 1 && started.args[1] == u"/Create";
                             });
    };
    {
        SCOPED_TRACE("off at start");
        start();
        EXPECT_EQ(createRuns(), 0);
        EXPECT_TRUE(winsim::scheduledTasks().empty());
        program().shutdown();
        release();
    }
    {
        SCOPED_TRACE("on at start, registered for an older path");
        winsim::addScheduledTask(u"Tolvin", u"\"C:\\Old\\Tolvin.exe\" --hidden");
        start();
        EXPECT_EQ(createRuns(), 1);
        const auto tasks = winsim::scheduledTasks();
        ASSERT_EQ(tasks.count(u"Tolvin"), 1u);
        EXPECT_EQ(winsim::splitCommandLine(tasks.at(u"Tolvin")),
                  (std::vector<std::u16string>{std::u16string(kExecutable), u"--hidden"}));
    }
}

// ---- typing services and the dictionaries ------------------------------------------------------

TEST_F(ProgramTest, AWordAddedToTheUserDictionaryIsKeptAsTypedAndUploaded)
{
    start();
    ASSERT_TRUE(startupDone());
    // A short word typed on the wrong layout: the replacer's word lists decide it.
    ASSERT_EQ(typeInNewDocument("ghb "), "при ");

    // The user means the Latin word.
    ASSERT_EQ(program().dictionaries().addWord("ghb"), DictionaryManager::AddWordResult::Added);

    // The replacer sees it at once: the word stays as typed.
    EXPECT_TRUE(test::waitUntil([this] { return typeInNewDocument("ghb ") == "ghb "; }, 15000))
        << winsim::toUtf8(winsim::controlText(edit));
    // The synchronisation wakes and uploads the change.
    EXPECT_TRUE(
        test::waitUntil([this] { return hasEntry(service.dictionaryEntries(), "ghb"); }, 20000));
    EXPECT_GE(service.count(TestService::Route::DictionaryUpload), 1);
}

TEST_F(ProgramTest, AWordAddedToTheUserDictionaryIsNoLongerCorrected)
{
    {
        QSettings store;
        store.setValue(QStringLiteral("spellCheckEnabled"), true);
        store.sync();
    }
    start();
    ASSERT_TRUE(startupDone());
    const auto screenBecomes = [this](const std::string& text, int timeoutMs) {
        return test::waitUntil(
            [&] { return settle() && winsim::toUtf8(winsim::controlText(edit)) == text; },
            timeoutMs);
    };
    // The spelling dictionaries load in the background: the word is typed afresh until the
    // checker knows it as misspelt (and has its correction at hand).
    bool corrected = false;
    for (int attempt = 0; attempt < 20 && !corrected; ++attempt) {
        typeInNewDocument("recieve ");
        corrected = screenBecomes("receive ", 3000);
    }
    ASSERT_TRUE(corrected) << winsim::toUtf8(winsim::controlText(edit));

    ASSERT_EQ(program().dictionaries().addWord("recieve"), DictionaryManager::AddWordResult::Added);

    // What the checker remembered about the word is dropped: it stays as the user typed it.
    typeInNewDocument("recieve ");
    EXPECT_FALSE(screenBecomes("receive ", 2000));
    EXPECT_EQ(winsim::toUtf8(winsim::controlText(edit)), "recieve ");
}

TEST_F(ProgramTest, NoAutomaticReplacementStartsWhileOneIsInProgress)
{
    start();
    ASSERT_TRUE(startupDone());

    // An automatic replacement is running (its flag raised): a word boundary starts none.
    m_holdingReplacementFlag = true;
    program().lifecycle().autoReplacementInProgress.store(true);
    EXPECT_EQ(typeInNewDocument("ghbdtn "), "ghbdtn ");

    // Once it has ended the same word is replaced.
    program().lifecycle().autoReplacementInProgress.store(false);
    m_holdingReplacementFlag = false;
    EXPECT_EQ(typeInNewDocument("ghbdtn "), "привет ");
}

TEST_F(ProgramTest, SpeechHotkeyReachesTheDictation)
{
    {
        QSettings settings;
        settings.setValue(QStringLiteral("speechRecognitionEnabled"), true);
        settings.setValue(QStringLiteral("speechHotkeyMode"), QStringLiteral("toggle"));
    }
    start();
    speech::SpeechCoordinator* dictation = program().speechCoordinator();
    ASSERT_NE(dictation, nullptr);
    ASSERT_TRUE(startupDone());

    winsim::keyDown(VK_LCONTROL);
    const bool swallowed = winsim::keyDown(VK_SPACE);
    winsim::keyUp(VK_SPACE);
    winsim::keyUp(VK_LCONTROL);
    EXPECT_TRUE(swallowed);
    EXPECT_TRUE(test::waitUntil(
        [&] { return dictation->phase() != speech::SpeechCoordinatorPhase::Idle; }, 10000));
    // (Without an installed speech engine the attempt ends in the error phase; the scenario
    // tests dictate with a model.)
}

// ---- shut-down --------------------------------------------------------------------------------

TEST_F(ProgramTest, ShutDownTwiceThenKeysReachTheEditorUntouched)
{
    start();
    ASSERT_TRUE(startupDone());
    ASSERT_EQ(typeInNewDocument("ghbdtn "), "привет ");

    program().shutdown();
    program().shutdown(); // does nothing

    // The hooks are gone with the input thread: keys go to the editor as typed and reach none
    // of the program's objects, before and after they are released.
    setEnglishLayout();
    winsim::setControlText(edit, u"");
    winsim::pressKeys("ghbdtn ");
    winsim::waitForInputIdle();
    EXPECT_EQ(winsim::toUtf8(winsim::controlText(edit)), "ghbdtn ");
    release();
    winsim::pressKeys("ghbdtn ");
    winsim::mouseClick(winsim::MouseButton::Left);
    winsim::waitForInputIdle();
    QCoreApplication::processEvents();
    EXPECT_EQ(winsim::toUtf8(winsim::controlText(edit)), "ghbdtn ghbdtn ");
    // The clipboard worker ended with the program: its work now runs on the calling thread.
    EXPECT_EQ(clipboardWorkerContext(), QCoreApplication::instance());
}

} // namespace
} // namespace tolvin::app
