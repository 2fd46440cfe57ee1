// WinAudioCapture recording scripted microphones of winsim: every mix format, set-up steps that
// fail, devices, levels, the length cap, endpoints that fail mid-recording and concurrent stops.
#include "platform/windows/WinAudioCapture.h"

#include "speech/AudioProcessor.h"
#include "speech/VoiceActivityDetector.h"
#include "support/AudioSamples.h"
#include "support/TestEnvironment.h"
#include "support/WavBuilder.h"

#include <winsim/audio.h>
#include <winsim/desktop.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tolvin {
namespace {

using speech::AudioSampleFormat;
using speech::RawAudioRecording;
using test::waitUntil;

// A microphone's mix format, as a WAVEFORMATEX or WAVEFORMATEXTENSIBLE.
struct MixFormat
{
    // The defaults describe 16 kHz mono 16-bit PCM; the tests override the leading fields by
    // position, so their order matters to the tables below.
    WORD tag = WAVE_FORMAT_PCM;
    WORD channels = 1;
    DWORD rate = 16000;
    // Bits a sample occupies in the stream, which sets the frame size: two channels of 24 bits
    // take 6 bytes.
    WORD containerBits = 16;
    // Bits of the container that carry signal; it is given for extensible formats and may be
    // smaller than the container, or 0.
    WORD validBits = 0;
    bool floatSubFormat = false;
};

// How the test encodes samples for a mix format (by container; 24 valid bits in 32).
AudioSampleFormat encodingOf(const MixFormat& f)
{
    // Float has to be ruled out first, because a 32-bit float has the same container size as Int32
    // and would be taken for it below.
    if (f.tag == WAVE_FORMAT_IEEE_FLOAT || f.floatSubFormat)
        return AudioSampleFormat::Float32;
    return f.containerBits == 16   ? AudioSampleFormat::Int16
           : f.containerBits == 24 ? AudioSampleFormat::Int24
                                   : AudioSampleFormat::Int32;
}

winsim::CaptureEndpoint microphone(std::u16string id, const MixFormat& f,
                                   std::vector<std::uint8_t> source = {})
{
    winsim::CaptureEndpoint e;
    e.id = id;
    e.name = u"Microphone " + id;
    e.mixFormat = winsim::captureFormat(f.tag, f.channels, f.rate, f.containerBits, f.validBits,
                                        f.floatSubFormat);
    // An endpoint without a source is enough for tests that list it or expect its set-up to fail.
    e.source = std::move(source);
    return e;
}

// `seconds` of a 440 Hz tone at `amplitude` in every channel, encoded for the mix format.
std::vector<std::uint8_t> tone(const MixFormat& f, double seconds, double amplitude = 0.5)
{
    // Input and output rate are the same here, so the mono tone is just repeated across the
    // channels.
    const auto mono = test::sine(440, amplitude, seconds, f.rate);
    return test::encodeSamples(test::spread(mono, f.rate, f.rate, f.channels), encodingOf(f),
                               f.containerBits == 32 && f.validBits == 24);
}

// What the capture reported through its callbacks.
struct Reports
{
    // Level callbacks run on the capture thread while the test thread reads the lists, so both
    // sides take this lock.
    std::mutex lock;
    std::vector<AudioCaptureError> errors;
    std::vector<float> levels;
    std::vector<RawAudioRecording> recordings;

