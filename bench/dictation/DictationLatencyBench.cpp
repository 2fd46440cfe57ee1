// Dictation latency from the stop to the text in the edit control, for ten seconds of espeak-ng
// speech from a winsim microphone: the whole road through the coordinator, and each stage on its
// own (capture hand-over, audio processing, voice activity detection, decoding with the
// synthetic model, post-processing, paste). Our overhead is everything but the decode.
#include "core/ClipboardWorker.h"
#include "core/ExclusionService.h"
#include "core/StdThreadTaskExecutor.h"
#include "dictionary/ReplacementExecutor.h"
#include "platform/windows/ClipboardProcessor.h"
#include "platform/windows/WinAudioCapture.h"
#include "platform/windows/WinTextInjector.h"
#include "speech/AudioProcessor.h"
#include "speech/SpeechRecognitionService.h"
#include "speech/VoiceActivityDetector.h"
#include "speech/dictation/SpeechCoordinator.h"
#include "speech/engine/BatchRecognizer.h"
#include "speech/post/TextPostProcessor.h"
#include "support/AudioSamples.h"
#include "support/ManualSpeechClock.h"
#include "support/SpeechRecordings.h"
#include "support/WinsimMicrophone.h"

#include <winsim/audio.h>
#include <winsim/desktop.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <filesystem>

using namespace tolvin;
using namespace tolvin::speech;

