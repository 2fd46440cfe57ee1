/*
 * Loads a transducer speech model through the sherpa-onnx C library and turns audio chunks into
 * text with word timestamps. A successful initialize must come before recognize; until then, and
 * after unload or a failed load, recognize answers with an error. The library handles, the profile
 * and the ready flag form one state under a shared mutex: initialize and unload take it
 * exclusively, recognize and currentProfile share it. The last load failure sits under its own
 * mutex, so asking for it does not wait for decoding. Library failures and exceptions come back as
 * status or result values instead of being thrown.
 */
#include "speech/engine/BatchRecognizer.h"

#include "speech/engine/ModelCheck.h"
#include "speech/engine/SherpaApi.h"
#include "speech/engine/WordTimestamps.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

namespace tolvin::speech {

namespace {

// Appears only in the log line. The recognizer config comes from nemoTransducerConfig, which is
// not given this value, so a change here does not change the model type.
constexpr const char* kModelType = "nemo_transducer";
constexpr const char* kProvider = "cpu";
constexpr int kThreads = 2;

// Copies the UTF-8 bytes unchanged. On Windows path::string() would convert to the narrow code
// page instead and could lose characters.
std::string utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Going through u8string makes the path read the bytes as UTF-8 rather than in the platform's
// narrow encoding. An absolute name would replace the folder, as operator/ does for paths.
std::filesystem::path joinUtf8(const std::filesystem::path& folder, const std::string& name)
{
    return folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string shortUtf8(const std::filesystem::path& path)
{
    return sherpa::shortPath(utf8(path));
}

// Whole milliseconds, cut off rather than rounded: 1.9 ms gives 1. The steady clock keeps the
// figure immune to changes of the system time.
long long millisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

} // namespace

// The library's recognizer and punctuation handles, destroyed in that order.
struct BatchRecognizer::Handles
{
    // Must be set before either handle below, because the destructor calls through it. While it is
    // null both handles are null too, and the destructor does nothing.
    const sherpa::Api* api = nullptr;
    const sherpa::Recognizer* recognizer = nullptr;
    const sherpa::Punctuation* punctuation = nullptr;

