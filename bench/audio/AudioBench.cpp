// Audio normalisation and voice-activity detection over recordings of a 48 kHz stereo
// microphone, reported as seconds of audio per second, and the memory one ten-minute recording
// at 48 kHz takes on its way from capture (through winsim's scripted microphone) to the chunks.

#include "platform/windows/WinAudioCapture.h"
#include "speech/AudioProcessor.h"
#include "speech/VoiceActivityDetector.h"

#include <winsim/audio.h>
#include <winsim/desktop.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

// Every allocation of this executable is counted, so the benchmarks can report the most memory
// a stage held at once.
namespace {

// Sum of the sizes callers asked for and have not yet freed. The Header in front of each block is
// left out, so the figures show only the program's own demand.
std::atomic<std::size_t> g_current{0};
// Highest g_current seen since the last reset. counted() only raises it; a benchmark lowers it by
// storing the current total just before a stage, so peak minus that total is what the stage added.
std::atomic<std::size_t> g_peak{0};

// The alignment also rounds the struct's size up to a multiple of it, so the address just after a
// Header is aligned as well as malloc's own. With a 16-byte max_align_t, an 8-byte size still
// takes 16 bytes.
struct alignas(std::max_align_t) Header
{
    std::size_t size;
};

void* counted(std::size_t size)
{
    auto* block = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (!block)
        throw std::bad_alloc();
    block->size = size;
    // fetch_add returns the total before the addition, so size is added again to get the total
    // this allocation produced.
    const std::size_t now = g_current.fetch_add(size) + size;
    std::size_t peak = g_peak.load();
    // A failed exchange reloads peak with the stored value. The loop therefore ends either when
    // this total is stored or when another thread has already recorded one at least as high.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return block + 1;
}

// Accepts only null or a pointer that counted() returned, because it steps back one Header to find
// the size and the address malloc gave.
void release(void* p)
{
    if (!p)
        return;
    Header* block = static_cast<Header*>(p) - 1;
    g_current.fetch_sub(block->size);
    std::free(block);
}

} // namespace

void* operator new(std::size_t size)
{
    return counted(size);
}
void* operator new[](std::size_t size)
{
    return counted(size);
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
// The size passed in is ignored: the header holds the amount that was added, so sized and unsized
// deletes subtract the same number.
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}

using namespace tolvin;
using namespace tolvin::speech;

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;

// Speech-like sound: 1.5 s of a voiced tone with a syllable envelope, then 0.5 s of faint noise.
float sampleAt(std::size_t frame, std::uint16_t channel)
{
    const double t = static_cast<double>(frame) / kRate;
    const double inCycle = std::fmod(t, 2.0);
    // The noise is a hash of frame and channel, not a random generator, so every run measures
    // identical samples while the two channels still differ.
    std::uint32_t noise = static_cast<std::uint32_t>(frame * 2654435761U + channel * 40503U);
    noise ^= noise >> 13;
    // The remainder is 0 to 2000, which maps to -1 to 1 and then to at most 0.002 either way.
    const double hiss = (static_cast<double>(noise % 2001) - 1000.0) / 1000.0 * 0.002;
    if (inCycle >= 1.5)
        return static_cast<float>(hiss);
    // One syllable lasts 0.25 s: the envelope is 0 at its start, 1 at 0.125 s and 0 again at its
    // end. Six fit into 1.5 s, so the voice fades to zero where the pause begins.
    const double envelope = 0.5 * (1.0 - std::cos(2.0 * M_PI * inCycle / 0.25));
    const double voice =
        0.3 * std::sin(2.0 * M_PI * 180.0 * t) + 0.1 * std::sin(2.0 * M_PI * 900.0 * t);
    // The tones add up to at most 0.4 and the hiss to 0.002, so the 16-bit conversion in
    // makeRecording cannot overflow.
    return static_cast<float>(voice * envelope * (channel == 0 ? 1.0 : 0.8) + hiss);
}

RawAudioRecording makeRecording(double seconds, AudioSampleFormat format)
{
    RawAudioRecording r;
    r.format = format;
    r.sampleRate = kRate;
    r.channels = kChannels;
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    // Samples are interleaved by channel. For 60 s of Float32 this is 2,880,000 frames * 2 * 4 =
    // 23,040,000 bytes; the loop below advances by the same sample width and fills it exactly.
    r.data.resize(frames * kChannels * bytesPerSample(format));
    std::uint8_t* out = r.data.data();
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::uint16_t c = 0; c < kChannels; ++c) {
            const float v = sampleAt(f, c);
            if (format == AudioSampleFormat::Float32) {
                std::memcpy(out, &v, 4);
                out += 4;
            } else {
                const auto s = static_cast<std::int16_t>(std::lround(v * 32767.0F));
                out[0] = static_cast<std::uint8_t>(s);
                // Low byte first. The cast to unsigned keeps the sign out of the shift: -2 is
                // 0xFFFE and is stored as FE, FF.
                out[1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8);
                out += 2;
            }
        }
    }
    r.durationMs = static_cast<std::uint32_t>(seconds * 1000);
    return r;
}

