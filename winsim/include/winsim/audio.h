#pragma once
// winsim control surface for audio capture: scripted microphones behind the multimedia device
// API (mmdeviceapi.h) and the audio client (audioclient.h). resetDesktop() removes them all.
//
// A started stream delivers one packet per 10 ms of the clock (frames of packet k: the frames
// from k x rate / 100 to (k + 1) x rate / 100), taken in order from the endpoint's source until
// the source is used up; after that it delivers nothing more. In real time the source plays at
// its own speed; with the manual clock it plays as fast as the capturing thread's Sleep calls
// advance the clock. The endpoint's buffer never overflows.
#include <windows.h>

#include <audioclient.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace winsim {

// The calls of a capture set-up or stream that can be scripted to fail.
enum class CaptureStep {
    None,
    Activate,          // IMMDevice::Activate
    GetMixFormat,      // IAudioClient::GetMixFormat
    Initialize,        // IAudioClient::Initialize
    GetService,        // IAudioClient::GetService
    Start,             // IAudioClient::Start
    GetNextPacketSize, // IAudioCaptureClient::GetNextPacketSize, from failAfterPackets on
    GetBuffer,         // IAudioCaptureClient::GetBuffer, from failAfterPackets on
    OpenPropertyStore, // IMMDevice::OpenPropertyStore (the friendly name cannot be read)
};

struct CaptureEndpoint
{
    std::u16string id;   // the endpoint identifier
    std::u16string name; // its friendly name
    // The default capture endpoint of the communications role (without one, the first endpoint).
    bool defaultCommunications = false;
    // What GetMixFormat hands out: a WAVEFORMATEX, or a WAVEFORMATEXTENSIBLE when the tag is
    // WAVE_FORMAT_EXTENSIBLE (see captureFormat).
    std::vector<std::uint8_t> mixFormat;
    // The frames the microphone delivers, in the mix format; a partial last frame is dropped.
    std::vector<std::uint8_t> source;
    // Frame ranges [first, end) of the source delivered with AUDCLNT_BUFFERFLAGS_SILENT; their
    // packets carry filler bytes (0x55), which a client must not take for sound. A packet is
    // flagged silent when its first frame lies in a range.
    std::vector<std::pair<std::size_t, std::size_t>> silentFrames;
    CaptureStep failingStep = CaptureStep::None;
    HRESULT failure = E_FAIL;
    // For the stream steps: how many packets are delivered before the step fails.
    std::size_t failAfterPackets = 0;
};

// A mix format: tag WAVE_FORMAT_PCM, WAVE_FORMAT_IEEE_FLOAT or WAVE_FORMAT_EXTENSIBLE (then with
// validBits and a PCM or IEEE-float sub-format).
std::vector<std::uint8_t> captureFormat(WORD tag, WORD channels, DWORD rate, WORD containerBits,
                                        WORD validBits = 0, bool floatSubFormat = false);
// The format and frames of a WAV file as a microphone's mix format and source: PCM, IEEE float
// or extensible format chunks of any channel count, rate and sample size. Nothing when the file
// has no usable format or data chunk.
std::optional<CaptureEndpoint> captureEndpointFromWav(std::u16string id, std::u16string name,
                                                      const std::vector<std::uint8_t>& wav);

// Adds a microphone (active) after the ones already there.
void addCaptureEndpoint(CaptureEndpoint endpoint);
// Unplugs a microphone: it leaves the device list, and the clients opened on it fail from now on
// with AUDCLNT_E_DEVICE_INVALIDATED.
void removeCaptureEndpoint(std::u16string_view id);

struct CaptureStats
{
    std::size_t streamsStarted = 0;   // successful IAudioClient::Start calls
    std::size_t packetsDelivered = 0; // packets handed out by GetBuffer
    std::size_t framesDelivered = 0;  // source frames those packets carried
    bool sourceFinished = false;      // the whole source has been handed out
    bool streaming = false;           // a stream is started and not stopped
    std::size_t openClients = 0;      // audio clients of the endpoint not yet released
};
CaptureStats captureStats(std::u16string_view id);

// Blocks of task memory (CoTaskMemAlloc) not yet freed.
std::size_t liveTaskMemBlocks();

} // namespace winsim
