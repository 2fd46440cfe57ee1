#pragma once

#include "cloud/PromptModel.h"
#include "speech/SpeechHistoryStore.h"
#include "speech/engine/SpeechRecords.h"
#include "speech/dictation/DictationSettings.h"
#include "speech/dictation/SpeechClock.h"
#include "speech/text/ProcessedText.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvin {
class IAudioCapture;
class ExclusionService;
class ReplacementExecutor;
class SoundPlayer;
class AutoCorrectionManager;
class PromptProcessor;
} // namespace tolvin

namespace tolvin::speech {

class SpeechRecognitionService;

enum class SpeechCoordinatorPhase : std::int32_t {
    Idle = 0,
    Recording = 1,
    Processing = 2,
    Completed = 3, // for listeners only; the coordinator never enters it
    Error = 4,
};

// The dictation state machine on the GUI thread: records from the microphone, hands the
// recording to the recognition service, pastes the result into the focused window through the
// replacement executor on the clipboard worker, and stores every outcome in the speech history.
// Every deferred step carries the dictation's generation and does nothing once it changed.
class SpeechCoordinator : public QObject
{
    Q_OBJECT

public:
    // The active engine version of the engine folder; nothing when no engine is installed.
    using EngineVersionSource = std::function<std::optional<std::string>()>;

    static constexpr int kHistoryLimit = 200;
    static constexpr int kRecordingLimitMs = 600000;
    static constexpr int kEnginePollMs = 200;
    static constexpr int kEngineWaitMs = 180000;

    // `engineVersion` may be empty (no delivery manager: the installed-model check is skipped);
    // `clock` empty means the steady clock with Qt timers.
    SpeechCoordinator(IAudioCapture& capture, SpeechRecognitionService& service,
                      EngineVersionSource engineVersion, ExclusionService& exclusions,
                      std::shared_ptr<ReplacementExecutor> replacementExecutor,
                      SoundPlayer* soundPlayer, SpeechHistoryStore historyStore,
                      QObject* parent = nullptr, std::shared_ptr<ISpeechClock> clock = {});
    ~SpeechCoordinator() override;

    SpeechCoordinatorPhase phase() const { return m_currentPhase.load(); }
    SoundPlayer* soundPlayer() const { return m_soundPlayer; }
    const SpeechHistoryStore& historyStore() const { return m_historyStore; }
    void setAutoCorrectionManager(std::shared_ptr<AutoCorrectionManager> manager);
    // The settings read at the last dictation start or reprocessing.
    const DictationSettings& lastSettings() const { return m_settings; }
    // The recognition time-out for a recording of `durationMs` (at least 15 s).
    static int recognitionTimeoutMs(std::uint32_t durationMs);
    // Hands `commands` to the recognition pipeline at once (the voice commands editor after a
    // save); the next dictation start reads them from the settings again.
    void setVoiceCommands(std::vector<VoiceCommand> commands);

public Q_SLOTS:
    void startRecording();
    void startRecordingForPrompt(tolvin::PromptModel prompt,
                                 std::shared_ptr<tolvin::PromptProcessor> processor);
    void stopRecording();
    void cancel();
    void reprocessAudio(std::string entryId, std::string promptId);
    void reprocessAudio(std::string entryId) { reprocessAudio(std::move(entryId), {}); }

Q_SIGNALS:
    void phaseChanged(tolvin::speech::SpeechCoordinatorPhase phase);
    void progressChanged(int completed, int total);
    void levelChanged(float level);
    void diagnostic(QString message);
    void historyChanged();
    void historyItemAdded(tolvin::speech::SpeechHistoryItem item);
    void textInserted();

private:
    struct PendingPrompt
    {
        PromptModel prompt;
        std::shared_ptr<PromptProcessor> processor;
    };

    void setPhase(SpeechCoordinatorPhase phase);
    bool checkCanStart(QString* reason) const;
    void applySettings();
    void beginStop();
    void stopCapture();
    void submitRecordingForRecognition(std::shared_ptr<RawAudioRecording> recording,
                                       std::uint64_t generation);
    void startEngineReadyPoll(std::shared_ptr<RawAudioRecording> recording,
                              std::uint64_t generation);
    void onRecognitionTimeout(std::uint64_t generation);
    void clearRecognitionTimeout();
    void handleCaptureError(const QString& message);
    void handleFinalResult(const RecognitionResult& result, const ProcessedText& processed,
                           std::uint64_t generation);
    void handlePromptResult(const RecognitionResult& result, const ProcessedText& processed);
    void handleServiceError(const ServiceError& error, std::uint64_t generation);
    void onInsertionFinished(const RecognitionResult& result, const ProcessedText& processed,
                             bool ok, std::uint64_t generation);
    SpeechHistoryItem buildEntry(const RecognitionResult& result, const ProcessedText& processed,
                                 bool inserted, const std::string& errorOverride) const;
    void appendHistory(const RecognitionResult& result, const ProcessedText& processed,
                       bool inserted, const std::string& errorOverride);
    void postHistoryWrite(SpeechHistoryItem entry);
    void play(int cue) const;
    // Runs `fn` on the coordinator's thread while the coordinator exists.
    void postHere(std::function<void()> fn) const;

    IAudioCapture& m_capture;
    SpeechRecognitionService& m_service;
    EngineVersionSource m_engineVersion;
    ExclusionService& m_exclusions;
    std::shared_ptr<ReplacementExecutor> m_replacementExecutor;
    SoundPlayer* m_soundPlayer;
    SpeechHistoryStore m_historyStore;
    bool m_autoInsertText = true;
    std::shared_ptr<AutoCorrectionManager> m_autoCorrectionManager;
    std::atomic<SpeechCoordinatorPhase> m_currentPhase{SpeechCoordinatorPhase::Idle};
    std::atomic<std::uint64_t> m_recordingGeneration{0};
    std::shared_ptr<RawAudioRecording> m_currentRecording;
    std::chrono::steady_clock::time_point m_recordingStartedAt;
    std::unique_ptr<SpeechTimer> m_recognitionTimeoutTimer;
    std::optional<PendingPrompt> m_pendingPrompt;

    std::shared_ptr<ISpeechClock> m_clock;
    std::unique_ptr<SpeechTimer> m_limitTimer;
    std::unique_ptr<SpeechTimer> m_stopDelayTimer;
    std::unique_ptr<SpeechTimer> m_enginePollTimer;
    DictationSettings m_settings;
};

} // namespace tolvin::speech

Q_DECLARE_METATYPE(tolvin::speech::SpeechCoordinatorPhase)