// Call after the timing loop, when iterations() holds the final count. kIsRate divides by the
// measured time: 10 iterations of 60 s in 2 s give 300.
void setAudioRate(benchmark::State& state, double seconds)
{
    state.counters["audio_s_per_s"] = benchmark::Counter(
        seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_AudioProcessor(benchmark::State& state)
{
    const auto format = static_cast<AudioSampleFormat>(state.range(0));
    const double seconds = 60.0;
    // Built before the loop, so synthesising the sound is not timed.
    const RawAudioRecording recording = makeRecording(seconds, format);
    const AudioProcessor processor(16000);
    for (auto _ : state) {
        AudioProcessingResult result = processor.process(recording);
        benchmark::DoNotOptimize(result.audio.samples.data());
    }
    setAudioRate(state, seconds);
}
BENCHMARK(BM_AudioProcessor)
    ->ArgName("format")
    ->Arg(static_cast<int>(AudioSampleFormat::Int16))
    ->Arg(static_cast<int>(AudioSampleFormat::Float32))
    ->Unit(benchmark::kMillisecond);

void BM_VoiceActivityDetector(benchmark::State& state)
{
    const double seconds = 60.0;
    const AudioBuffer normalised =
        AudioProcessor(16000).process(makeRecording(seconds, AudioSampleFormat::Float32)).audio;
    VoiceActivityDetector detector(0.5F, 30);
    for (auto _ : state) {
        VadResult result = detector.detect(normalised);
        benchmark::DoNotOptimize(result.chunks.data());
    }
    setAudioRate(state, seconds);
}
BENCHMARK(BM_VoiceActivityDetector)->Unit(benchmark::kMillisecond);

void BM_NormaliseAndDetect(benchmark::State& state)
{
    const double seconds = 60.0;
    const RawAudioRecording recording = makeRecording(seconds, AudioSampleFormat::Float32);
    const AudioProcessor processor(16000);
    VoiceActivityDetector detector(0.5F, 30);
    for (auto _ : state) {
        // The normalised audio is a temporary that lives until detect returns, so freeing it is
        // part of the timed work.
        VadResult result = detector.detect(processor.process(recording).audio);
        benchmark::DoNotOptimize(result.chunks.data());
    }
    setAudioRate(state, seconds);
}
BENCHMARK(BM_NormaliseAndDetect)->Unit(benchmark::kMillisecond);

// Ten minutes at 48 kHz stereo: the most memory each stage holds above what existed before it,
// in MB. The capture records the minutes from winsim's microphone on the manual clock.
void BM_TenMinuteRecordingMemory(benchmark::State& state)
{
    const auto format = static_cast<AudioSampleFormat>(state.range(0));
    const double seconds = 600.0;
    double captureMb = 0;
    double processMb = 0;
    double detectMb = 0;
    double recordingMb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        winsim::resetDesktop();
        winsim::setClockMode(winsim::ClockMode::Manual);
        RawAudioRecording source = makeRecording(seconds, format);
        winsim::CaptureEndpoint mic;
        mic.id = u"bench";
        mic.name = u"Bench microphone";
        const WORD bits = static_cast<WORD>(bytesPerSample(format) * 8);
        mic.mixFormat = winsim::captureFormat(
            format == AudioSampleFormat::Float32 ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM,
            kChannels, kRate, bits);
        // Moved, not copied: ten minutes of Float32 are 230.4 MB, and of Int16 115.2 MB. The
        // buffer exists before the baseline is taken, so it is not charged to the capture.
        mic.source = std::move(source.data);
        winsim::addCaptureEndpoint(std::move(mic));
        state.ResumeTiming();

        std::optional<RawAudioRecording> recording;
        {
            WinAudioCapture capture;
            const std::size_t before = g_current.load();
            // Must come before start(), or the peak would still hold an earlier, higher value from
            // the setup.
            g_peak.store(before);
            capture.start();
            while (!winsim::captureStats(u"bench").sourceFinished)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            recording = capture.stop();
            captureMb = static_cast<double>(g_peak.load() - before) / 1e6;
        }
        winsim::resetDesktop(); // the microphone's source goes
        recordingMb = recording ? static_cast<double>(recording->data.size()) / 1e6 : 0;

        // The recording is still alive and so part of this baseline; only what normalisation
        // allocates on top of it is reported. The detection stage treats the normalised audio the
        // same way.
        std::size_t before = g_current.load();
        g_peak.store(before);
        const AudioBuffer normalised = AudioProcessor(16000).process(*recording).audio;
        processMb = static_cast<double>(g_peak.load() - before) / 1e6;

        before = g_current.load();
        g_peak.store(before);
        const VadResult chunks = VoiceActivityDetector(0.5F, 30).detect(normalised);
        detectMb = static_cast<double>(g_peak.load() - before) / 1e6;
        benchmark::DoNotOptimize(chunks.chunks.data());
    }
    state.counters["recording_MB"] = recordingMb;
    state.counters["capture_peak_MB"] = captureMb;
    state.counters["normalise_peak_MB"] = processMb;
    state.counters["vad_peak_MB"] = detectMb;
}
// One iteration is enough because the results are peaks, not averaged times, and the counters keep
// only the last iteration's values.
BENCHMARK(BM_TenMinuteRecordingMemory)
    ->ArgName("format")
    ->Arg(static_cast<int>(AudioSampleFormat::Int16))
    ->Arg(static_cast<int>(AudioSampleFormat::Float32))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