    // The callbacks hold this pointer, so the Reports object must not go away while the capture
    // can still call them; TearDown shuts the capture down first.
    void attach(IAudioCapture& capture)
    {
        capture.setErrorCallback([this](const AudioCaptureError& e) {
            std::lock_guard<std::mutex> l(lock);
            errors.push_back(e);
        });
        capture.setLevelCallback([this](float level) {
            std::lock_guard<std::mutex> l(lock);
            levels.push_back(level);
        });
        capture.setRecordingCallback([this](const RawAudioRecording& r) {
            std::lock_guard<std::mutex> l(lock);
            recordings.push_back(r);
        });
    }
    // Hands the list over and leaves it empty, so a check sees just the errors since the last
    // call. Comparing the whole vector then also rejects extra reports.
    std::vector<AudioCaptureError> takeErrors()
    {
        std::lock_guard<std::mutex> l(lock);
        return std::exchange(errors, {});
    }
    std::vector<float> takeLevels()
    {
        std::lock_guard<std::mutex> l(lock);
        return std::exchange(levels, {});
    }
};

class AudioCaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        // Must follow resetDesktop, which puts the clock back to real time; the tests that reset
        // again in a loop repeat this pair.
        winsim::setClockMode(winsim::ClockMode::Manual);
        // The counts are taken as a baseline before the first recording, so TearDown compares
        // against them rather than against zero.
        m_comObjects = winsim::liveComObjects();
        m_taskMemory = winsim::liveTaskMemBlocks();
        reports.attach(capture);
    }
    void TearDown() override
    {
        // The shutdown comes before the counts are compared, because a capture still running would
        // hold COM objects legitimately.
        capture.shutdown();
        // Every COM object and task-memory block of the recordings was released.
        EXPECT_EQ(winsim::liveComObjects(), m_comObjects);
        EXPECT_EQ(winsim::liveTaskMemBlocks(), m_taskMemory);
        winsim::resetDesktop();
    }

    // Records the whole source of `id` and stops.
    std::optional<RawAudioRecording> recordWhole(std::u16string_view id)
    {
        if (!capture.start())
            return std::nullopt;
        // Stopping before the source is finished would cut the recording short. The limit is one
        // minute of real time, yet a source of 661 seconds passes through here, because the manual
        // clock does not wait for real time. On a timeout the expectation fails but stop still
        // runs, so the capture is not left going.
        EXPECT_TRUE(waitUntil([&] { return winsim::captureStats(id).sourceFinished; }, 60000));
        return capture.stop();
    }
    // For recordings that end by themselves after an error. The tests take the errors right
    // afterwards, so they rely on the error being reported before isCapturing turns false.
    bool waitUntilIdle()
    {
        return waitUntil([&] { return !capture.isCapturing(); });
    }

    WinAudioCapture capture;
    Reports reports;

private:
    std::size_t m_comObjects = 0;
    std::size_t m_taskMemory = 0;
};

TEST_F(AudioCaptureTest, RecordsEveryMixFormatAsTheEndpointDeliversIt)
{
    struct Case
    {
        const char* what;
        MixFormat format;
        // The sample format the recording must name, written out by hand instead of taken from
        // encodingOf, so that the helper is not checked against itself.
        AudioSampleFormat expected;
    };
    const Case cases[] = {
        {"pcm16 mono", {WAVE_FORMAT_PCM, 1, 16000, 16}, AudioSampleFormat::Int16},
        {"pcm24 stereo", {WAVE_FORMAT_PCM, 2, 44100, 24}, AudioSampleFormat::Int24},
        {"pcm32 stereo", {WAVE_FORMAT_PCM, 2, 48000, 32}, AudioSampleFormat::Int32},
        {"float mono", {WAVE_FORMAT_IEEE_FLOAT, 1, 22050, 32}, AudioSampleFormat::Float32},
        {"ext pcm16", {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 16, 16}, AudioSampleFormat::Int16},
        {"ext pcm24", {WAVE_FORMAT_EXTENSIBLE, 1, 32000, 24, 24}, AudioSampleFormat::Int24},
        // 24 valid bits in 4-byte containers are described by their container.
        {"ext 24 in 32", {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 32, 24}, AudioSampleFormat::Int32},
        {"ext pcm32 no valid bits",
         {WAVE_FORMAT_EXTENSIBLE, 3, 8000, 32, 0},
         AudioSampleFormat::Int32},
        {"ext float 8 channels",
         {WAVE_FORMAT_EXTENSIBLE, 8, 96000, 32, 32, true},
         AudioSampleFormat::Float32},
    };
    const speech::AudioProcessor processor(16000);
    for (const Case& c : cases) {
        winsim::resetDesktop();
        winsim::setClockMode(winsim::ClockMode::Manual);
        // Half a second; for 24-bit stereo at 44100 Hz that is 22050 frames of 6 bytes, 132300
        // bytes in all.
        const auto source = tone(c.format, 0.5);
        winsim::addCaptureEndpoint(microphone(u"mic", c.format, source));
        const auto recording = recordWhole(u"mic");
        ASSERT_TRUE(recording) << c.what;
        EXPECT_EQ(recording->format, c.expected) << c.what;
        EXPECT_EQ(recording->sampleRate, c.format.rate) << c.what;
        EXPECT_EQ(recording->channels, c.format.channels) << c.what;
        // Byte equality shows that the capture stores the packets unconverted; mixing down and
        // resampling are left to AudioProcessor.
        EXPECT_EQ(recording->data, source) << c.what;
        EXPECT_EQ(recording->durationMs, 500U) << c.what;
        // Normalised, it is the tone at 16 kHz with its level.
        const speech::AudioProcessingResult mono = processor.process(*recording);
        ASSERT_TRUE(mono.error.empty()) << c.what << ": " << mono.error;
        // Half a second at 16 kHz is 8000 samples; the tolerance of 2 covers rounding when the
        // rate is converted, as from 22050 Hz.
        EXPECT_NEAR(static_cast<double>(mono.audio.samples.size()), 8000, 2) << c.what;
        // A sine of amplitude 0.5 has an RMS of 0.5/√2, about 0.354. The range leaves out 100
        // samples at both ends, where resampling may distort the tone.
        EXPECT_NEAR(test::rms(mono.audio.samples, 100, 7900), 0.5 / std::sqrt(2.0), 0.01) << c.what;
        EXPECT_TRUE(reports.takeErrors().empty()) << c.what;
    }
}

