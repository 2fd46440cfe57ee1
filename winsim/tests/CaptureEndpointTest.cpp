// Scripted microphones: packets due on the clock, the audio client's call order rules, unplugged
// endpoints and microphones read from WAV files.
#include <winsim/audio.h>
#include <winsim/desktop.h>

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Drives a simulated microphone through the Windows capture interfaces and checks the packets,
// positions and error codes that come back. The fixture describes a 100 ms endpoint; a test
// registers it, and open() then goes from enumerator to device to initialised client. Audio falls
// due only when a test moves the manual clock. Each packet has to be taken with GetBuffer and
// given back with ReleaseBuffer before the next. The Ref holders let go of the COM pointers, and
// winsim::captureStats shows the same stream from the simulator's side.
template <typename T> struct Ref
{
    // Null until a call fills it, so the destructor can skip a pointer that a failed call left
    // empty.
    T* p = nullptr;
    // Gives up the one reference the creating call handed over. Pass a Ref by reference, as open()
    // does: two copies would release the same pointer twice.
    ~Ref()
    {
        if (p)
            p->Release();
    }
    T* operator->() const { return p; }
    // For calls that return an interface through void**. The old pointer is overwritten without a
    // release, so use it on an empty Ref.
    void** out() { return reinterpret_cast<void**>(&p); }
};

std::vector<std::uint8_t> ramp(std::size_t bytes)
{
    // Byte i is i * 7 modulo 256, which repeats only every 256 bytes. Packet 1 starts at byte 882
    // with the value 30, not 0, so data taken from the wrong offset shows up in a comparison.
    std::vector<std::uint8_t> out(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(i * 7);
    return out;
}

class CaptureEndpointTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsim::resetDesktop();
        winsim::setClockMode(winsim::ClockMode::Manual);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        mic.id = u"mic";
        mic.name = u"Mic";
        mic.mixFormat = winsim::captureFormat(WAVE_FORMAT_PCM, 1, 44100, 16);
        // 4410 mono frames of two bytes make 8820 bytes, which is ten packets of 441 frames.
        mic.source = ramp(44100 / 10 * 2); // 100 ms
    }
    void TearDown() override
    {
        // The Ref locals of the test body are gone by now, so the interfaces were released while
        // COM was still initialised.
        CoUninitialize();
        winsim::resetDesktop();
    }

    static HRESULT createEnumerator(Ref<IMMDeviceEnumerator>& enumerator)
    {
        return CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                IID_IMMDeviceEnumerator, enumerator.out());
    }
    // An initialised client of the endpoint `id`.
    HRESULT open(Ref<IAudioClient>& client, std::u16string_view id = u"mic")
    {
        // Enumerator and device are released on return; only the client outlives the call, in the
        // caller's Ref.
        Ref<IMMDeviceEnumerator> enumerator;
        HRESULT hr = createEnumerator(enumerator);
        if (FAILED(hr))
            return hr;
        Ref<IMMDevice> device;
        // GetDevice wants a zero-terminated wide string, which a view does not promise.
        const std::wstring wide(id.begin(), id.end());
        if (FAILED(hr = enumerator->GetDevice(wide.c_str(), &device.p)))
            return hr;
        if (FAILED(hr = device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.out())))
            return hr;
        WAVEFORMATEX* format = nullptr;
        if (FAILED(hr = client->GetMixFormat(&format)))
            return hr;
        // The duration counts 100 ns units, so 1000000 is 100 ms; the period has to be 0 in shared
        // mode. The result waits in hr so that the format is freed on failure too.
        hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, format, nullptr);
        CoTaskMemFree(format);
        return hr;
    }

    winsim::CaptureEndpoint mic;
};