namespace {

using Clock = std::chrono::steady_clock;

// Starts from the executable's folder and goes one level up, so the model and runtime are found
// whatever the working directory is. It needs the QCoreApplication to exist already.
std::filesystem::path buildDir()
{
    return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "..";
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the values by copy, because sorting the caller's vector would break the pairing by
// iteration that the overhead loop relies on. The rank is rounded to the nearest index: with 20
// values, p = 0.95 gives 0.95 * 19 + 0.5 = 18.55, so index 18, the second largest. An empty input
// yields 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Polls the condition and runs this thread's event loop between checks, so queued signals and
// callbacks can arrive while it waits. The condition is tested before the clock, so one that
// already holds returns true at once; a timeout returns false.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// The old endpoint goes first, so the second call within an iteration does not meet one whose
// source has already finished.
void addMicrophone(const std::vector<float>& interleaved)
{
    winsim::removeCaptureEndpoint(u"mic");
    test::addStereoMicrophone(interleaved);
}

// Each iteration dictates once through the coordinator, then records the same speech again and
// times the stages by hand. Both halves share the capture, recognizer, processor, detector,
// post-processor and executor, so the first must be over before the second begins.
void BM_DictationStopToText(benchmark::State& state)
{
    const std::vector<float>& speech = test::tenSecondsOfSpeechAt48kHzStereo();
    if (speech.empty()) {
        state.SkipWithError("espeak-ng is not available");
        return;
    }
    const auto models = buildDir() / "testdata" / "speech-model";
    auto recognizer = std::make_shared<BatchRecognizer>(buildDir() / "bin");
    // The model is loaded once, ahead of the loop, so its loading time enters no measurement.
    if (recognizer->initialize(ModelProfile::builtinDefault(), models, {}).code !=
        ModelLoadCode::Ok) {
        state.SkipWithError("speech model or runtime not built");
        return;
    }
    QTemporaryDir data;
    // The loop takes text appearing in the edit control as the end of a dictation, so automatic
    // insertion has to be on.
    QSettings().setValue("speechAutoInsertText", true);
    winsim::resetDesktop();
    winsim::setClockMode(winsim::ClockMode::Manual);
    const winsim::Program program = winsim::startProgram(u"C:\\Windows\\notepad.exe");
    const HWND edit = winsim::createEditControl(
        winsim::createWindow(program, u"Notepad", u"Notepad"), winsim::EditOptions{});
    winsim::setForegroundWindow(edit);
    app::startClipboardWorkerThread();

    auto executor = std::make_shared<ReplacementExecutor>();
    executor->setTextInjector(std::make_shared<WinTextInjector>());
    executor->setClipboard(std::make_shared<ClipboardProcessor>());
    auto audioProcessor = std::make_shared<AudioProcessor>(16000);
    auto detector = std::make_shared<VoiceActivityDetector>(0.5F, 30);
    SpeechRecognitionService service;
    ServiceDependencies deps;
    deps.recognizer = recognizer;
    deps.audioProcessor = audioProcessor;
    deps.voiceActivityDetector = detector;
    auto postProcessor = std::make_shared<TextPostProcessor>();
    deps.textProcessor = postProcessor;
    deps.executor = std::make_shared<StdThreadTaskExecutor>();
    service.initialize(deps);
    WinAudioCapture capture;
    ExclusionService exclusions;
    auto clock = std::make_shared<test::ManualSpeechClock>();
    // The history goes to the temporary folder, which is declared earlier and so outlives the
    // store.
    SpeechHistoryStore history(std::filesystem::path(data.path().toStdString()) / "h.json");
    std::vector<double> totalMs, handOverMs, processMs, vadMs, decodeMs, postMs, pasteMs;
    {
        SpeechCoordinator coordinator(capture, service, {}, exclusions, executor, nullptr, history,
                                      nullptr, clock);
        int inserted = 0;
        QObject::connect(&coordinator, &SpeechCoordinator::textInserted, [&] { ++inserted; });
        for (auto _ : state) {
            // The wait below ends as soon as the field is not empty, so text left by the previous
            // paste would end it at once.
            winsim::setControlText(edit, u"");
            addMicrophone(speech);
            coordinator.startRecording();
            // Recording stops only when the source has run out, so every iteration handles the
            // whole speech.
            waitFor([] { return winsim::captureStats(u"mic").sourceFinished; });
            clock->advance(std::chrono::seconds(1));
            const auto start = Clock::now();
            coordinator.stopRecording();
            waitFor([&] {
                winsim::waitForInputIdle();
                return !winsim::controlText(edit).empty();
            });
            totalMs.push_back(msSince(start));
            // The text can be visible before the coordinator reports it. In the third iteration
            // this waits for the third signal, after the time was taken, so the stage runs do not
            // overlap the insertion.
            waitFor([&] { return inserted == int(totalMs.size()); });

            // The same stages one by one.
            addMicrophone(speech);
            capture.initialize();
            capture.start();
            waitFor([] { return winsim::captureStats(u"mic").sourceFinished; });
            auto t = Clock::now();
            const std::optional<RawAudioRecording> recording = capture.stop();
            handOverMs.push_back(msSince(t));
            t = Clock::now();
            const AudioProcessingResult processed = audioProcessor->process(*recording);
            processMs.push_back(msSince(t));
            t = Clock::now();
            const VadResult vad = detector->detect(processed.audio);
            vadMs.push_back(msSince(t));
            t = Clock::now();
            std::string transcript;
            // The chunks are decoded one after another, so the decode time is the sum over all of
            // them.
            for (const AudioBuffer& chunk : vad.chunks)
                transcript += recognizer->recognize(chunk).text;
            decodeMs.push_back(msSince(t));
            t = Clock::now();
            benchmark::DoNotOptimize(postProcessor->process(transcript));
            postMs.push_back(msSince(t));
            winsim::setControlText(edit, u"");
            bool pasted = false;
            t = Clock::now();
            // The pasted text is fixed, so this time does not depend on what was recognized.
            executor->pasteText({"привет мир как дела", {}, false}, [&](bool) { pasted = true; });
            waitFor([&] {
                winsim::waitForInputIdle();
                return !winsim::controlText(edit).empty();
            });
            pasteMs.push_back(msSince(t));
            // The callback writes to a local of this iteration, so it has to run before the
            // iteration ends.
            waitFor([&] { return pasted; });
        }
    }
    // The coordinator's block has closed by now, so the worker is still running while the
    // coordinator is destroyed.
    app::stopClipboardWorkerThread();
    auto report = [&state](const char* name, const std::vector<double>& values) {
        state.counters[std::string(name) + "_p50_ms"] = percentile(values, 0.5);
        state.counters[std::string(name) + "_p95_ms"] = percentile(values, 0.95);
    };
    report("stop_to_text", totalMs);
    report("handover", handOverMs);
    report("audio_processing", processMs);
    report("vad", vadMs);
    report("decode", decodeMs);
    report("post_processing", postMs);
    report("paste", pasteMs);
    std::vector<double> overhead;
    // Each iteration adds one value to every vector, so the indexes match. A total of 900 ms with
    // a decode of 850 ms counts as 50 ms. The decode comes from the separate stage run, and the
    // percentiles are taken over these differences.
    for (std::size_t i = 0; i < totalMs.size(); ++i)
        overhead.push_back(totalMs[i] - decodeMs[i]);
    report("overhead", overhead);
    winsim::resetDesktop();
}
// The library's own time per iteration includes both recordings, so the latencies are to be read
// from the counters.
BENCHMARK(BM_DictationStopToText)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