TEST_F(AudioCaptureTest, RefusesFormatsItCannotStore)
{
    // Right container sizes are not sufficient: the third row has 20 valid bits in 24 and the
    // fourth a float with 16 valid bits in 32, and both are refused like the 8-bit, 64-bit and
    // compressed rows.
    const MixFormat refused[] = {
        {WAVE_FORMAT_PCM, 1, 16000, 8},
        {WAVE_FORMAT_IEEE_FLOAT, 1, 48000, 64},
        {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 24, 20},
        {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 32, 16, true},
        {0x0002, 1, 8000, 4}, // ADPCM
    };
    for (const MixFormat& f : refused) {
        winsim::resetDesktop();
        winsim::setClockMode(winsim::ClockMode::Manual);
        winsim::addCaptureEndpoint(microphone(u"mic", f, std::vector<std::uint8_t>(64, 1)));
        // start succeeds even though the format is unusable; the refusal arrives later through the
        // error callback and the recording ends by itself.
        ASSERT_TRUE(capture.start());
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(reports.takeErrors(),
                  (std::vector<AudioCaptureError>{
                      {3, "Microphone uses an unsupported compressed or non-PCM format"}}))
            << f.tag << "/" << f.containerBits;
        // Nothing was stored before the refusal, so stop treats this as no recording and reports
        // error 5. A microphone that fails after delivering packets behaves differently, as a
        // later test shows.
        EXPECT_FALSE(capture.stop());
        EXPECT_EQ(reports.takeErrors(),
                  (std::vector<AudioCaptureError>{{5, "Audio capture is not running"}}));
    }
}

