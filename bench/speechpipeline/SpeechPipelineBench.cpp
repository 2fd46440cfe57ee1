// The whole recognition pipeline (normalisation of a 48 kHz stereo recording, voice-activity
// detection, recognition, merging, delivery through the service) against the bare library
// decode of the same speech at 16 kHz, timed alternately in one run. Reported as medians and
// as their ratio: what the pipeline adds on top of the decode. The model is the synthetic one
// of the tests, whose decode is far cheaper than a real model's, so the ratio is an upper bound
// for the overhead with a real model.

#include "core/StdThreadTaskExecutor.h"
#include "speech/AudioProcessor.h"
#include "speech/SpeechRecognitionService.h"
#include "speech/VoiceActivityDetector.h"
#include "speech/engine/BatchRecognizer.h"
#include "speech/engine/SherpaApi.h"
#include "support/SpeechRecordings.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

using namespace tolvin;
using namespace tolvin::speech;

namespace {

using Clock = std::chrono::steady_clock;

// The parent of the executable's folder, which puts the libraries' "bin" and the "testdata" folder
// within reach. The ".." is appended as it is and left for the file system to resolve. Qt knows
// the executable's folder only once the application object exists.
std::filesystem::path buildDir()
{
    return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "..";
}

// Takes a copy, so sorting leaves the caller's order alone. For an even count it returns the upper
// of the two middle values: of 40 times, the one at index 20. An empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Decodes through the library's own calls only, as a host without any pipeline would.
class RawDecoder
{
public:
    // A library that doesn't load leaves the recognizer null, and the constructor still completes.
    // Callers must therefore ask ok() before they decode.
    explicit RawDecoder(const std::filesystem::path& models)
    {
        std::string error;
        m_api = sherpa::loadApi((buildDir() / "bin").string(), error);
        if (!m_api)
            return;
        const sherpa::TransducerFiles files{
            (models / "encoder.int8.onnx").string(), (models / "decoder.onnx").string(),
            (models / "joiner.onnx").string(), (models / "tokens.txt").string()};
        // A named local, like the file paths above, so the text is still alive when the recognizer
        // is created from the configuration.
        const std::string method = "greedy_search";
        const sherpa::RecognizerConfig config = sherpa::nemoTransducerConfig(files, 2, method, 4);
        m_recognizer = m_api->createOfflineRecognizer(&config);
    }
    // A recognizer exists only if the library was loaded, so testing it alone is enough before the
    // call through the library pointer.
    ~RawDecoder()
    {
        if (m_recognizer)
            m_api->destroyOfflineRecognizer(m_recognizer);
    }
    bool ok() const { return m_recognizer != nullptr; }

    // Needs ok() to be true. Each call makes a stream of its own and destroys it again, so nothing
    // carries over from one decode to the next.
    std::string decode(const std::vector<float>& samples) const
    {
        const sherpa::Stream* stream = m_api->createOfflineStream(m_recognizer);
        m_api->acceptWaveformOffline(stream, 16000, samples.data(),
                                     static_cast<std::int32_t>(samples.size()));
        m_api->decodeOfflineStream(m_recognizer, stream);
        const sherpa::RecognizerResult* result = m_api->getOfflineStreamResult(stream);
        // Copied into a string before the result that owns the characters is destroyed. A missing
        // result or text becomes an empty string.
        std::string text = result && result->text ? result->text : "";
        if (result)
            m_api->destroyOfflineRecognizerResult(result);
        m_api->destroyOfflineStream(stream);
        return text;
    }

private:
    // The destructor releases the recognizer only; this pointer is not released here.
    const sherpa::Api* m_api = nullptr;
    const sherpa::Recognizer* m_recognizer = nullptr;
};

// Both sides are timed within the same iteration, so a slow change in the machine's speed weighs
// on both and largely cancels out in the ratio.
void BM_PipelineVersusRawDecode(benchmark::State& state)
{
    const auto models = buildDir() / "testdata" / "speech-model";
    const std::vector<float>& speech = test::tenSecondsOfSpeechAt48kHzStereo();
    if (speech.empty()) {
        state.SkipWithError("espeak-ng is not available");
        return;
    }
    const RawAudioRecording recording =
        test::makeRecording(speech, AudioSampleFormat::Int16, 48000, 2);
    // Converted once, before the loop, so the bare decode is not charged for the conversion to 16
    // kHz that the pipeline repeats for each recording.
    const std::vector<float> samples = AudioProcessor(16000).process(recording).audio.samples;

    RawDecoder raw(models);
    auto recognizer = std::make_shared<BatchRecognizer>(buildDir() / "bin");
    // The second recognizer is initialized only if the first one is usable; either failure skips
    // the benchmark before the service is set up.
    if (!raw.ok() || recognizer->initialize(ModelProfile::builtinDefault(), models, {}).code !=
                         ModelLoadCode::Ok) {
        state.SkipWithError("speech model or runtime not built");
        return;
    }
    SpeechRecognitionService service;
    ServiceDependencies deps;
    deps.recognizer = recognizer;
    deps.audioProcessor = std::make_shared<AudioProcessor>(16000);
    deps.voiceActivityDetector = std::make_shared<VoiceActivityDetector>(0.5F, 30);
    deps.executor = std::make_shared<StdThreadTaskExecutor>();
    service.initialize(deps);
    // Guards the delivered flag, which the callback may set from another thread than the one that
    // waits.
    std::mutex mutex;
    std::condition_variable done;
    bool delivered = false;
    service.setResultCallback([&](const RecognitionResult&, const ProcessedText&) {
        std::lock_guard lock(mutex);
        delivered = true;
        done.notify_all();
    });

    std::vector<double> pipelineMs;
    std::vector<double> rawMs;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            std::unique_lock lock(mutex);
            // Cleared before the recording begins. A flag still set from the previous iteration
            // would end the wait at once and time nothing.
            delivered = false;
        }
        service.beginRecording();
        service.recognizeRecording(recording);
        {
            std::unique_lock lock(mutex);
            // The predicate covers a result that arrives before the wait begins, as well as
            // wake-ups without a result.
            done.wait(lock, [&] { return delivered; });
        }
        pipelineMs.push_back(msSince(start));

        start = Clock::now();
        benchmark::DoNotOptimize(raw.decode(samples));
        rawMs.push_back(msSince(start));
    }
    const double pipeline = median(pipelineMs);
    const double bare = median(rawMs);
    state.counters["pipeline_ms"] = pipeline;
    state.counters["raw_decode_ms"] = bare;
    // Medians of 26 ms and 20 ms give an overhead of 6 ms and a ratio of 1.3.
    state.counters["overhead_ms"] = pipeline - bare;
    state.counters["ratio"] = bare > 0 ? pipeline / bare : 0.0;
}
BENCHMARK(BM_PipelineVersusRawDecode)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace
