#pragma once

#include "core/ITaskExecutor.h"
#include "speech/AudioProcessor.h"
#include "speech/engine/SpeechRecords.h"
#include "speech/VoiceActivityDetector.h"
#include "speech/engine/ISpeechRecognizer.h"
#include "speech/post/TextPostProcessor.h"
#include "speech/text/ITextProcessor.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvin::speech {

// What the service works with; the recognizer and the executor are required.
struct ServiceDependencies
{
    std::shared_ptr<ISpeechRecognizer> recognizer;
    std::shared_ptr<IAudioProcessor> audioProcessor;               // none: every recognition fails
    std::shared_ptr<IVoiceActivityDetector> voiceActivityDetector; // none: one chunk
    std::shared_ptr<ITextProcessor> textProcessor;                 // none: text passed on unchanged
    std::shared_ptr<ITaskExecutor> executor;
};

// The thread-safe front of the speech back-end. A recording is opened with beginRecording and
// handed over with recognizeRecording, which runs the recognition pipeline (normalisation,
// voice-activity detection, chunk recognition, merging, post-processing) as one task on the
// executor; the outcome arrives through the callbacks. Every beginRecording and cancel starts
// a new generation: a pipeline of an older one never reaches a callback or moves the state.
//
// The result and error callbacks run with the service's mutex held and must not call back into
// the service; the progress callback runs without it.
class SpeechRecognitionService
{
public:
    enum class State : std::uint8_t {
        Uninitialized = 0,
        Idle = 1,
        Recording = 2,
        Processing = 3,
        Error = 4,
    };

    using ResultCallback = std::function<void(const RecognitionResult&, const ProcessedText&)>;
    using ErrorCallback = std::function<void(const ServiceError&)>;
    using ProgressCallback = std::function<void(std::size_t completed, std::size_t total)>;

    SpeechRecognitionService() = default;
    // Clears the callbacks, shuts the executor down (waiting for running pipelines) and
    // releases the dependencies.
    ~SpeechRecognitionService();
    SpeechRecognitionService(const SpeechRecognitionService&) = delete;
    SpeechRecognitionService& operator=(const SpeechRecognitionService&) = delete;

    bool initialize(ServiceDependencies deps);
    void beginRecording();
    void recognizeRecording(const RawAudioRecording& recording);
    void cancel();

    State state() const;
    bool isRecognizerReady() const;

    void setResultCallback(ResultCallback callback);
    void setErrorCallback(ErrorCallback callback);
    void setProgressCallback(ProgressCallback callback);
    void updateProcessingConfig(const ProcessingConfig& config);
    // Settings of the text post-processor, forwarded when the text processor is a
    // TextPostProcessor and dropped otherwise.
    void setSpellChecker(std::shared_ptr<ISpellChecker> checker);
    void setTextProcessorOptions(const TextPostProcessorOptions& options);
    void setVoiceCommands(const std::vector<VoiceCommand>& commands);

private:
    struct PipelineTask
    {
        std::uint64_t generation = 0;
        RawAudioRecording recording;
        std::shared_ptr<ISpeechRecognizer> recognizer;
        std::shared_ptr<IAudioProcessor> audioProcessor;
        std::shared_ptr<IVoiceActivityDetector> voiceActivityDetector;
        std::shared_ptr<ITextProcessor> textProcessor;
        ProcessingConfig config;
    };

    // The pipeline body (RecognitionPipeline.cpp).
    void runPipeline(const PipelineTask& task);
    RecognitionResult recognizeChunks(const PipelineTask& task,
                                      const std::vector<AudioBuffer>& chunks,
                                      const std::vector<bool>& overlaps,
                                      const std::vector<std::vector<SourceSpan>>& spans,
                                      const std::vector<double>& sourceStarts,
                                      const std::vector<double>& sourceEnds);

    void reportLocked(ServiceErrorCode code, const std::string& message);
    void finishLocked(std::uint64_t generation);
    void reportFromPipeline(std::uint64_t generation, ServiceErrorCode code,
                            const std::string& message);
    void finish(std::uint64_t generation);
    bool currentLocked(std::uint64_t generation) const { return m_generation == generation; }
    // false when the run must end: the generation moved on, or the run was cancelled (then the
    // state is returned to Idle).
    bool checkpoint(std::uint64_t generation);
    void transitionLocked(State to);
    TextPostProcessor* postProcessorLocked() const;

    mutable std::mutex m_mutex;
    State m_state = State::Uninitialized;
    std::atomic<bool> m_cancelled{false};
    std::uint64_t m_generation = 0;
    ResultCallback m_resultCallback;
    ErrorCallback m_errorCallback;
    ProgressCallback m_progressCallback;
    ServiceDependencies m_deps;
    ProcessingConfig m_config;
};

// Re-expresses word times (seconds from the start of a chunk at `rate` Hz) on the timeline of
// the recording the chunk was cut from, through the chunk's spans. Words come back unchanged
// when there are no words, no spans or the rate is 0.
std::vector<WordTimestamp> mapWordsToSource(const std::vector<WordTimestamp>& words,
                                            const std::vector<SourceSpan>& spans,
                                            std::uint32_t rate);

} // namespace tolvin::speech