TEST_F(AudioCaptureTest, EachFailingSetUpStepIsReportedWithItsHresult)
{
    struct Case
    {
        const char* apiFailure; // a winsim function made to fail, or null
        // The step at which the simulated endpoint itself fails, with hr as its result. Cases that
        // use apiFailure leave it at None, which keeps the endpoint healthy.
        winsim::CaptureStep step;
        HRESULT hr;
        // Failures up to obtaining the capture client carry code 1; a failing Start carries code
        // 6. The HRESULT appears as eight upper-case hex digits.
        AudioCaptureError expected;
    };
    const Case cases[] = {
        {"CoInitializeEx",
         winsim::CaptureStep::None,
         S_OK,
         {1, "CoInitializeEx failed, HRESULT=0x8007000E"}},
        {"CoCreateInstance",
         winsim::CaptureStep::None,
         S_OK,
         {1, "MMDeviceEnumerator failed, HRESULT=0x80040154"}},
        {nullptr,
         winsim::CaptureStep::Activate,
         AUDCLNT_E_DEVICE_INVALIDATED,
         {1, "IAudioClient activation failed, HRESULT=0x88890004"}},
        {nullptr,
         winsim::CaptureStep::GetMixFormat,
         E_OUTOFMEMORY,
         {1, "GetMixFormat failed, HRESULT=0x8007000E"}},
        {nullptr,
         winsim::CaptureStep::Initialize,
         AUDCLNT_E_DEVICE_IN_USE,
         {1, "IAudioClient::Initialize failed, HRESULT=0x8889000A"}},
        {nullptr,
         winsim::CaptureStep::GetService,
         E_NOINTERFACE,
         {1, "IAudioCaptureClient failed, HRESULT=0x80004002"}},
        {nullptr,
         winsim::CaptureStep::Start,
         AUDCLNT_E_NOT_INITIALIZED,
         {6, "Start failed, HRESULT=0x88890001"}},
    };
    const MixFormat format{WAVE_FORMAT_PCM, 1, 16000, 16};
    for (const Case& c : cases) {
        winsim::resetDesktop();
        winsim::setClockMode(winsim::ClockMode::Manual);
        auto mic = microphone(u"mic", format, tone(format, 0.2));
        mic.failingStep = c.step;
        mic.failure = c.hr;
        winsim::addCaptureEndpoint(mic);
        // The first two steps happen before an endpoint is involved, so they are made to fail in
        // the API itself, and the HRESULT in their messages comes from there, not from hr.
        if (c.apiFailure)
            winsim::setApiFailure(c.apiFailure, true);
        ASSERT_TRUE(capture.start());
        ASSERT_TRUE(waitUntilIdle());
        EXPECT_EQ(reports.takeErrors(), std::vector<AudioCaptureError>{c.expected});
        // Also after the late steps, where a client had already been activated, it must have been
        // released on the error path.
        EXPECT_EQ(winsim::captureStats(u"mic").openClients, 0U) << c.expected.message;
        EXPECT_FALSE(capture.stop()) << c.expected.message; // nothing was recorded
        // The stop above added its own "not running" error; it is dropped here so the next case
        // starts with an empty list.
        reports.takeErrors();
        // Switched off again so that the next case fails at its own step and not at this one.
        winsim::setApiFailure(c.apiFailure ? c.apiFailure : "", false);
    }
}

TEST_F(AudioCaptureTest, AnUnavailableMicrophoneEndsTheRecordingUntilItIsBack)
{
    const MixFormat format{WAVE_FORMAT_PCM, 1, 16000, 16};
    // No microphone at all.
    ASSERT_TRUE(capture.start());
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(reports.takeErrors(),
              (std::vector<AudioCaptureError>{{2, "Selected microphone is unavailable"}}));

    const auto source = tone(format, 0.3);
    winsim::addCaptureEndpoint(microphone(u"usb", format, source));
    // The choice has to be made while the microphone is present, since selecting an unknown id is
    // refused. Unplugging it afterwards does not undo the choice, but the next recording ends with
    // error 2.
    ASSERT_TRUE(capture.selectDevice("usb"));
    winsim::removeCaptureEndpoint(u"usb"); // unplugged
    ASSERT_TRUE(capture.start());
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(reports.takeErrors(),
              (std::vector<AudioCaptureError>{{2, "Selected microphone is unavailable"}}));

    winsim::addCaptureEndpoint(microphone(u"usb", format, source)); // plugged in again
    // It records again without a new selectDevice call or a new capture object.
    const auto recording = recordWhole(u"usb");
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->data, source);
    EXPECT_TRUE(reports.takeErrors().empty());
}

