/*
 * Drives a dictation from microphone to text: it records, stops the capture on a pool thread, has
 * the service recognise the audio, then pastes the text, hands it to a prompt or only stores it.
 * The phase tells which step is running, and the steps that follow check it before acting. A
 * generation number, raised by each new recording, reprocessing or cancel, lets late timers and
 * jobs see that their dictation is over. Work on other threads comes back as queued calls, so
 * phase changes and signals happen on the coordinator's thread. Outcomes of recognition go to the
 * history in a background task.
 */
#include "speech/dictation/SpeechCoordinator.h"

#include "core/ClipboardWorker.h"
#include "core/ExclusionService.h"
#include "core/SoundPlayer.h"
#include "core/TaskRunners.h"
#include "cloud/PromptProcessor.h"
#include "dictionary/ReplacementExecutor.h"
#include "platform/IAudioCapture.h"
#include "speech/SpeechRecognitionService.h"
#include "speech/adapter/QtSpellCheckerAdapter.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <QThread>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>

namespace tolvin::speech {

namespace {

using Phase = SpeechCoordinatorPhase;

// handleFinalResult compares the recogniser's error with this text to tell silence from a failure,
// so the two wordings have to stay equal. It is also the error stored in the history for silence.
const char* const kNoSpeech = "No speech recognized";

// Runs `fn` on the application thread, where the coordinator lives, while `guard` holds.
void postToGui(QPointer<SpeechCoordinator> guard, std::function<void()> fn)
{
    // Without an application object there is no event loop to post to, so the call is dropped.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // The guard is tested inside the queued call, on the thread where the coordinator lives. It
    // therefore cannot disappear between the test and fn(), which a test on the posting thread
    // would not ensure.
    QMetaObject::invokeMethod(
        app,
        [guard, fn = std::move(fn)] {
            if (guard)
                fn();
        },
        Qt::QueuedConnection);
}

std::string newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

} // namespace

SpeechCoordinator::SpeechCoordinator(IAudioCapture& capture, SpeechRecognitionService& service,
                                     EngineVersionSource engineVersion,
                                     ExclusionService& exclusions,
                                     std::shared_ptr<ReplacementExecutor> replacementExecutor,
                                     SoundPlayer* soundPlayer, SpeechHistoryStore historyStore,
                                     QObject* parent, std::shared_ptr<ISpeechClock> clock)
    : QObject(parent), m_capture(capture), m_service(service),
      m_engineVersion(std::move(engineVersion)), m_exclusions(exclusions),
      m_replacementExecutor(std::move(replacementExecutor)), m_soundPlayer(soundPlayer),
      m_historyStore(std::move(historyStore)), m_clock(clock ? std::move(clock) : qtSpeechClock())
{
    // Registered so that the two types can travel through queued signal connections.
    qRegisterMetaType<SpeechCoordinatorPhase>("tolvin::speech::SpeechCoordinatorPhase");
    qRegisterMetaType<SpeechHistoryItem>("tolvin::speech::SpeechHistoryItem");

    // The capture and the service may report from their own threads. Each callback therefore only
    // copies its values and queues the handling on the coordinator's thread.
    m_capture.setLevelCallback(
        [this](float level) { postHere([this, level] { Q_EMIT levelChanged(level); }); });
    m_capture.setErrorCallback([this](const AudioCaptureError& error) {
        const QString message = QString::fromStdString(error.message);
        postHere([this, message] { handleCaptureError(message); });
    });
    m_service.setResultCallback(
        [this](const RecognitionResult& result, const ProcessedText& processed) {
            // Read when the result arrives, not when the queued call runs. If a cancel comes in
            // between, the call carries 4, say, while the counter is already 5, and
            // handleFinalResult drops it.
            const std::uint64_t generation = m_recordingGeneration.load();
            postHere([this, result, processed, generation] {
                handleFinalResult(result, processed, generation);
            });
        });
    m_service.setErrorCallback([this](const ServiceError& error) {
        const std::uint64_t generation = m_recordingGeneration.load();
        postHere([this, error, generation] { handleServiceError(error, generation); });
    });
    m_service.setProgressCallback([this](std::size_t completed, std::size_t total) {
        const int done = static_cast<int>(completed);
        const int all = static_cast<int>(total);
        postHere([this, done, all] { Q_EMIT progressChanged(done, all); });
    });
}

SpeechCoordinator::~SpeechCoordinator()
{
    // An active dictation is ended first, while the callbacks are still in place. They capture a
    // plain this, so they are cleared afterwards to keep the service and the capture from calling
    // into a destroyed object.
    if (phase() == Phase::Recording || phase() == Phase::Processing)
        cancel();
    m_service.setResultCallback({});
    m_service.setErrorCallback({});
    m_service.setProgressCallback({});
    m_capture.setLevelCallback({});
    m_capture.setErrorCallback({});
}

// The coordinator itself is the target, so Qt discards calls still queued when it is destroyed.
// The caller must know that it is alive at the time of posting; jobs that may outlive it use
// postToGui with a guard instead.
void SpeechCoordinator::postHere(std::function<void()> fn) const
{
    QMetaObject::invokeMethod(const_cast<SpeechCoordinator*>(this), std::move(fn),
                              Qt::QueuedConnection);
}

void SpeechCoordinator::play(int cue) const
{
    if (m_soundPlayer)
        m_soundPlayer->play(cue);
}

void SpeechCoordinator::setPhase(SpeechCoordinatorPhase phase)
{
    // Setting the phase already in force is a no-op, so neither the signal nor the cue is
    // repeated.
    if (m_currentPhase.exchange(phase) == phase)
        return;
    Q_EMIT phaseChanged(phase);
    switch (phase) {
    case Phase::Recording: play(SoundPlayer::Send); break;
    case Phase::Processing: play(SoundPlayer::Processing); break;
    case Phase::Error: play(SoundPlayer::Error); break;
    // Idle has no cue of its own because several endings lead there; cancel and a successful paste
    // play theirs themselves.
    case Phase::Idle:
    case Phase::Completed: break;
    }
}

// Reports the first obstacle found: an excluded app, then a missing model, then a dictation in
// progress. The reason pointer may be null, and without a version source the model check is
// skipped.
bool SpeechCoordinator::checkCanStart(QString* reason) const
{
    auto refuse = [reason](const char* text) {
        if (reason)
            *reason = QString::fromUtf8(text);
        return false;
    };
    if (m_exclusions.hangsOnLayoutSwitch() || m_exclusions.blocksSpeechRecognition() ||
        m_exclusions.blocksHotkeys())
        return refuse("Speech recognition is blocked for the active app");
    if (m_engineVersion && !m_engineVersion())
        return refuse("Speech model is not installed");
    if (phase() == Phase::Recording || phase() == Phase::Processing)
        return refuse("Speech recognition is already active");
    return true;
}

void SpeechCoordinator::setAutoCorrectionManager(std::shared_ptr<AutoCorrectionManager> manager)
{
    m_autoCorrectionManager = std::move(manager);
    if (m_autoCorrectionManager)
        m_service.setSpellChecker(std::make_shared<QtSpellCheckerAdapter>(m_autoCorrectionManager));
}

// Runs before each recording and each reprocessing, so changed settings take effect with the next
// dictation without a restart.
void SpeechCoordinator::applySettings()
{
    QSettings settings;
    m_settings = readDictationSettings(settings);
    m_autoInsertText = m_settings.autoInsertText;
    m_service.updateProcessingConfig(m_settings.processing);
    m_service.setTextProcessorOptions(m_settings.text);
    if (m_autoCorrectionManager)
        m_service.setSpellChecker(std::make_shared<QtSpellCheckerAdapter>(m_autoCorrectionManager));
    m_service.setVoiceCommands(m_settings.commands);
}

// Replaces the commands until the next applySettings, which loads the stored list again.
void SpeechCoordinator::setVoiceCommands(std::vector<VoiceCommand> commands)
{
    m_settings.commands = std::move(commands);
    m_service.setVoiceCommands(m_settings.commands);
}

void SpeechCoordinator::startRecording()
{
    if (phase() == Phase::Recording || phase() == Phase::Processing)
        return;
    applySettings();
    QString reason;
    if (!checkCanStart(&reason)) {
        // The prompt belonged to this attempt; left in place, it would take over the text of a
        // later plain dictation.
        m_pendingPrompt.reset();
        Q_EMIT diagnostic(reason);
        setPhase(Phase::Error);
        return;
    }
    // From here on, timers and jobs of earlier dictations hold an outdated number and give up when
    // they compare it.
    const std::uint64_t generation = ++m_recordingGeneration;
    // A capture still running would mix old audio into the new dictation, so it is stopped and its
    // recording thrown away.
    if (m_capture.isCapturing())
        (void)m_capture.stop();
    if (!m_capture.initialize() || !m_capture.start()) {
        m_pendingPrompt.reset();
        Q_EMIT diagnostic(QStringLiteral("Не удалось запустить запись с микрофона"));
        setPhase(Phase::Error);
        return;
    }
    m_recordingStartedAt = m_clock->now();
    setPhase(Phase::Recording);
    // A normal stop leaves this timer running, so it checks on firing that the same recording is
    // still going on. Otherwise it could act on a dictation that is already being processed.
    m_limitTimer = m_clock->start(this, kRecordingLimitMs, false, [this, generation] {
        if (m_recordingGeneration.load() != generation || phase() != Phase::Recording)
            return;
        Q_EMIT diagnostic(
            QStringLiteral("Достигнут лимит записи 10 минут — распознавание запущено"));
        // Listeners of the signal above may run at once and stop or cancel the recording, so the
        // phase is tested again.
        if (phase() == Phase::Recording)
            beginStop();
    });
}

void SpeechCoordinator::startRecordingForPrompt(PromptModel prompt,
                                                std::shared_ptr<PromptProcessor> processor)
{
    if (phase() != Phase::Idle && phase() != Phase::Error)
        return;
    // Stored before the start, because startRecording clears it again when the start is refused or
    // the microphone fails. handleFinalResult later picks it up to choose the prompt path.
    m_pendingPrompt = PendingPrompt{std::move(prompt), std::move(processor)};
    startRecording();
}

void SpeechCoordinator::stopRecording()
{
    if (phase() != Phase::Recording)
        return;
    beginStop();
}

void SpeechCoordinator::beginStop()
{
    // The phase changes first, so a second stopRecording during the delay below finds no recording
    // and returns.
    setPhase(Phase::Processing);
    const double elapsed =
        std::chrono::duration<double>(m_clock->now() - m_recordingStartedAt).count();
    // The capture runs for at least 0.35 s. A stop after 0.1 s waits about another 250 ms, while
    // one after 2 s goes straight through.
    if (elapsed < 0.35) {
        const std::uint64_t generation = m_recordingGeneration.load();
        const int delayMs = static_cast<int>((0.35 - elapsed) * 1000);
        m_stopDelayTimer = m_clock->start(this, delayMs, false, [this, generation] {
            if (m_recordingGeneration.load() == generation)
                stopCapture();
        });
    } else {
        stopCapture();
    }
}

void SpeechCoordinator::stopCapture()
{
    const std::uint64_t generation = m_recordingGeneration.load();
    QPointer<SpeechCoordinator> guard(this);
    IAudioCapture* capture = &m_capture;
    // Stopping happens on the pool, so the coordinator's thread does not wait for it. The job
    // holds the capture by plain pointer, which means the capture has to outlive the job.
    startGuardedJob(*QThreadPool::globalInstance(), [guard, capture, generation] {
        std::optional<RawAudioRecording> recording;
        bool failed = false;
        // An exception is turned into a flag here, so that the failure reaches the coordinator's
        // thread and the phase does not stay at Processing.
        try {
            recording = capture->stop();
        } catch (...) {
            failed = true;
        }
        // The audio is moved into shared ownership: the queued function has to be copyable, and
        // copying it then copies a pointer instead of the samples.
        auto shared = recording ? std::make_shared<RawAudioRecording>(std::move(*recording))
                                : std::shared_ptr<RawAudioRecording>();
        postToGui(guard, [guard, shared, generation, failed] {
            SpeechCoordinator* self = guard.data();
            // While the capture was stopping, the user may have cancelled or an error may have
            // ended the dictation; the recording is then discarded.
            if (self->m_recordingGeneration.load() != generation ||
                self->phase() != Phase::Processing)
                return;
            if (failed) {
                // The capture could not hand the recording over: let the user dictate again.
                self->setPhase(Phase::Error);
                Q_EMIT self->diagnostic(QStringLiteral("Audio capture failed to stop"));
            } else if (!shared) {
                // No recording and no exception means there is nothing to recognise, which ends
                // quietly without an error.
                self->setPhase(Phase::Idle);
            } else {
                self->submitRecordingForRecognition(shared, generation);
            }
        });
    });
}

// One and a half times the audio length plus 10 s, but at least 15 s. 2 s of audio gives 13 s and
// is raised to 15000 ms; 60 s gives 100000 ms. The floor matters below about 3.3 s of audio.
int SpeechCoordinator::recognitionTimeoutMs(std::uint32_t durationMs)
{
    return static_cast<int>(std::max(durationMs / 1000.0 * 1.5 + 10, 15.0) * 1000);
}

void SpeechCoordinator::submitRecordingForRecognition(std::shared_ptr<RawAudioRecording> recording,
                                                      std::uint64_t generation)
{
    // Checked here as well because the engine poll calls this after a wait in which the dictation
    // may have ended.
    if (!recording || m_recordingGeneration.load() != generation || phase() != Phase::Processing)
        return;
    // Kept for the history entry, which takes the duration, the format and the audio bytes from
    // it.
    m_currentRecording = recording;
    if (!m_service.isRecognizerReady()) {
        startEngineReadyPoll(recording, generation);
        return;
    }
    clearRecognitionTimeout();
    // The time-out starts before the task is posted, so time spent waiting in the queue counts
    // too. Waiting for the engine does not, as the poll has a limit of its own.
    m_recognitionTimeoutTimer =
        m_clock->start(this, recognitionTimeoutMs(recording->durationMs), false,
                       [this, generation] { onRecognitionTimeout(generation); });
    SpeechRecognitionService* service = &m_service;
    // The outcome is not returned here but arrives through the service callbacks set in the
    // constructor. The task shares the recording, so the audio stays valid even if
    // m_currentRecording is replaced.
    defaultTaskRunner()->post("SpeechCoordinator", "recognizeRecording", [service, recording] {
        service->beginRecording();
        service->recognizeRecording(*recording);
    });
}

void SpeechCoordinator::startEngineReadyPoll(std::shared_ptr<RawAudioRecording> recording,
                                             std::uint64_t generation)
{
    // The limit runs from the start of the poll. It is tested before readiness, so an engine that
    // becomes ready only after the limit still counts as failed.
    const auto startedAt = m_clock->now();
    m_enginePollTimer =
        m_clock->start(this, kEnginePollMs, true, [this, recording, generation, startedAt] {
            if (m_recordingGeneration.load() != generation) {
                m_enginePollTimer.reset();
                return;
            }
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->now() - startedAt);
            if (waited.count() > kEngineWaitMs) {
                m_enginePollTimer.reset();
                setPhase(Phase::Error);
                Q_EMIT diagnostic(QStringLiteral("Speech engine failed to load in time"));
            } else if (m_service.isRecognizerReady()) {
                // This ends the timer from within its own callback, whose captured recording and
                // generation are used on the next line. An ISpeechClock must therefore keep the
                // callback alive until it returns.
                m_enginePollTimer.reset();
                submitRecordingForRecognition(recording, generation);
            }
        });
}