TEST_F(CaptureEndpointTest, PacketsOfTenMillisecondsFallDueOnTheClock)
{
    winsim::addCaptureEndpoint(mic);
    Ref<IAudioClient> client;
    ASSERT_EQ(open(client), S_OK);
    Ref<IAudioCaptureClient> capture;
    ASSERT_EQ(client->GetService(IID_IAudioCaptureClient, capture.out()), S_OK);
    ASSERT_EQ(client->Start(), S_OK);
    EXPECT_EQ(client->Start(), AUDCLNT_E_NOT_STOPPED);

    // Starts at a value no packet has, so the 0 below proves that the call wrote it.
    UINT32 frames = 99;
    ASSERT_EQ(capture->GetNextPacketSize(&frames), S_OK);
    EXPECT_EQ(frames, 0U); // nothing is due yet
    BYTE* data = nullptr;
    DWORD flags = 0;
    // An empty buffer is a success code, so SUCCEEDED would not tell it from a packet; the exact
    // value is compared.
    EXPECT_EQ(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), AUDCLNT_S_BUFFER_EMPTY);

    // Packets fall due at 10 and 20 ms; the third would need 30.
    winsim::advanceClock(25); // two packets due
    UINT64 position = 0;
    for (std::size_t packet = 0; packet < 2; ++packet) {
        ASSERT_EQ(capture->GetNextPacketSize(&frames), S_OK);
        EXPECT_EQ(frames, 441U);
        ASSERT_EQ(capture->GetBuffer(&data, &frames, &flags, &position, nullptr), S_OK);
        EXPECT_EQ(frames, 441U);
        EXPECT_EQ(flags, 0U);
        // The position counts frames from the start of the stream: 0, then 441.
        EXPECT_EQ(position, packet * 441);
        EXPECT_EQ(std::memcmp(data, mic.source.data() + packet * 882, 882), 0);
        // A second GetBuffer is refused while a packet is held. Releasing the wrong number of
        // frames is refused as well and leaves the packet held, which is why the release of 441
        // still succeeds.
        EXPECT_EQ(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr),
                  AUDCLNT_E_OUT_OF_ORDER);
        EXPECT_EQ(capture->ReleaseBuffer(5), AUDCLNT_E_INVALID_SIZE);
        EXPECT_EQ(capture->ReleaseBuffer(441), S_OK);
    }
    EXPECT_EQ(capture->ReleaseBuffer(441), AUDCLNT_E_OUT_OF_ORDER);
    ASSERT_EQ(capture->GetNextPacketSize(&frames), S_OK);
    EXPECT_EQ(frames, 0U);

    // The source ends after 100 ms; nothing comes after it.
    winsim::advanceClock(1000);
    // Two of the ten packets are gone, so this loop should find eight, however far the clock has
    // run past the end.
    std::size_t packets = 0;
    while (SUCCEEDED(capture->GetNextPacketSize(&frames)) && frames != 0) {
        ASSERT_EQ(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), S_OK);
        ASSERT_EQ(capture->ReleaseBuffer(frames), S_OK);
        ++packets;
    }
    EXPECT_EQ(packets, 8U);
    const winsim::CaptureStats stats = winsim::captureStats(u"mic");
    EXPECT_EQ(stats.packetsDelivered, 10U);
    EXPECT_EQ(stats.framesDelivered, 4410U);
    EXPECT_TRUE(stats.sourceFinished);
    // A source that ran out does not stop the client; only Stop() ends the streaming state.
    EXPECT_TRUE(stats.streaming);
    EXPECT_EQ(client->Stop(), S_OK);
    EXPECT_FALSE(winsim::captureStats(u"mic").streaming);
}