TEST_F(AudioCaptureTest, ListsSelectsAndRecordsFromMicrophones)
{
    const MixFormat format{WAVE_FORMAT_PCM, 1, 16000, 16};
    // The two microphones differ in amplitude, 0.1 against 0.3, so the recorded bytes tell which
    // one was used.
    const auto first = tone(format, 0.2, 0.1);
    const auto second = tone(format, 0.2, 0.3);
    winsim::addCaptureEndpoint(microphone(u"{0.0.1}.{a}", format, first));
    auto headset = microphone(u"{0.0.1}.{b}", format, second);
    // A name outside ASCII checks the conversion from the endpoint's UTF-16 to the UTF-8 of
    // AudioDeviceInfo.
    headset.name = u"Гарнитура (USB)";
    headset.defaultCommunications = true;
    winsim::addCaptureEndpoint(headset);
    auto nameless = microphone(u"{0.0.1}.{c}", format);
    // Without its property store the friendly name cannot be read; the device must still be
    // listed, with its id in place of the name.
    nameless.failingStep = winsim::CaptureStep::OpenPropertyStore;
    nameless.failure = E_ACCESSDENIED;
    winsim::addCaptureEndpoint(nameless);

    // The order is that in which the endpoints were added, and the last field marks the default
    // communications device.
    const std::vector<AudioDeviceInfo> expected = {
        {"{0.0.1}.{a}", "Microphone {0.0.1}.{a}", false},
        {"{0.0.1}.{b}", "Гарнитура (USB)", true},
        {"{0.0.1}.{c}", "{0.0.1}.{c}", false},
    };
    EXPECT_EQ(capture.enumerateDevices(), expected);
    EXPECT_EQ(capture.selectedDevice(), expected[1]); // nothing chosen: the default

    // The default records when nothing is chosen.
    auto recording = recordWhole(u"{0.0.1}.{b}");
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->data, second);

    ASSERT_TRUE(capture.selectDevice("{0.0.1}.{a}"));
    EXPECT_EQ(capture.selectedDevice(), expected[0]);
    recording = recordWhole(u"{0.0.1}.{a}");
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->data, first);

    EXPECT_FALSE(capture.selectDevice("{0.0.1}.{missing}"));
    EXPECT_EQ(capture.selectedDevice(), expected[0]); // the choice stands
    ASSERT_TRUE(capture.start());
    // The microphone exists, so the refusal is due to the recording in progress; its error code is
    // 6, not 2.
    EXPECT_FALSE(capture.selectDevice("{0.0.1}.{b}"));
    // The recording must end before the choice can be changed in the next call.
    ASSERT_TRUE(capture.stop());
    ASSERT_TRUE(capture.selectDevice(""));
    EXPECT_EQ(capture.selectedDevice(), expected[1]);
    // The list has been collecting since the start of the test, so it also proves that the
    // successful selections and recordings reported nothing.
    EXPECT_EQ(reports.takeErrors(), (std::vector<AudioCaptureError>{
                                        {2, "Selected microphone is unavailable"},
                                        {6, "Cannot change microphone while capture is active"}}));

    winsim::removeCaptureEndpoint(u"{0.0.1}.{a}");
    winsim::removeCaptureEndpoint(u"{0.0.1}.{b}");
    winsim::removeCaptureEndpoint(u"{0.0.1}.{c}");
    EXPECT_TRUE(capture.enumerateDevices().empty());
    EXPECT_FALSE(capture.selectedDevice());
}

TEST_F(AudioCaptureTest, ReportsThePeakOfEveryPacket)
{
    struct Case
    {
        const char* what;
        MixFormat format;
        double amplitude;
        // For 16-bit and float samples this equals the amplitude. For the 32-bit and 24-bit
        // formats a constant 0.2 is reported while recording, whatever the signal, here 0.9.
        float level;
    };
    const Case cases[] = {
        {"int16", {WAVE_FORMAT_PCM, 2, 48000, 16}, 0.5, 0.5F}, // peak 16384
        {"float", {WAVE_FORMAT_IEEE_FLOAT, 1, 44100, 32}, 0.25, 0.25F},
        {"int32", {WAVE_FORMAT_PCM, 1, 16000, 32}, 0.9, 0.2F}, // not measured
        {"int24", {WAVE_FORMAT_PCM, 1, 16000, 24}, 0.9, 0.2F},
    };
    for (const Case& c : cases) {
        winsim::resetDesktop();
        winsim::setClockMode(winsim::ClockMode::Manual);
        // Constant samples at the peak: every packet has the same level.
        const std::vector<float> flat(c.format.rate / 5 * c.format.channels,
                                      static_cast<float>(c.amplitude));
        auto mic = microphone(u"mic", c.format, test::encodeSamples(flat, encodingOf(c.format)));
        winsim::addCaptureEndpoint(mic);
        ASSERT_TRUE(recordWhole(u"mic")) << c.what;
        const auto levels = reports.takeLevels();
        EXPECT_EQ(levels.size(), winsim::captureStats(u"mic").packetsDelivered) << c.what;
        EXPECT_EQ(levels.size(), 20U) << c.what; // 200 ms in 10 ms packets
        for (float level : levels)
            ASSERT_FLOAT_EQ(level, c.level) << c.what;
    }
}