void SpeechCoordinator::clearRecognitionTimeout()
{
    m_recognitionTimeoutTimer.reset();
}

void SpeechCoordinator::onRecognitionTimeout(std::uint64_t generation)
{
    if (m_recordingGeneration.load() == generation && phase() == Phase::Processing) {
        // The service is cancelled only while it is busy. The generation stays the same, so it is
        // the change to Error that makes handleFinalResult ignore a result already queued.
        const auto state = m_service.state();
        if (state == SpeechRecognitionService::State::Recording ||
            state == SpeechRecognitionService::State::Processing)
            m_service.cancel();
        setPhase(Phase::Error);
        Q_EMIT diagnostic(QStringLiteral("Speech recognition timed out"));
    }
    clearRecognitionTimeout();
}

void SpeechCoordinator::cancel()
{
    if (phase() != Phase::Recording && phase() != Phase::Processing)
        return;
    // Raised before anything is stopped, so jobs and queued calls already under way find
    // themselves outdated when they come back.
    ++m_recordingGeneration;
    clearRecognitionTimeout();
    m_limitTimer.reset();
    m_stopDelayTimer.reset();
    m_enginePollTimer.reset();
    if (m_capture.isCapturing())
        (void)m_capture.stop();
    const auto state = m_service.state();
    if (state == SpeechRecognitionService::State::Recording ||
        state == SpeechRecognitionService::State::Processing)
        m_service.cancel();
    m_pendingPrompt.reset();
    // Idle is silent, so the cancel cue is played separately after it.
    setPhase(Phase::Idle);
    play(SoundPlayer::SpeechCancel);
}

