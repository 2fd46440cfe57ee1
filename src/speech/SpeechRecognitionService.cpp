/*
 * Steers one recording at a time from its opening to a recognition run on the executor, with one
 * mutex guarding the state, the generation, the callbacks and the dependencies. initialize leads
 * to Idle, beginRecording to Recording, and recognizeRecording packs what a run needs into a task,
 * moves to Processing and posts it. cancel goes back to Idle without waiting for the run. When one
 * of these four is called in the wrong state, it changes nothing and reports InvalidState.
 */
#include "speech/SpeechRecognitionService.h"

#include <cstdio>
#include <utility>

namespace tolvin::speech {

SpeechRecognitionService::~SpeechRecognitionService()
{
    // Declared ahead of the second lock, so this reference is dropped after the mutex is released.
    // Posted tasks hold a bare `this`, so shutdown has to end before the members go.
    std::shared_ptr<ITaskExecutor> executor;
    {
        std::lock_guard lock(m_mutex);
        m_resultCallback = nullptr;
        m_errorCallback = nullptr;
        executor = m_deps.executor;
    }
    // Running pipelines take the mutex at their check points: it must be free while they end.
    if (executor)
        executor->shutdown();
    std::lock_guard lock(m_mutex);
    m_progressCallback = nullptr;
    m_deps = {};
    m_state = State::Uninitialized;
}

// The caller holds m_mutex and sets any new state first. With no callback set, the error is
// dropped.
void SpeechRecognitionService::reportLocked(ServiceErrorCode code, const std::string& message)
{
    if (m_errorCallback)
        m_errorCallback(ServiceError{code, message});
}

bool SpeechRecognitionService::initialize(ServiceDependencies deps)
{
    std::lock_guard lock(m_mutex);
    if (m_state != State::Uninitialized && m_state != State::Error) {
        reportLocked(ServiceErrorCode::InvalidState,
                     "Cannot initialize: service not in Uninitialized or Error state");
        return false;
    }
    if (!deps.recognizer || !deps.executor) {
        reportLocked(ServiceErrorCode::MissingDependencies,
                     "Recognizer and executor are required dependencies");
        return false;
    }
    // Reached after both checks, so a refused call leaves the earlier dependencies and state as
    // they were.
    m_deps = std::move(deps);
    m_state = State::Idle;
    return true;
}

void SpeechRecognitionService::beginRecording()
{
    std::lock_guard lock(m_mutex);
    if (m_state != State::Idle) {
        reportLocked(ServiceErrorCode::InvalidState, "Cannot begin recording: service not idle");
        return;
    }
    // Clearing the flag means it can no longer stop an older run; the generation does that. A
    // recording opened as 1 and cancelled (2) is followed by 3, so a task still carrying 1 does
    // not match.
    m_cancelled = false;
    ++m_generation;
    m_state = State::Recording;
}

void SpeechRecognitionService::recognizeRecording(const RawAudioRecording& recording)
{
    std::unique_lock lock(m_mutex);
    if (m_state != State::Recording) {
        reportLocked(ServiceErrorCode::InvalidState,
                     "Cannot recognize: service not in Recording state");
        return;
    }
    if (recording.data.empty() || recording.sampleRate == 0 || recording.channels == 0) {
        // Leaving Recording here lets the next beginRecording through after a bad recording.
        m_state = State::Idle;
        reportLocked(ServiceErrorCode::InvalidRecording,
                     "Invalid recording: empty data, zero sample rate, or zero channels");
        return;
    }
    if (!m_deps.recognizer) {
        m_state = State::Idle;
        reportLocked(ServiceErrorCode::RecognizerUnavailable, "Recognizer is null");
        return;
    }
    m_state = State::Processing;
    // The task shares ownership of the dependencies and copies the config, so a later
    // updateProcessingConfig does not alter its copy. Being held by pointer, the recording is not
    // copied again with the lambda.
    auto task = std::make_shared<PipelineTask>();
    task->generation = m_generation;
    task->recording = recording;
    task->recognizer = m_deps.recognizer;
    task->audioProcessor = m_deps.audioProcessor;
    task->voiceActivityDetector = m_deps.voiceActivityDetector;
    task->textProcessor = m_deps.textProcessor;
    task->config = m_config;
    const std::shared_ptr<ITaskExecutor> executor = m_deps.executor;
    // Posting happens without the mutex because the pipeline takes it at its check points. A
    // cancel that slips in before the post is harmless: the task then carries an outdated
    // generation.
    lock.unlock();
    executor->post([this, task] { runPipeline(*task); });
}

void SpeechRecognitionService::cancel()
{
    std::lock_guard lock(m_mutex);
    if (m_state != State::Recording && m_state != State::Processing) {
        reportLocked(ServiceErrorCode::InvalidState, "Cannot cancel: not recording or processing");
        return;
    }
    m_cancelled = true;
    ++m_generation;
    m_state = State::Idle;
}

SpeechRecognitionService::State SpeechRecognitionService::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

bool SpeechRecognitionService::isRecognizerReady() const
{
    std::lock_guard lock(m_mutex);
    return m_deps.recognizer && m_deps.recognizer->isReady();
}

std::optional<ModelLoadStatus> SpeechRecognitionService::recognizerLoadFailure() const
{
    std::lock_guard lock(m_mutex);
    // A missing recognizer and a ready one both give nothing, so isRecognizerReady is needed to
    // tell them apart.
    if (!m_deps.recognizer || m_deps.recognizer->isReady())
        return std::nullopt;
    return m_deps.recognizer->loadFailure();
}

void SpeechRecognitionService::setResultCallback(ResultCallback callback)
{
    std::lock_guard lock(m_mutex);
    m_resultCallback = std::move(callback);
}

void SpeechRecognitionService::setErrorCallback(ErrorCallback callback)
{
    std::lock_guard lock(m_mutex);
    m_errorCallback = std::move(callback);
}

void SpeechRecognitionService::setProgressCallback(ProgressCallback callback)
{
    std::lock_guard lock(m_mutex);
    m_progressCallback = std::move(callback);
}

void SpeechRecognitionService::updateProcessingConfig(const ProcessingConfig& config)
{
    std::lock_guard lock(m_mutex);
    m_config = config;
    std::fprintf(stderr,
                 "[SpeechEngine] Processing config updated: enableVAD=%d vadThreshold=%.2f\n",
                 config.enableVAD ? 1 : 0, static_cast<double>(config.vadThreshold));
    if (m_deps.voiceActivityDetector)
        m_deps.voiceActivityDetector->setThreshold(config.vadThreshold);
}

TextPostProcessor* SpeechRecognitionService::postProcessorLocked() const
{
    // The cast gives null for a missing processor as well as for another type. The pointer is
    // owned by m_deps, so use it only while m_mutex is held.
    return dynamic_cast<TextPostProcessor*>(m_deps.textProcessor.get());
}

void SpeechRecognitionService::setSpellChecker(std::shared_ptr<ISpellChecker> checker)
{
    std::lock_guard lock(m_mutex);
    if (auto* processor = postProcessorLocked())
        processor->setSpellChecker(std::move(checker));
}

void SpeechRecognitionService::setTextProcessorOptions(const TextPostProcessorOptions& options)
{
    std::lock_guard lock(m_mutex);
    if (auto* processor = postProcessorLocked())
        processor->setOptions(options);
}

void SpeechRecognitionService::setVoiceCommands(const std::vector<VoiceCommand>& commands)
{
    std::lock_guard lock(m_mutex);
    if (auto* processor = postProcessorLocked())
        processor->setVoiceCommands(commands);
}

} // namespace tolvin::speech