TEST_F(AudioCaptureTest, SilentPacketsAddZeroBytesAndReportNoLevel)
{
    const MixFormat format{WAVE_FORMAT_PCM, 1, 16000, 16};
    auto mic = microphone(u"mic", format, tone(format, 0.1, 0.5));
    // At 16 kHz a 10 ms packet has 160 frames: 480 / 160 = 3 is the first silent packet and 1120 /
    // 160 = 7 the first one after the silence, as the end is exclusive.
    mic.silentFrames = {{480, 1120}}; // packets 3 to 6 of 10
    winsim::addCaptureEndpoint(mic);
    const auto recording = recordWhole(u"mic");
    ASSERT_TRUE(recording);
    std::vector<std::uint8_t> expected = mic.source;
    // A frame takes 2 bytes, so bytes 960 to 2239 become zero. Silence must fill its place in the
    // recording, or the sound after it would move forward in time.
    std::fill(expected.begin() + 480 * 2, expected.begin() + 1120 * 2, 0);
    EXPECT_EQ(recording->data, expected);
    const auto levels = reports.takeLevels();
    // A silent packet still calls the level callback, with the value 0, so the count stays at one
    // report per packet.
    ASSERT_EQ(levels.size(), 10U);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // Silence gives exactly 0. A loud packet holds 4.4 periods of the 440 Hz tone, enough to
        // come near its peak of 0.5, so 0.4 is a cautious lower bound.
        if (i >= 3 && i < 7)
            EXPECT_EQ(levels[i], 0.0F) << i;
        else
            EXPECT_GT(levels[i], 0.4F) << i;
    }
}

TEST_F(AudioCaptureTest, RefusesASecondStartAndAStopWithoutRecording)
{
    const MixFormat format{WAVE_FORMAT_PCM, 1, 16000, 16};
    const auto source = tone(format, 0.3);
    winsim::addCaptureEndpoint(microphone(u"mic", format, source));
    EXPECT_FALSE(capture.stop());
    EXPECT_EQ(reports.takeErrors(),
              (std::vector<AudioCaptureError>{{5, "Audio capture is not running"}}));

    ASSERT_TRUE(capture.start());
    // The refusal must not disturb the recording under way; the complete data and the single
    // started stream below prove it.
    EXPECT_FALSE(capture.start());
    EXPECT_EQ(reports.takeErrors(),
              (std::vector<AudioCaptureError>{{4, "Audio capture is already running"}}));
    ASSERT_TRUE(waitUntil([] { return winsim::captureStats(u"mic").sourceFinished; }));
    const auto recording = capture.stop();
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->data, source); // the running recording was left alone
    EXPECT_EQ(winsim::captureStats(u"mic").streamsStarted, 1U);
    EXPECT_FALSE(capture.isCapturing());
    // The recording callback got a copy.
    std::lock_guard<std::mutex> lock(reports.lock);
    // Exactly one: the refused stop at the top of the test did not call the recording callback.
    ASSERT_EQ(reports.recordings.size(), 1U);
    EXPECT_EQ(reports.recordings[0], *recording);
}

TEST_F(AudioCaptureTest, AStopRightAfterStartStillGivesARecording)
{
    const MixFormat format{WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 32};
    winsim::addCaptureEndpoint(microphone(u"mic", format, tone(format, 1.0)));
    // There is no wait for a packet here, so stop can arrive while the capture thread is still
    // setting up. The recording must nevertheless carry the format of the microphone.
    ASSERT_TRUE(capture.start());
    const auto recording = capture.stop();
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->format, AudioSampleFormat::Float32);
    EXPECT_EQ(recording->sampleRate, 48000U);
    EXPECT_EQ(recording->channels, 2U);
    // Two channels of 4-byte floats make 8 bytes a frame, and a recording must not end inside one.
    EXPECT_EQ(recording->data.size() % 8, 0U);
    // The drain lasts 150 ms of the clock at most.
    EXPECT_LE(recording->durationMs, 200U);
    EXPECT_TRUE(reports.takeErrors().empty());
}

TEST_F(AudioCaptureTest, KeepsAtMost660SecondsButReportsEveryPacket)
{
    const MixFormat format{WAVE_FORMAT_PCM, 1, 8000, 16};
    // 661 seconds of a quiet tone; the last second lies beyond the cap.
    std::vector<std::int16_t> samples(8000 * 661);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>((i % 16) * 100);
    winsim::addCaptureEndpoint(microphone(u"mic", format, test::pcm16(samples)));
    const auto recording = recordWhole(u"mic");
    ASSERT_TRUE(recording);
    // The cap is a length in time: 660 seconds of 8000 two-byte frames are 10,560,000 bytes,
    // whereas the source has 16,000 more.
    EXPECT_EQ(recording->data.size(), 8000U * 660 * 2);
    EXPECT_EQ(recording->durationMs, 660000U);
    // Comparing with the beginning of the source shows that the cap drops the end of the recording
    // and not its oldest part.
    EXPECT_TRUE(
        std::equal(recording->data.begin(), recording->data.end(), test::pcm16(samples).begin()));
    // 661 seconds in 10 ms packets are 66100 reports, so the level callback goes on after the data
    // has stopped growing.
    EXPECT_EQ(reports.takeLevels().size(), 66100U);
}