void SpeechCoordinator::handleCaptureError(const QString& message)
{
    setPhase(Phase::Error);
    Q_EMIT diagnostic(message);
}

SpeechHistoryItem SpeechCoordinator::buildEntry(const RecognitionResult& result,
                                                const ProcessedText& processed, bool inserted,
                                                const std::string& errorOverride) const
{
    SpeechHistoryItem entry;
    entry.id = newId();
    entry.timestamp = std::chrono::system_clock::now();
    entry.rawText = result.text;
    entry.processedText = processed.text;
    // The override describes a failure after recognition and wins over the recogniser's error. A
    // well recognised text whose paste failed is thus stored with "Text insertion failed" and
    // success false.
    entry.error = errorOverride.empty() ? result.error : errorOverride;
    entry.modelId = result.modelId;
    entry.success = result.success && entry.error.empty();
    entry.inserted = inserted;
    entry.autoInsertEnabled = m_autoInsertText;
    // Filled only when post-processing changed the text, so its presence marks a difference.
    if (result.text != processed.text)
        entry.originalText = result.text;
    if (const RawAudioRecording* recording = m_currentRecording.get()) {
        entry.durationMs = static_cast<std::int32_t>(recording->durationMs);
        // reprocessAudio builds the same name from the entry's id, so both places have to change
        // together. The suffix is the same for all formats; the real one is in audioFormat.
        if (!recording->data.empty())
            entry.originalAudioFilename = entry.id + "_original.pcm";
        entry.originalAudioDuration = recording->durationMs / 1000.0;
        entry.audioSampleRate = static_cast<std::int32_t>(recording->sampleRate);
        entry.audioChannels = recording->channels;
        entry.audioFormat = recording->format;
    }
    return entry;
}

