/*
 * Sets up a simulated Windows desktop with an editor, a second program, a microphone and a test
 * service, then runs app::Program on it inside the test process. Construction prepares what the
 * program reads at start-up. start() then creates the clipboard worker, the guard and the program
 * in that order, and the destructor takes them down in reverse. User input goes in through winsim
 * calls, and settle() or waitUntil() polls until the program has reacted before results are read.
 * Calls that reach into m_program need start() first, because they dereference it unchecked.
 */
#include "app/scenario/ProgramDesk.h"

#include "core/ClipboardWorker.h"
#include "core/ExclusionService.h"
#include "core/SingleInstanceGuard.h"
#include "cloud/PromptManager.h"
#include "typing/KeyEventDispatcher.h"
#include "input/ReplacementLifecycle.h"
#include "speech/dictation/SpeechCoordinator.h"
#include "speech/engine/EngineLayout.h"
#include "support/SpeechModel.h"
#include "support/SpeechRecordings.h"
#include "support/TestEnvironment.h"
#include "support/WinsimMicrophone.h"
#include "ui/TrayIcon.h"

#include <winsim/audio.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTimer>

#include <atomic>
#include <cstdio>

namespace tolvin::test {

namespace {

QApplication& application()
{
    // The cast is unchecked, so the process must have created a QApplication, not a plain
    // QCoreApplication, before a desk starts.
    return *static_cast<QApplication*>(QCoreApplication::instance());
}

// A key of its own for every desk, so no two programs (nor a leftover socket) meet.
QString uniqueInstanceKey()
{
    // The process id separates parallel test runs and the counter separates desks within one run:
    // the first desk of process 4120 gets TolvinScenario_4120_1, the next one
    // TolvinScenario_4120_2.
    static std::atomic<int> counter{0};
    return QStringLiteral("TolvinScenario_%1_%2")
        .arg(QCoreApplication::applicationPid())
        .arg(++counter);
}

} // namespace

ProgramDesk::ProgramDesk() : m_instanceKey(uniqueInstanceKey())
{
    // The program finds its shipped files (dictionaries, sounds) beside itself or in the
    // working folder.
    m_previousDir = QDir::currentPath();
    QDir::setCurrent(programBinDir());
    {
        // Written and synced before any program exists, so the program finds the switch already
        // set when start() creates it.
        QSettings store;
        m_dictation = speechEngineAvailable() && !tenSecondsOfSpeechAt48kHzStereo().empty();
        store.setValue(QStringLiteral("speechRecognitionEnabled"), m_dictation);
        store.sync();
    }

    // The simulated desktop is shared by the whole process, so it is cleared before the handles
    // below are created; a later reset would leave them stale.
    winsim::resetDesktop();
    winsim::setClockMode(winsim::ClockMode::RealTime);
    editorProgram = winsim::startProgram(kEditor);
    otherProgram = winsim::startProgram(u"C:\\Program Files\\Other\\other.exe");
    editorWindow = winsim::createWindow(editorProgram, u"Notepad", u"Untitled - Notepad");
    winsim::EditOptions multiline;
    multiline.multiline = true;
    edit = winsim::createEditControl(editorWindow, multiline);
    winsim::setForegroundWindow(edit);
    winsim::setClipboardText(otherProgram, kUserClipboard);
    setLayout(KeyboardLayout::English);

    // The installed engine: the synthetic model as the active version, where the engine
    // delivery looks for it too.
    const std::filesystem::path engineRoot(m_engineRoot.path().toStdString());
    m_engineDirEnv.emplace("TOLVIN_SPEECH_ENGINE_DIR",
                           QByteArray::fromStdString(engineRoot.string()));
    // The version is activated only after its model files are copied. The result replaces
    // m_dictation, so dictationAvailable() stays true only if activation succeeded.
    if (m_dictation) {
        const speech::SpeechEngineLayout layout(engineRoot);
        layout.ensureDirectories();
        copySpeechModel(layout.versionPath("1.0") / "models");
        m_dictation = layout.activateVersion("1.0");
    }
    options.startHidden = true;
    m_serviceAddressEnv.emplace("TOLVIN_API_BASE_URL",
                                QByteArray::fromStdString(service.baseUrlUtf8()));
}

ProgramDesk::~ProgramDesk()
{
    // m_program is null if start() was never called or release() has already run.
    if (m_program)
        m_program->shutdown();
    // The program's objects go before the worker thread stops and the desktop is reset, so none of
    // them outlives what it works on.
    release();
    app::stopClipboardWorkerThread();
    winsim::resetDesktop();
    QDir::setCurrent(m_previousDir);
}

void ProgramDesk::start()
{
    // Started before the single-instance check, as `main` does; the shut-down stops it.
    app::startClipboardWorkerThread();
    m_guard = std::make_unique<SingleInstanceGuard>(m_instanceKey);
    m_program = std::make_unique<app::Program>(application(), *m_guard, options);
    // There may be no coordinator. Using it as the context object ends the connection together
    // with it.
    if (speech::SpeechCoordinator* coordinator = m_program->speechCoordinator())
        QObject::connect(coordinator, &speech::SpeechCoordinator::textInserted, coordinator,
                         [this] { ++m_textInsertions; });
    if (speech::SpeechCoordinator* coordinator = m_program->speechCoordinator())
        QObject::connect(coordinator, &speech::SpeechCoordinator::diagnostic, coordinator,
                         [](const QString& message) {
                             std::fprintf(stderr, "[ProgramDesk] dictation: %s\n",
                                          qPrintable(message));
                         });
    // The editor comes to the front after the program watches the focus, as when the user
    // clicks into it.
    winsim::setForegroundWindow(winsim::createWindow(otherProgram, u"Other", u"Other"));
    // The edit control has been in front since the constructor; the detour through another window
    // makes this a real focus change.
    winsim::setForegroundWindow(edit);
    m_program->exclusions().setActiveProgram(winsim::toUtf8(kEditor));
    settle();
}

std::chrono::milliseconds ProgramDesk::shutdown()
{
    QElapsedTimer timer;
    timer.start();
    m_program->shutdown();
    return std::chrono::milliseconds(timer.elapsed());
}

void ProgramDesk::release()
{
    // The program was built with a reference to the guard, so it must be destroyed first.
    m_program.reset();
    m_guard.reset();
}

int ProgramDesk::quitFromTray()
{
    ui::TrayIcon& tray = m_program->trayIcon();
    // The zero timer fires once exec() is running. A quit requested before that would be lost,
    // since exiting has no effect without a running loop.
    QTimer::singleShot(0, &tray, [&tray] { Q_EMIT tray.quitRequested(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    watchdog.start(60000);
    return QApplication::exec();
}

void ProgramDesk::setLayout(KeyboardLayout layout)
{
    winsim::setThreadLayout(
        editorProgram.threadId,
        winsim::hkl(isRussian(layout) ? winsim::layoutRuRu : winsim::layoutEnUs));
}

bool ProgramDesk::settle(int timeoutMs)
{
    // Input is drained before the flags are read, because a key still in the queue could start
    // another replacement just after they looked clear.
    const bool idle = waitUntil(
        [this] {
            winsim::waitForInputIdle();
            ReplacementLifecycle& lifecycle = m_program->lifecycle();
            // A layout the program asked for is taken by the editor before the user acts again
            // (a layout set by hand must not be overtaken by an earlier request).
            return !lifecycle.isHotkeyInProgress() && !lifecycle.busy &&
                   !lifecycle.autoReplacementInProgress &&
                   !m_program->dispatcher().hasDeferredStep() && !winsim::layoutSwitchPending();
        },
        timeoutMs);
    winsim::waitForInputIdle();
    // Reports the poll's result, so a time-out gives false even though the input has been drained
    // once more.
    return idle;
}

std::u16string ProgramDesk::screen()
{
    settle();
    return winsim::controlText(edit);
}

std::string ProgramDesk::screenUtf8()
{
    return winsim::toUtf8(screen());
}

void ProgramDesk::newDocument(std::u16string_view text)
{
    // Earlier work must finish first, or a late replacement could land in the new text.
    settle();
    winsim::setControlText(edit, text);
    winsim::mouseClick(winsim::MouseButton::Left);
    settle();
}

bool ProgramDesk::userClipboardBack() const
{
    return winsim::clipboardText() == std::optional<std::u16string>(std::u16string(kUserClipboard));
}

bool ProgramDesk::startDictation(double seconds, bool viaHotkey)
{
    speech::SpeechCoordinator* coordinator = m_program->speechCoordinator();
    if (!m_dictation || !coordinator)
        return false;
    const std::vector<float>& speech = tenSecondsOfSpeechAt48kHzStereo();
    // Samples are interleaved stereo, so 2.5 seconds is 120000 frames, or 240000 floats. Doubling
    // after the cast keeps left and right paired; longer requests are cut to the recording's
    // length.
    const std::size_t samples =
        std::min(speech.size(), static_cast<std::size_t>(seconds * 48000) * 2);
    winsim::removeCaptureEndpoint(u"mic");
    addStereoMicrophone(std::vector<float>(speech.begin(), speech.begin() + samples));
    if (viaHotkey)
        winsim::pressCombination({VK_LCONTROL}, VK_SPACE);
    else
        coordinator->startRecording();
    return waitUntil([coordinator] {
        return coordinator->phase() == speech::SpeechCoordinatorPhase::Recording;
    });
}

bool ProgramDesk::dictate(double seconds, bool viaHotkey)
{
    // Taken before the start, so an insertion from an earlier dictation cannot satisfy the wait
    // below.
    const int insertionsBefore = m_textInsertions;
    if (!startDictation(seconds, viaHotkey)) {
        const speech::SpeechCoordinator* coordinator = m_program->speechCoordinator();
        std::fprintf(stderr, "[ProgramDesk] dictation did not start; phase %d\n",
                     coordinator ? static_cast<int>(coordinator->phase()) : -1);
        return false;
    }
    speech::SpeechCoordinator* coordinator = m_program->speechCoordinator();
    // Stopping before the source is used up would cut off the end of the speech.
    if (!waitUntil([] { return winsim::captureStats(u"mic").sourceFinished; }, 60000)) {
        std::fprintf(stderr, "[ProgramDesk] the microphone was not read to its end\n");
        return false;
    }
    if (viaHotkey)
        winsim::pressCombination({VK_LCONTROL}, VK_SPACE);
    else
        coordinator->stopRecording();
    // Both conditions are needed: Idle alone does not show that text arrived, and a higher count
    // alone does not show that the coordinator has finished.
    if (!waitUntil(
            [&] {
                return m_textInsertions > insertionsBefore &&
                       coordinator->phase() == speech::SpeechCoordinatorPhase::Idle;
            },
            60000)) {
        std::fprintf(stderr, "[ProgramDesk] no text inserted; phase %d\n",
                     static_cast<int>(coordinator->phase()));
        return false;
    }
    return settle() && waitUntil([this] { return userClipboardBack(); });
}

void ProgramDesk::addPromptOnHotkey()
{
    // This library is separate from the running program's own; loading first brings in the stored
    // prompts before the new one is added.
    PromptManager library;
    library.loadPrompts();
    library.upsertPrompt({"3f1c2d4e-5a6b-4c7d-8e9f-0a1b2c3d4e5f", "Вежливо",
                          "Скажи вежливо: {{copied_text}}", "Ctrl+Shift+Y", "", "gpt-5-mini"});
}

std::u16string ProgramDesk::dictatedText()
{
    return u"Привет мир, как дела.";
}

} // namespace tolvin::test