TEST_F(AudioCaptureTest, AMicrophoneFailingMidRecordingHandsOverWhatWasRecorded)
{
    const MixFormat format{WAVE_FORMAT_PCM, 2, 48000, 16};
    const auto source = tone(format, 2.0);
    struct Case
    {
        const char* what;
        winsim::CaptureStep step;
        AudioCaptureError expected;
    };
    const Case cases[] = {
        {"GetBuffer", winsim::CaptureStep::GetBuffer, {6, "GetBuffer failed, HRESULT=0x88890004"}},
        {"GetNextPacketSize",
         winsim::CaptureStep::GetNextPacketSize,
         {6, "GetNextPacketSize failed, HRESULT=0x88890004"}},
    };
    for (const Case& c : cases) {
        winsim::resetDesktop();
        winsim::setClockMode(winsim::ClockMode::Manual);
        auto mic = microphone(u"mic", format, source);
        mic.failingStep = c.step;
        mic.failure = AUDCLNT_E_DEVICE_INVALIDATED;
        // At 48 kHz a packet has 480 frames, so 50 packets are 24000 frames, or half a second.
        // With 4 bytes a frame, 96000 bytes must survive the failure.
        mic.failAfterPackets = 50;
        winsim::addCaptureEndpoint(mic);
        ASSERT_TRUE(capture.start());
        ASSERT_TRUE(waitUntilIdle()) << c.what;
        // The failure is reported once, when it happens; the later stop that fetches the data adds
        // no error of its own.
        EXPECT_EQ(reports.takeErrors(), std::vector<AudioCaptureError>{c.expected});
        // The thread has ended; stop still hands over the half second recorded before.
        const auto recording = capture.stop();
        ASSERT_TRUE(recording) << c.what;
        EXPECT_EQ(recording->data,
                  std::vector<std::uint8_t>(source.begin(), source.begin() + 24000 * 4))
            << c.what;
        EXPECT_EQ(recording->durationMs, 500U);
        EXPECT_TRUE(reports.takeErrors().empty()) << c.what;
        // The first stop took the data with it, so this one finds no recording and reports an
        // error, which the next line discards.
        EXPECT_FALSE(capture.stop()); // handed over once
        reports.takeErrors();
    }

    // Unplugged while recording in real time.
    winsim::resetDesktop();
    // The clock is real here because the reset above was not followed by the manual mode, so the
    // source is still playing when the endpoint is removed.
    winsim::addCaptureEndpoint(microphone(u"usb", format, source));
    ASSERT_TRUE(capture.start());
    ASSERT_TRUE(waitUntil([] { return winsim::captureStats(u"usb").packetsDelivered >= 5; }));
    // Read before the removal. More packets can arrive between the two calls, so this is a lower
    // bound for the recorded size and not an exact value.
    const std::size_t delivered = winsim::captureStats(u"usb").framesDelivered;
    winsim::removeCaptureEndpoint(u"usb");
    ASSERT_TRUE(waitUntilIdle());
    const auto errors = reports.takeErrors();
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].code, 6);
    // Which call meets the missing device first depends on timing, so the name of the call is left
    // open and just the common end of the message is compared.
    EXPECT_NE(errors[0].message.find("failed, HRESULT=0x88890004"), std::string::npos);
    const auto partial = capture.stop();
    ASSERT_TRUE(partial);
    EXPECT_GE(partial->data.size(), delivered * 4);
    // However much was recorded, it has to be the unbroken beginning of the source, without gaps
    // or repeated packets.
    EXPECT_EQ(partial->data,
              std::vector<std::uint8_t>(source.begin(),
                                        source.begin() + static_cast<long>(partial->data.size())));
}