void SpeechCoordinator::postHistoryWrite(SpeechHistoryItem entry)
{
    QPointer<SpeechCoordinator> guard(this);
    SpeechHistoryStore store = m_historyStore;
    // The task gets its own share of the audio, so m_currentRecording may be reset or replaced
    // before the write happens.
    std::shared_ptr<RawAudioRecording> recording = m_currentRecording;
    defaultTaskRunner()->post(
        "SpeechCoordinator", "historyAppend", [guard, store, entry, recording] {
            // The store works on a copy, and the signal below carries the entry as it was built.
            // Listeners hear of it only after addItem has returned.
            SpeechHistoryItem stored = entry;
            store.addItem(stored, recording ? recording->data : std::vector<std::uint8_t>{},
                          kHistoryLimit);
            postToGui(guard, [guard, entry] {
                Q_EMIT guard->historyItemAdded(entry);
                Q_EMIT guard->historyChanged();
            });
        });
}

void SpeechCoordinator::appendHistory(const RecognitionResult& result,
                                      const ProcessedText& processed, bool inserted,
                                      const std::string& errorOverride)
{
    postHistoryWrite(buildEntry(result, processed, inserted, errorOverride));
}

void SpeechCoordinator::handleFinalResult(const RecognitionResult& result,
                                          const ProcessedText& processed, std::uint64_t generation)
{
    // A result of an earlier dictation neither touches this one's time-out nor its phase.
    if (generation != m_recordingGeneration.load())
        return;
    clearRecognitionTimeout();
    if (phase() != Phase::Processing)
        return;
    // Silence is not treated as a failure: with both texts empty and no error other than
    // kNoSpeech, the phase returns to Idle. The history entry still gets an error text, so it is
    // not counted as a success.
    if (result.text.empty() && processed.text.empty() &&
        (result.success || result.error.empty() || result.error == kNoSpeech)) {
        appendHistory(result, processed, false, result.error.empty() ? kNoSpeech : result.error);
        Q_EMIT diagnostic(QStringLiteral("Речь не распознана"));
        setPhase(Phase::Idle);
        return;
    }
    // Also covers a successful recognition whose text was emptied by post-processing.
    if (!result.success || processed.text.empty()) {
        appendHistory(result, processed, false, {});
        setPhase(Phase::Error);
        return;
    }
    // Comes before the insertion setting, so a dictation for a prompt is not pasted, even with
    // automatic insertion on.
    if (m_pendingPrompt) {
        handlePromptResult(result, processed);
        return;
    }
    if (!m_autoInsertText) {
        appendHistory(result, processed, false, {});
        setPhase(Phase::Idle);
        return;
    }
    if (!m_replacementExecutor) {
        appendHistory(result, processed, false, "Replacement executor is unavailable");
        setPhase(Phase::Error);
        return;
    }
    // Set before the paste, so the next dictation can start while the clipboard worker is still
    // busy. The history entry waits until the outcome of the paste is known.
    setPhase(Phase::Idle);
    QPointer<SpeechCoordinator> guard(this);
    std::shared_ptr<ReplacementExecutor> executor = m_replacementExecutor;
    // The paste belongs to this dictation's entry; a newer dictation's phase is its own.
    QMetaObject::invokeMethod(
        app::clipboardWorkerContext(),
        [guard, executor, result, processed, generation] {
            executor->pasteText(processed, [guard, result, processed, generation](bool ok) {
                postToGui(guard, [guard, result, processed, ok, generation] {
                    guard->onInsertionFinished(result, processed, ok, generation);
                });
            });
        },
        Qt::QueuedConnection);
}