    Handles() = default;
    // A copy would destroy the same library objects a second time.
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles()
    {
        if (recognizer)
            api->destroyOfflineRecognizer(recognizer);
        if (punctuation)
            api->destroyOfflinePunctuation(punctuation);
    }
};

BatchRecognizer::BatchRecognizer(std::filesystem::path libraryFolder)
    : m_libraryFolder(std::move(libraryFolder))
{}

BatchRecognizer::~BatchRecognizer() = default;

ModelLoadStatus BatchRecognizer::initialize(const ModelProfile& profile,
                                            const std::filesystem::path& modelsFolder,
                                            const DecodingOptions& options)
{
    bool expected = false;
    // A second caller is turned away at once instead of queueing behind a load. Its refusal is
    // returned but not stored, so loadFailure keeps describing the attempt that is really running.
    if (!m_loading.compare_exchange_strong(expected, true)) {
        std::fprintf(stderr,
                     "[SherpaRecognizer] Skipping initialize \xE2\x80\x94 already loading\n");
        return {ModelLoadCode::Failed, "Another initialization is already in progress", {}};
    }
    {
        std::lock_guard failure(m_failureMutex);
        m_failure.reset();
    }
    ModelLoadStatus status;
    {
        // Waits for running recognize calls to finish and holds new ones back for the whole load.
        std::unique_lock lock(m_lock);
        m_ready = false;
        // The old model goes before the new one is created, so the two are not in memory together.
        // The price is that a failed load leaves no recognizer, not the previous one.
        m_handles.reset();
        status = load(profile, modelsFolder, options);
    }
    // The failure is stored before m_loading is cleared; in the other order a poller could see the
    // load as ended with no failure recorded.
    if (status.code != ModelLoadCode::Ok) {
        std::lock_guard failure(m_failureMutex);
        m_failure = status;
    }
    m_loading = false;
    return status;
}

// Empty while a load is running, after a successful one and before the first. An empty answer
// therefore does not mean the recognizer is ready; isReady tells that.
std::optional<ModelLoadStatus> BatchRecognizer::loadFailure() const
{
    if (m_loading.load())
        return std::nullopt;
    std::lock_guard failure(m_failureMutex);
    return m_failure;
}

// The caller holds m_lock exclusively, since this writes the shared members. The new handles stay
// in a local until everything needed has succeeded, so an early return or exception frees them and
// leaves the members empty.
ModelLoadStatus BatchRecognizer::load(const ModelProfile& profile,
                                      const std::filesystem::path& modelsFolder,
                                      const DecodingOptions& options)
{
    std::unique_ptr<Handles> handles;
    try {
        const std::filesystem::path files[] = {joinUtf8(modelsFolder, profile.encoderFile),
                                               joinUtf8(modelsFolder, profile.decoderFile),
                                               joinUtf8(modelsFolder, profile.joinerFile),
                                               joinUtf8(modelsFolder, profile.tokensFile)};
        // Same order as the files array, as one index serves both. A joiner file of 0 bytes, at
        // index 2, ends the load with ModelFileMissing and "joiner" in the status.
        const char* labels[] = {"encoder", "decoder", "joiner", "tokens"};
        for (int i = 0; i < 4; ++i) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(files[i], ec);
            if (ec || size == 0) {
                const std::string message = std::string("Model file missing or empty: ") +
                                            labels[i] + " (" + shortUtf8(files[i]) + ")";
                std::fprintf(stderr, "[SherpaRecognizer] %s\n", message.c_str());
                return {ModelLoadCode::ModelFileMissing, message, labels[i]};
            }
        }

        handles = std::make_unique<Handles>();
        const sherpa::TransducerFiles paths{shortUtf8(files[0]), shortUtf8(files[1]),
                                            shortUtf8(files[2]), shortUtf8(files[3])};
        const std::string folder = shortUtf8(modelsFolder);
        const sherpa::RecognizerConfig config = sherpa::nemoTransducerConfig(
            paths, kThreads, options.decodingMethod, options.maxActivePaths);

        std::fprintf(stderr, "[SherpaRecognizer] Initializing with models from: %s\n",
                     folder.c_str());
        std::fprintf(stderr,
                     "[SherpaRecognizer] config model_type=%s provider=%s num_threads=%d "
                     "decoding=%s max_active_paths=%d\n",
                     kModelType, kProvider, kThreads, options.decodingMethod.c_str(),
                     options.maxActivePaths);
        // This overload throws, unlike the one in the loop, so a file that vanished in between
        // ends in the catch below as a Failed status.
        const auto encoderSize = std::filesystem::file_size(files[0]);
        std::fprintf(stderr, "[SherpaRecognizer] encoder=%s (%llu bytes)\n", paths.encoder.c_str(),
                     static_cast<unsigned long long>(encoderSize));
        std::fprintf(stderr, "[SherpaRecognizer] modules before create: sherpa=%s onnxruntime=%s\n",
                     sherpa::loadedModulePath(sherpa::libraryFileName()).c_str(),
                     sherpa::loadedModulePath(sherpa::runtimeFileName()).c_str());

        // The library ends the process on model files it cannot use instead of failing, so
        // what can be checked is checked first; a refusal counts as a failed create.
        std::string libraryError;
        handles->api = sherpa::loadApi(utf8(m_libraryFolder), libraryError);
        if (!handles->api)
            std::fprintf(stderr, "[SherpaRecognizer] Library not loaded: %s\n",
                         libraryError.c_str());
        // An empty string means no objection; it also stands when the library did not load, where
        // the null api already blocks the create call.
        const std::string modelProblem =
            handles->api ? checkTransducerModel(files[0], files[2], files[3]) : std::string();
        if (!modelProblem.empty())
            std::fprintf(stderr, "[SherpaRecognizer] Model check failed: %s\n",
                         modelProblem.c_str());

        const auto createStart = std::chrono::steady_clock::now();
        if (handles->api && modelProblem.empty())
            handles->recognizer = handles->api->createOfflineRecognizer(&config);
        std::fprintf(stderr, "[SherpaRecognizer] CreateOfflineRecognizer took %lldms (result=%s)\n",
                     millisSince(createStart), handles->recognizer ? "OK" : "FAILED");
        std::fprintf(stderr, "[SherpaRecognizer] modules after create: sherpa=%s onnxruntime=%s\n",
                     sherpa::loadedModulePath(sherpa::libraryFileName()).c_str(),
                     sherpa::loadedModulePath(sherpa::runtimeFileName()).c_str());

        // A library that did not load, a refused model and a failed create all meet here with the
        // same message; the specific reason is only in the log.
        if (!handles->recognizer) {
            handles.reset();
            const std::string message =
                "Failed to create Sherpa-ONNX offline recognizer for profile: " + profile.id +
                " (model dir: " + folder + ")";
            std::fprintf(stderr, "[SherpaRecognizer] %s\n", message.c_str());
            return {ModelLoadCode::Failed, message, {}};
        }

        // Punctuation is optional: with no file name, a missing file or a failed create the handle
        // stays null and the load still succeeds.
        if (profile.punctuationEnabled || !profile.punctuationModelFile.empty()) {
            const auto punctuationPath = joinUtf8(modelsFolder, profile.punctuationModelFile);
            std::error_code ec;
            if (!profile.punctuationModelFile.empty() &&
                std::filesystem::exists(punctuationPath, ec)) {
                // The config keeps a bare pointer into this string, so it has to outlive the
                // create call.
                const std::string path = shortUtf8(punctuationPath);
                sherpa::PunctuationConfig punctuation{path.c_str(), 1, 0, kProvider};
                const auto start = std::chrono::steady_clock::now();
                handles->punctuation = handles->api->createOfflinePunctuation(&punctuation);
                std::fprintf(
                    stderr, "[SherpaRecognizer] CreateOfflinePunctuation took %lldms (result=%s)\n",
                    millisSince(start), handles->punctuation ? "OK" : "FAILED");
            }
        }
        m_handles = std::move(handles);
        m_profile = profile;
        m_ready = true;
        return {ModelLoadCode::Ok, {}, {}};
    } catch (const std::exception& e) {
        handles.reset();
        return {ModelLoadCode::Failed, std::string("Sherpa-ONNX exception: ") + e.what(), {}};
    } catch (...) {
        handles.reset();
        return {ModelLoadCode::Failed, "Unknown Sherpa-ONNX initialization error", {}};
    }
}

// Blocks until running recognize calls are done, because they use the handles without owning them.
// m_profile keeps its old value, hidden by the cleared ready flag.
void BatchRecognizer::unload()
{
    std::unique_lock lock(m_lock);
    m_ready = false;
    m_handles.reset();
}

// Calls may overlap, since the lock is shared and each makes its own stream. The lock is held
// until return, which keeps the handles alive through decoding and cleanup.
RecognitionResult BatchRecognizer::recognize(const AudioBuffer& chunk)
{
    std::shared_lock lock(m_lock);
    RecognitionResult result;
    if (!m_ready || !m_handles || !m_handles->recognizer) {
        result.error = "Recognizer not initialized";
        return result;
    }
    const sherpa::Api& api = *m_handles->api;
    // Declared outside the try so that the cleanup at the end can release whatever was created
    // before an exception.
    const sherpa::Stream* stream = nullptr;
    const sherpa::RecognizerResult* raw = nullptr;
    try {
        const auto start = std::chrono::steady_clock::now();
        stream = api.createOfflineStream(m_handles->recognizer);
        if (!stream) {
            result.error = "Failed to create offline stream";
            return result;
        }
        api.acceptWaveformOffline(stream, static_cast<std::int32_t>(chunk.sampleRate),
                                  chunk.samples.data(),
                                  static_cast<std::int32_t>(chunk.samples.size()));
        api.decodeOfflineStream(m_handles->recognizer, stream);
        raw = api.getOfflineStreamResult(stream);
        if (!raw) {
            // Not "nothing was said": the runtime gave no answer at all.
            result.error = "Recognizer returned no result";
        } else {
            // Copied into the result, so the text survives the release of raw. A null text counts
            // as empty.
            result.text = raw->text ? raw->text : "";
            result.success = !result.text.empty();
            if (result.text.empty())
                result.error = "No speech recognized";
            if (raw->tokensArr && raw->timestamps && raw->count > 0) {
                result.words = buildWordTimestamps(raw->tokensArr, raw->timestamps,
                                                   static_cast<std::size_t>(raw->count));
                result.hasWordTimestamps = !result.words.empty();
            }
            // Text alone is not enough: with text but no word timestamps the text stays in the
            // result, yet success is withdrawn and the error set.
            if (result.success && !result.hasWordTimestamps) {
                result.success = false;
                result.error =
                    "GigaAM word timestamps are required but were not returned by the runtime";
            }
        }
        // Covers stream creation through timestamp building, and is also filled in when no speech
        // was found.
        result.engineMs = static_cast<std::uint32_t>(millisSince(start));
        result.modelId = m_profile.id;
        result.vadApplied = false;
    } catch (const std::exception& e) {
        result.success = false;
        result.error = std::string("Recognition error: ") + e.what();
    } catch (...) {
        result.success = false;
        result.error = "Unknown recognition error";
    }
    if (raw)
        api.destroyOfflineRecognizerResult(raw);
    if (stream)
        api.destroyOfflineStream(stream);
    return result;
}

// Takes no lock, so it answers at once even during a load. The answer can be outdated by the next
// call, which is why recognize checks again under the lock.
bool BatchRecognizer::isReady() const
{
    return m_ready;
}

// Returns a copy, so the caller may keep it across a later load. Unlike isReady it waits while a
// load holds the lock.
std::optional<ModelProfile> BatchRecognizer::currentProfile() const
{
    std::shared_lock lock(m_lock);
    if (!m_ready)
        return std::nullopt;
    return m_profile;
}

} // namespace tolvin::speech
