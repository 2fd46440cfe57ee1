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
#include <cstdio>
#include <mutex>

namespace tolvin::speech {

// The coordinator's dictation number as the recognition jobs see it. A job hands its recording
// to the service only while its dictation is still the current one, and `cancel` moves the
// number under the same lock before it looks at the service: a job either never starts the
// service or has started it when `cancel` asks the service to stop.
struct SpeechCoordinator::RecognitionGate
{
    std::mutex mutex;
    std::uint64_t generation = 0;           // guarded by mutex
    std::atomic<std::uint64_t> running{0};  // the dictation whose recording the service has
};

// The answer of a prompt dictation and the write of its entry, whichever comes first: the
// later of the two stores the answer into the entry.
struct SpeechCoordinator::PromptAnswerSlot
{
    std::mutex mutex;
    bool written = false;
    std::optional<std::string> answer;
};

namespace {

using Phase = SpeechCoordinatorPhase;

const char* const kNoSpeech = "No speech recognized";

// What the user reads for a service failure; the service's own text goes to the log.
QString serviceErrorText(const ServiceError& error)
{
    switch (error.code) {
    case ServiceErrorCode::InvalidState:
        return QStringLiteral("Распознавание ещё занято предыдущей диктовкой");
    case ServiceErrorCode::InvalidRecording:
        return QStringLiteral("Запись пуста — проверьте микрофон");
    case ServiceErrorCode::AudioProcessingFailed:
        return QStringLiteral("Не удалось обработать запись");
    case ServiceErrorCode::MissingDependencies:
    case ServiceErrorCode::RecognizerUnavailable:
        return QStringLiteral("Модель распознавания речи не загружена");
    }
    return QStringLiteral("Не удалось распознать речь");
}

// What the user reads for a refused start (the reasons of checkCanStart).
QString startRefusalText(const QString& reason)
{
    if (reason == QLatin1String("Speech recognition is blocked for the active app"))
        return QStringLiteral("Диктовка отключена для этой программы");
    if (reason == QLatin1String("Speech model is not installed"))
        return QStringLiteral("Модель распознавания речи не установлена");
    return QStringLiteral("Распознавание уже идёт");
}

// What the user reads for a microphone failure (codes of AudioCaptureError).
QString captureErrorText(int code)
{
    switch (code) {
    case 2: return QStringLiteral("Выбранный микрофон недоступен");
    case 3: return QStringLiteral("Микрофон выдаёт звук в неподдерживаемом формате");
    case 4: return QStringLiteral("Запись с микрофона уже идёт");
    default: return QStringLiteral("Запись с микрофона прервалась");
    }
}

// Runs `fn` on the application thread, where the coordinator lives, while `guard` holds.
void postToGui(QPointer<SpeechCoordinator> guard, std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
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
      m_historyStore(std::move(historyStore)), m_clock(clock ? std::move(clock) : qtSpeechClock()),
      m_gate(std::make_shared<RecognitionGate>())
{
    qRegisterMetaType<SpeechCoordinatorPhase>("tolvin::speech::SpeechCoordinatorPhase");
    qRegisterMetaType<SpeechHistoryItem>("tolvin::speech::SpeechHistoryItem");

    m_capture.setLevelCallback(
        [this](float level) { postHere([this, level] { Q_EMIT levelChanged(level); }); });
    m_capture.setErrorCallback([this](const AudioCaptureError& error) {
        std::fprintf(stderr, "[SpeechCoordinator] capture error code=%d message=%s\n", error.code,
                     error.message.c_str());
        const QString message = captureErrorText(error.code);
        postHere([this, message] { handleCaptureError(message); });
    });
    // The service's outcome belongs to the dictation whose recording it was given, whatever
    // the coordinator's number is when the outcome arrives.
    m_service.setResultCallback(
        [this, gate = m_gate](const RecognitionResult& result, const ProcessedText& processed) {
            const std::uint64_t generation = gate->running.load();
            postHere([this, result, processed, generation] {
                handleFinalResult(result, processed, generation);
            });
        });
    m_service.setErrorCallback([this, gate = m_gate](const ServiceError& error) {
        const std::uint64_t generation = gate->running.load();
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
    if (phase() == Phase::Recording || phase() == Phase::Processing)
        cancel();
    nextGeneration(); // jobs still queued leave the capture and the service alone
    m_service.setResultCallback({});
    m_service.setErrorCallback({});
    m_service.setProgressCallback({});
    m_capture.setLevelCallback({});
    m_capture.setErrorCallback({});
}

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

std::uint64_t SpeechCoordinator::nextGeneration()
{
    std::lock_guard lock(m_gate->mutex);
    const std::uint64_t generation = ++m_recordingGeneration;
    m_gate->generation = generation;
    return generation;
}

void SpeechCoordinator::report(const std::string& logLine, const QString& message)
{
    std::fprintf(stderr, "[SpeechCoordinator] %s\n", logLine.c_str());
    Q_EMIT diagnostic(message);
}

void SpeechCoordinator::setPhase(SpeechCoordinatorPhase phase)
{
    // A dictation that ends without reaching its prompt takes the prompt with it: the next
    // dictation is a plain one.
    if (phase == Phase::Idle || phase == Phase::Error)
        m_pendingPrompt.reset();
    if (m_currentPhase.exchange(phase) == phase)
        return;
    Q_EMIT phaseChanged(phase);
    switch (phase) {
    case Phase::Recording: play(SoundPlayer::Send); break;
    case Phase::Processing: play(SoundPlayer::Processing); break;
    case Phase::Error: play(SoundPlayer::Error); break;
    case Phase::Idle:
    case Phase::Completed: break;
    }
}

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
        m_pendingPrompt.reset();
        report("start refused: " + reason.toStdString(), startRefusalText(reason));
        setPhase(Phase::Error);
        return;
    }
    const std::uint64_t generation = nextGeneration();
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
    m_limitTimer = m_clock->start(this, kRecordingLimitMs, false, [this, generation] {
        if (m_recordingGeneration.load() != generation || phase() != Phase::Recording)
            return;
        Q_EMIT diagnostic(
            QStringLiteral("Достигнут лимит записи 10 минут — распознавание запущено"));
        if (phase() == Phase::Recording)
            beginStop();
    });
}

void SpeechCoordinator::startRecordingForPrompt(PromptModel prompt,
                                                std::shared_ptr<PromptProcessor> processor)
{
    if (phase() != Phase::Idle && phase() != Phase::Error)
        return;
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
    setPhase(Phase::Processing);
    const double elapsed =
        std::chrono::duration<double>(m_clock->now() - m_recordingStartedAt).count();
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
    startGuardedJob(*QThreadPool::globalInstance(), [guard, gate = m_gate, capture, generation] {
        std::optional<RawAudioRecording> recording;
        bool failed = false;
        {
            // A job of a cancelled dictation must not stop the capture of the next one.
            std::lock_guard lock(gate->mutex);
            if (gate->generation != generation)
                return;
            try {
                recording = capture->stop();
            } catch (...) {
                failed = true;
            }
        }
        auto shared = recording ? std::make_shared<RawAudioRecording>(std::move(*recording))
                                : std::shared_ptr<RawAudioRecording>();
        postToGui(guard, [guard, shared, generation, failed] {
            SpeechCoordinator* self = guard.data();
            if (self->m_recordingGeneration.load() != generation ||
                self->phase() != Phase::Processing)
                return;
            if (failed) {
                // The capture could not hand the recording over: let the user dictate again.
                self->setPhase(Phase::Error);
                self->report("Audio capture failed to stop",
                             QStringLiteral("Не удалось остановить запись с микрофона"));
            } else if (!shared) {
                self->setPhase(Phase::Idle);
            } else {
                self->submitRecordingForRecognition(shared, generation);
            }
        });
    });
}

int SpeechCoordinator::recognitionTimeoutMs(std::uint32_t durationMs)
{
    return static_cast<int>(std::max(durationMs / 1000.0 * 1.5 + 10, 15.0) * 1000);
}

void SpeechCoordinator::submitRecordingForRecognition(std::shared_ptr<RawAudioRecording> recording,
                                                      std::uint64_t generation)
{
    if (!recording || m_recordingGeneration.load() != generation || phase() != Phase::Processing)
        return;
    m_currentRecording = recording;
    if (!m_service.isRecognizerReady()) {
        startEngineReadyPoll(recording, generation);
        return;
    }
    clearRecognitionTimeout();
    m_recognitionTimeoutTimer =
        m_clock->start(this, recognitionTimeoutMs(recording->durationMs), false,
                       [this, generation] { onRecognitionTimeout(generation); });
    SpeechRecognitionService* service = &m_service;
    defaultTaskRunner()->post(
        "SpeechCoordinator", "recognizeRecording", [gate = m_gate, service, recording, generation] {
            std::lock_guard lock(gate->mutex);
            if (gate->generation != generation)
                return; // cancelled or superseded while the job waited for its thread
            gate->running.store(generation);
            service->beginRecording();
            service->recognizeRecording(*recording);
        });
}

void SpeechCoordinator::startEngineReadyPoll(std::shared_ptr<RawAudioRecording> recording,
                                             std::uint64_t generation)
{
    const auto startedAt = m_clock->now();
    m_enginePollTimer =
        m_clock->start(this, kEnginePollMs, true, [this, recording, generation, startedAt] {
            if (m_recordingGeneration.load() != generation) {
                m_enginePollTimer.reset();
                return;
            }
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->now() - startedAt);
            if (const std::optional<ModelLoadStatus> failure = m_service.recognizerLoadFailure()) {
                // The engine's last load failed and no other load is under way: waiting
                // longer cannot help.
                m_enginePollTimer.reset();
                setPhase(Phase::Error);
                report("Speech engine failed to load: " + failure->message,
                       QStringLiteral("Не удалось загрузить модель распознавания речи"));
            } else if (waited.count() > kEngineWaitMs) {
                m_enginePollTimer.reset();
                setPhase(Phase::Error);
                report("Speech engine failed to load in time",
                       QStringLiteral("Модель распознавания речи не загрузилась за 3 минуты"));
            } else if (m_service.isRecognizerReady()) {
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
        // A recognition job still waiting for its thread must not start the service now.
        nextGeneration();
        const auto state = m_service.state();
        if (state == SpeechRecognitionService::State::Recording ||
            state == SpeechRecognitionService::State::Processing)
            m_service.cancel();
        setPhase(Phase::Error);
        report("Speech recognition timed out",
               QStringLiteral("Распознавание заняло слишком много времени и остановлено"));
    }
    clearRecognitionTimeout();
}

void SpeechCoordinator::cancel()
{
    if (phase() != Phase::Recording && phase() != Phase::Processing)
        return;
    nextGeneration();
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
                                                const std::string& errorOverride,
                                                const RecordingPtr& recordingPtr) const
{
    SpeechHistoryItem entry;
    entry.id = newId();
    entry.timestamp = std::chrono::system_clock::now();
    entry.rawText = result.text;
    entry.processedText = processed.text;
    entry.error = errorOverride.empty() ? result.error : errorOverride;
    entry.modelId = result.modelId;
    entry.success = result.success && entry.error.empty();
    entry.inserted = inserted;
    entry.autoInsertEnabled = m_autoInsertText;
    if (result.text != processed.text)
        entry.originalText = result.text;
    if (const RawAudioRecording* recording = recordingPtr.get()) {
        entry.durationMs = static_cast<std::int32_t>(recording->durationMs);
        if (!recording->data.empty())
            entry.originalAudioFilename = entry.id + "_original.pcm";
        entry.originalAudioDuration = recording->durationMs / 1000.0;
        entry.audioSampleRate = static_cast<std::int32_t>(recording->sampleRate);
        entry.audioChannels = recording->channels;
        entry.audioFormat = recording->format;
    }
    return entry;
}

void SpeechCoordinator::postHistoryWrite(SpeechHistoryItem entry, RecordingPtr recording,
                                         std::shared_ptr<PromptAnswerSlot> answer)
{
    QPointer<SpeechCoordinator> guard(this);
    SpeechHistoryStore store = m_historyStore;
    defaultTaskRunner()->post(
        "SpeechCoordinator", "historyAppend", [guard, store, entry, recording, answer] {
            SpeechHistoryItem stored = entry;
            if (!store.addItem(stored,
                               recording ? recording->data : std::vector<std::uint8_t>{},
                               kHistoryLimit))
                std::fprintf(stderr, "[SpeechCoordinator] history entry %s was not stored\n",
                             entry.id.c_str());
            SpeechHistoryItem announced = entry;
            if (answer) {
                std::lock_guard lock(answer->mutex);
                answer->written = true;
                if (answer->answer) {
                    const std::string text = *answer->answer;
                    store.updateItem(entry.id,
                                     [&text](SpeechHistoryItem& item) { item.aiProcessedText = text; });
                    announced.aiProcessedText = text;
                }
            }
            postToGui(guard, [guard, announced] {
                Q_EMIT guard->historyItemAdded(announced);
                Q_EMIT guard->historyChanged();
            });
        });
}

void SpeechCoordinator::appendHistory(const RecognitionResult& result,
                                      const ProcessedText& processed, bool inserted,
                                      const std::string& errorOverride,
                                      const RecordingPtr& recording)
{
    postHistoryWrite(buildEntry(result, processed, inserted, errorOverride, recording), recording);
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
    // The recording this result was recognised from: the entry keeps it even when a newer
    // dictation has started by the time the paste is over.
    const RecordingPtr recording = m_currentRecording;
    if (result.text.empty() && processed.text.empty() &&
        (result.success || result.error.empty() || result.error == kNoSpeech)) {
        appendHistory(result, processed, false, result.error.empty() ? kNoSpeech : result.error,
                      recording);
        Q_EMIT diagnostic(QStringLiteral("Речь не распознана"));
        setPhase(Phase::Idle);
        return;
    }
    if (!result.success || processed.text.empty()) {
        appendHistory(result, processed, false, {}, recording);
        setPhase(Phase::Error);
        report("recognition failed: " + result.error,
               QStringLiteral("Не удалось распознать речь"));
        return;
    }
    if (m_pendingPrompt) {
        handlePromptResult(result, processed);
        return;
    }
    if (!m_autoInsertText) {
        appendHistory(result, processed, false, {}, recording);
        setPhase(Phase::Idle);
        return;
    }
    if (!m_replacementExecutor) {
        appendHistory(result, processed, false, "Replacement executor is unavailable", recording);
        setPhase(Phase::Error);
        report("Replacement executor is unavailable",
               QStringLiteral("Текст не вставлен: он сохранён в истории диктовок"));
        return;
    }
    setPhase(Phase::Idle);
    QPointer<SpeechCoordinator> guard(this);
    std::shared_ptr<ReplacementExecutor> executor = m_replacementExecutor;
    // The paste belongs to this dictation's entry; a newer dictation's phase is its own.
    QMetaObject::invokeMethod(
        app::clipboardWorkerContext(),
        [guard, executor, result, processed, generation, recording] {
            std::weak_ptr<ReplacementExecutor> weak = executor;
            executor->pasteText(processed, [guard, weak, result, processed, generation,
                                            recording](bool ok) {
                const auto owner = weak.lock();
                // The paste itself may have left the text on the clipboard (nobody read it, or
                // the user's clipboard could not be kept); a text that did not reach the window
                // otherwise waits there for the user too.
                bool left = owner && owner->pasteLeftOnClipboard();
                if (!ok && !left && owner)
                    left = owner->leaveOnClipboard(processed);
                postToGui(guard, [guard, result, processed, ok, left, generation, recording] {
                    guard->onInsertionFinished(result, processed, ok, left, generation,
                                               recording);
                });
            });
        },
        Qt::QueuedConnection);
}

void SpeechCoordinator::onInsertionFinished(const RecognitionResult& result,
                                            const ProcessedText& processed, bool ok,
                                            bool leftOnClipboard, std::uint64_t generation,
                                            const RecordingPtr& recording)
{
    appendHistory(result, processed, ok, ok ? std::string() : "Text insertion failed", recording);
    // Pasted, but the user's own clipboard could not be kept: the dictation stays on it.
    if (ok && leftOnClipboard) {
        std::fprintf(stderr, "[SpeechCoordinator] event=textLeftOnClipboard inserted=1\n");
        Q_EMIT diagnostic(QStringLiteral("Текст вставлен, но прежнее содержимое буфера обмена "
                                         "сохранить не удалось: в нём остался этот текст"));
    }
    if (ok) {
        play(SoundPlayer::SpeechPaste);
        Q_EMIT textInserted();
        return;
    }
    // A newer dictation under way keeps its own phase; the user still learns where the text is.
    const bool current = m_recordingGeneration.load() == generation && phase() == Phase::Idle;
    if (current)
        setPhase(Phase::Error);
    report(std::string("Text insertion failed") +
               (leftOnClipboard ? ", text left on the clipboard" : ""),
           leftOnClipboard
               ? QStringLiteral("Текст не вставлен: он в буфере обмена, вставьте его (Ctrl+V)")
               : QStringLiteral("Текст не вставлен: он сохранён в истории диктовок"));
}

void SpeechCoordinator::handlePromptResult(const RecognitionResult& result,
                                           const ProcessedText& processed)
{
    PendingPrompt pending = std::move(*m_pendingPrompt);
    m_pendingPrompt.reset();
    SpeechHistoryItem entry = buildEntry(result, processed, false, {}, m_currentRecording);
    entry.error = result.error;
    entry.success = result.success;
    entry.promptId = pending.prompt.id;
    const std::string entryId = entry.id;
    auto slot = std::make_shared<PromptAnswerSlot>();
    postHistoryWrite(std::move(entry), m_currentRecording, slot);
    m_currentRecording.reset();

    const std::uint64_t generation = m_recordingGeneration.load();
    QPointer<SpeechCoordinator> guard(this);
    SpeechHistoryStore store = m_historyStore;
    PromptProcessingCallbacks callbacks;
    callbacks.onStarted = [] {};
    callbacks.onFinished = [] {};
    callbacks.onResult = [guard, store, entryId, generation,
                          slot](const PromptProcessingResult& answer) {
        if (answer.status == 0) {
            const std::string text = QString::fromStdWString(answer.resultText).toStdString();
            // The entry's write may still be queued: then it stores the answer itself.
            std::lock_guard lock(slot->mutex);
            if (slot->written)
                store.updateItem(entryId,
                                 [&text](SpeechHistoryItem& item) { item.aiProcessedText = text; });
            else
                slot->answer = text;
        }
        postToGui(guard, [guard, generation] {
            Q_EMIT guard->historyChanged();
            if (guard->m_recordingGeneration.load() == generation &&
                guard->phase() == Phase::Processing)
                guard->setPhase(Phase::Idle);
        });
    };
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
    appendHistory(result, ProcessedText{}, false, {}, current ? m_currentRecording : RecordingPtr{});
    if (!current) {
        std::fprintf(stderr, "[SpeechCoordinator] service error of an earlier dictation: %s\n",
                     error.message.c_str());
        return;
    }
    setPhase(Phase::Error);
    report("service error: " + error.message, serviceErrorText(error));
}

void SpeechCoordinator::reprocessAudio(std::string entryId, std::string /*promptId*/)
{
    // Error only tells how the last dictation ended; the user may go on with the history.
    if (phase() != Phase::Idle && phase() != Phase::Error)
        return;
    std::vector<std::uint8_t> bytes = m_historyStore.readAudioFile(entryId + "_original.pcm");
    if (bytes.empty()) {
        report("No audio file found for history item",
               QStringLiteral("Запись этой диктовки не сохранилась"));
        return;
    }
    const std::vector<SpeechHistoryItem> items = m_historyStore.load();
    auto it = std::find_if(items.begin(), items.end(),
                           [&](const SpeechHistoryItem& i) { return i.id == entryId; });
    if (it == items.end()) {
        report("History item not found", QStringLiteral("Диктовка не найдена в истории"));
        return;
    }
    auto recording = std::make_shared<RawAudioRecording>();
    recording->format = detectHistoryAudioFormat(*it, bytes);
    recording->data = std::move(bytes);
    recording->sampleRate = static_cast<std::uint32_t>(it->audioSampleRate.value_or(16000));
    recording->channels = it->audioChannels.value_or(1);
    recording->durationMs = static_cast<std::uint32_t>(std::max(it->durationMs, 0));
    applySettings();
    const std::uint64_t generation = nextGeneration();
    setPhase(Phase::Processing);
    submitRecordingForRecognition(recording, generation);
}

} // namespace tolvin::speech