void SpeechCoordinator::onInsertionFinished(const RecognitionResult& result,
                                            const ProcessedText& processed, bool ok,
                                            std::uint64_t generation)
{
    appendHistory(result, processed, ok, ok ? std::string() : "Text insertion failed");
    if (ok) {
        play(SoundPlayer::SpeechPaste);
        Q_EMIT textInserted();
    } else if (m_recordingGeneration.load() == generation && phase() == Phase::Idle) {
        // Reached only if no newer dictation has started and the phase is still Idle. Otherwise
        // the failed paste shows up in its history entry alone.
        setPhase(Phase::Error);
    }
}

void SpeechCoordinator::handlePromptResult(const RecognitionResult& result,
                                           const ProcessedText& processed)
{
    // Taken out of the member before anything else, so the prompt is used for exactly one result.
    PendingPrompt pending = std::move(*m_pendingPrompt);
    m_pendingPrompt.reset();
    SpeechHistoryItem entry = buildEntry(result, processed, false, {});
    entry.error = result.error;
    entry.success = result.success;
    entry.promptId = pending.prompt.id;
    // Copied before the entry is moved away; the answer finds its history entry by this id.
    const std::string entryId = entry.id;
    postHistoryWrite(std::move(entry));
    m_currentRecording.reset();

    const std::uint64_t generation = m_recordingGeneration.load();
    QPointer<SpeechCoordinator> guard(this);
    SpeechHistoryStore store = m_historyStore;
    PromptProcessingCallbacks callbacks;
    callbacks.onStarted = [] {};
    callbacks.onFinished = [] {};
    // May run on the processor's worker, or at once on this thread when the processor refuses. It
    // therefore works on a copy of the store and reaches the coordinator only through postToGui.
    callbacks.onResult = [guard, store, entryId, generation](const PromptProcessingResult& answer) {
        if (answer.status == 0) {
            const std::string text = QString::fromStdWString(answer.resultText).toStdString();
            // The entry may still be on its way to the file: wait for it briefly.
            std::vector<SpeechHistoryItem> items;
            // The pauses add up to at most 200 x 10 ms, about 2 s, plus the time for loading. If
            // the entry has not appeared by then, the answer is not stored.
            for (int attempt = 0; attempt < 200; ++attempt) {
                items = store.load();
                if (std::any_of(items.begin(), items.end(),
                                [&](const SpeechHistoryItem& i) { return i.id == entryId; }))
                    break;
                QThread::msleep(10);
            }
            auto it = std::find_if(items.begin(), items.end(),
                                   [&](const SpeechHistoryItem& i) { return i.id == entryId; });
            if (it != items.end()) {
                it->aiProcessedText = text;
                store.save(items);
            }
        }
        postToGui(guard, [guard, generation] {
            Q_EMIT guard->historyChanged();
            // The phase has stayed at Processing while the prompt ran. It returns to Idle after an
            // answer and after an error alike, unless a cancel or another dictation has taken
            // over.
            if (guard->m_recordingGeneration.load() == generation &&
                guard->phase() == Phase::Processing)
                guard->setPhase(Phase::Idle);
        });
    };
    // Without a processor the callback gets a default result. Its status is 1, so the wait for the
    // entry is skipped and only the signal and the return to Idle remain.
    if (pending.processor)
        pending.processor->processPromptWithInput(pending.prompt, processed.text,
                                                  std::move(callbacks));
    else
        callbacks.onResult(PromptProcessingResult{});
}