TEST_F(CaptureEndpointTest, SharedModeTakesOnlyTheMixFormatAndKeepsTheCallOrder)
{
    winsim::addCaptureEndpoint(mic);
    Ref<IMMDeviceEnumerator> enumerator;
    ASSERT_EQ(createEnumerator(enumerator), S_OK);
    Ref<IMMDevice> device;
    ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eCapture, eCommunications, &device.p), S_OK);
    // Activated by hand because open() would already initialise the client, and the refusals
    // before Initialize are checked first.
    Ref<IAudioClient> client;
    ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.out()), S_OK);
    Ref<IAudioCaptureClient> capture;
    EXPECT_EQ(client->GetService(IID_IAudioCaptureClient, capture.out()),
              AUDCLNT_E_NOT_INITIALIZED);
    EXPECT_EQ(client->Start(), AUDCLNT_E_NOT_INITIALIZED);
    // Consistent in itself (4 bytes a frame * 48000 = 192000 bytes a second), so it is refused for
    // differing from the mix format. The refusal leaves the client uninitialised and free to try
    // again.
    WAVEFORMATEX other{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, &other, nullptr),
              AUDCLNT_E_UNSUPPORTED_FORMAT);
    WAVEFORMATEX* mix = nullptr;
    ASSERT_EQ(client->GetMixFormat(&mix), S_OK);
    EXPECT_EQ(mix->nSamplesPerSec, 44100U);
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, mix, nullptr), S_OK);
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1000000, 0, mix, nullptr),
              AUDCLNT_E_ALREADY_INITIALIZED);
    CoTaskMemFree(mix);
    Ref<IUnknown> render;
    EXPECT_EQ(client->GetService(IID_IMMDevice, render.out()), E_NOINTERFACE);
}

TEST_F(CaptureEndpointTest, AnUnpluggedMicrophoneInvalidatesItsClients)
{
    winsim::addCaptureEndpoint(mic);
    Ref<IAudioClient> client;
    ASSERT_EQ(open(client), S_OK);
    Ref<IAudioCaptureClient> capture;
    ASSERT_EQ(client->GetService(IID_IAudioCaptureClient, capture.out()), S_OK);
    ASSERT_EQ(client->Start(), S_OK);
    EXPECT_EQ(winsim::captureStats(u"mic").openClients, 1U);
    // Removed while the client is streaming: the interface pointers stay callable and answer with
    // an error.
    winsim::removeCaptureEndpoint(u"mic");
    UINT32 frames = 0;
    EXPECT_EQ(capture->GetNextPacketSize(&frames), AUDCLNT_E_DEVICE_INVALIDATED);
    Ref<IAudioClient> again;
    EXPECT_EQ(open(again), (HRESULT)0x80070490L); // E_NOTFOUND

    Ref<IMMDeviceEnumerator> enumerator;
    ASSERT_EQ(createEnumerator(enumerator), S_OK);
    Ref<IMMDeviceCollection> list;
    ASSERT_EQ(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &list.p), S_OK);
    // Listing no endpoints is a success with a count of 0, whereas asking for the default one
    // fails.
    UINT count = 9;
    ASSERT_EQ(list->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0U);
    Ref<IMMDevice> none;
    EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eCapture, eCommunications, &none.p),
              (HRESULT)0x80070490L);
}

TEST_F(CaptureEndpointTest, MicrophonesReadFromWavFilesKeepTheirFormat)
{
    // An extensible 24-bit stereo file at 96 kHz.
    const auto format = winsim::captureFormat(WAVE_FORMAT_EXTENSIBLE, 2, 96000, 24, 24);
    // 1920 frames of 6 bytes, 11520 bytes in all.
    const auto frames = ramp(96000 / 50 * 6); // 20 ms
    // The RIFF length is left at 0, so reading must succeed without it. The 40 is the
    // little-endian size of the extensible format that follows.
    std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 0,   0,   0,  0, 'W', 'A',
                                     'V', 'E', 'f', 'm', 't', ' ', 40, 0, 0,   0};
    wav.insert(wav.end(), format.begin(), format.end());
    const std::uint32_t size = static_cast<std::uint32_t>(frames.size());
    // Only the two low bytes of the size are written, enough for 11520 (0x2D00, stored as 00 2D);
    // data of 65536 bytes or more would need the others.
    const std::uint8_t header[] = {
        'd', 'a', 't', 'a', static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
        0,   0};
    wav.insert(wav.end(), std::begin(header), std::end(header));
    wav.insert(wav.end(), frames.begin(), frames.end());
    const auto endpoint = winsim::captureEndpointFromWav(u"wav", u"File", wav);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->mixFormat, format);
    EXPECT_EQ(endpoint->source, frames);

    // One wrong byte in the signature is enough to get no endpoint.
    wav[0] = 'X';
    EXPECT_FALSE(winsim::captureEndpointFromWav(u"wav", u"File", wav));
}

} // namespace