TEST_F(AudioCaptureTest, OfTwoConcurrentStopsOneGetsTheRecording)
{
    const MixFormat format{WAVE_FORMAT_PCM, 1, 16000, 16};
    winsim::addCaptureEndpoint(microphone(u"mic", format, tone(format, 5.0)));
    // Several rounds give the race more chances to show and check that the same object can start
    // again after two competing stops.
    for (int round = 0; round < 3; ++round) {
        // The capture thread waits in its level callback, so the first stop is still joining it
        // when the second one comes.
        std::mutex gateLock;
        std::condition_variable gateOpened;
        bool open = false;
        // Atomic because the capture thread sets it while the test thread polls it without the
        // lock.
        std::atomic<bool> held{false};
        // This replaces the level callback of reports. It refers to locals of the round, so both
        // stops have to return before the round ends.
        capture.setLevelCallback([&](float) {
            std::unique_lock<std::mutex> lock(gateLock);
            held = true;
            gateOpened.wait(lock, [&] { return open; });
        });
        ASSERT_TRUE(capture.start());
        // From here the capture thread is known to sit inside the callback, so a stop that joins
        // it cannot finish until the gate opens.
        ASSERT_TRUE(waitUntil([&] { return held.load(); }));
        std::atomic<int> recordings{0};
        auto stopper = [&] {
            if (capture.stop())
                ++recordings;
        };
        std::thread a(stopper);
        std::thread b(stopper);
        // Gives both threads time to enter stop while the gate is closed; opening it earlier could
        // let one finish before the other begins.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        {
            // The flag changes under the mutex the callback waits with, so the wake-up cannot be
            // lost between its check and its wait. It stays true, so later packets pass without
            // stopping.
            std::lock_guard<std::mutex> lock(gateLock);
            open = true;
        }
        gateOpened.notify_all();
        a.join();
        b.join();
        // The stop that comes second returns no recording, and as the next check shows it does so
        // without the "not running" error.
        EXPECT_EQ(recordings.load(), 1) << round;
        EXPECT_TRUE(reports.takeErrors().empty()) << round;
        EXPECT_FALSE(capture.isCapturing());
    }
}

TEST_F(AudioCaptureTest, RecordsSpeechFromAWavFileInRealTime)
{
    // Without the speech synthesiser the test fails rather than being skipped.
    const auto speech = test::renderRussian("Привет, как дела?");
    if (!speech)
        GTEST_FAIL() << "espeak-ng is not available";
    // SetUp chose the manual clock; here the packets are to arrive at the pace of a real
    // microphone.
    winsim::setClockMode(winsim::ClockMode::RealTime);
    // As a 48 kHz stereo float microphone would hear it, with half a second of silence around.
    std::vector<float> mono(speech->rate / 2, 0.0F);
    mono.insert(mono.end(), speech->samples.begin(), speech->samples.end());
    mono.insert(mono.end(), speech->rate / 2, 0.0F);
    const auto frames =
        test::encodeSamples(test::spread(mono, speech->rate, 48000, 2), AudioSampleFormat::Float32);
    // Format tag 3 is IEEE float, matching the Float32 samples encoded above.
    const auto wav = test::riffWave({test::fmtChunk(3, 2, 48000, 32), {"data", frames}});
    auto mic = winsim::captureEndpointFromWav(u"wav", u"WAV file", wav);
    ASSERT_TRUE(mic);
    winsim::addCaptureEndpoint(*mic);

    const auto recording = recordWhole(u"wav");
    ASSERT_TRUE(recording);
    // Equality with the complete source means that no packet was lost or repeated at real-time
    // pace.
    EXPECT_EQ(recording->data, frames);
    EXPECT_EQ(recording->format, AudioSampleFormat::Float32);
    const auto normalised = speech::AudioProcessor(16000).process(*recording);
    ASSERT_TRUE(normalised.error.empty());
    const auto vad = speech::VoiceActivityDetector(0.5F, 30).detect(normalised.audio);
    EXPECT_TRUE(vad.hasSpeech);
    ASSERT_FALSE(vad.chunkSpans.empty());
    // The start is counted in samples at 16 kHz. Speech begins after 0.5 s, sample 8000, and the
    // detected span is expected about 0.12 s ahead of it; the tolerance admits 0.28 to 0.48 s,
    // samples 4480 to 7680.
    EXPECT_NEAR(vad.chunkSpans.front().front().sourceStart / 16000.0, 0.5 - 0.12, 0.1);
}

} // namespace
} // namespace tolvin