void SpeechCoordinator::handleServiceError(const ServiceError& error, std::uint64_t generation)
{
    const bool current = generation == m_recordingGeneration.load();
    if (current)
        clearRecognitionTimeout();
    RecognitionResult result;
    result.error = error.message;
    // An error of an outdated dictation is still recorded, but it leaves the current time-out and
    // phase alone.
    appendHistory(result, ProcessedText{}, false, {});
    if (!current)
        return;
    setPhase(Phase::Error);
    Q_EMIT diagnostic(QString::fromStdString(error.message));
}

void SpeechCoordinator::reprocessAudio(std::string entryId, std::string /*promptId*/)
{
    // Stricter than startRecording: after an error the phase has to return to Idle before old
    // audio can be recognised again.
    if (phase() != Phase::Idle)
        return;
    std::vector<std::uint8_t> bytes = m_historyStore.readAudioFile(entryId + "_original.pcm");
    if (bytes.empty()) {
        Q_EMIT diagnostic(QStringLiteral("No audio file found for history item"));
        return;
    }
    const std::vector<SpeechHistoryItem> items = m_historyStore.load();
    auto it = std::find_if(items.begin(), items.end(),
                           [&](const SpeechHistoryItem& i) { return i.id == entryId; });
    if (it == items.end()) {
        Q_EMIT diagnostic(QStringLiteral("History item not found"));
        return;
    }
    auto recording = std::make_shared<RawAudioRecording>();
    // The format is detected from the bytes, so this has to come before they are moved into the
    // recording.
    recording->format = detectHistoryAudioFormat(*it, bytes);
    recording->data = std::move(bytes);
    // Entries without stored audio parameters are read as 16000 Hz mono.
    recording->sampleRate = static_cast<std::uint32_t>(it->audioSampleRate.value_or(16000));
    recording->channels = it->audioChannels.value_or(1);
    // A negative duration becomes 0; converted directly to unsigned, -1 would turn into a huge
    // length and stretch the time-out with it.
    recording->durationMs = static_cast<std::uint32_t>(std::max(it->durationMs, 0));
    applySettings();
    // submitRecordingForRecognition accepts only the current generation in the Processing phase,
    // so both are set first. From there the result takes the normal path, which adds a new history
    // entry and may paste the text.
    const std::uint64_t generation = ++m_recordingGeneration;
    setPhase(Phase::Processing);
    submitRecordingForRecognition(recording, generation);
}

} // namespace tolvin::speech
