/*
 * Records from a microphone through WASAPI on a thread of its own and hands over the raw samples.
 * start launches runCapture, which opens the endpoint and lets record poll it until
 * m_stopRequested is set; record then leaves the recording in m_result, where stop collects it
 * after joining the thread. m_capturing spans the life of a run, m_joinLock with m_joining lets
 * one caller at a time join the thread, and m_callbackLock guards the callbacks and the selected
 * device. Level callbacks run on the capture thread, error callbacks on whichever thread met the
 * error.
 */
#include "platform/windows/WinAudioCapture.h"

#include "platform/windows/ComApartment.h"
#include "platform/windows/ComPtr.h"
#include "platform/windows/WideText.h"

#include <windows.h>

#include <objbase.h>

#include <mmdeviceapi.h>

#include <audioclient.h>
#include <avrt.h>
#include <mmreg.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace tolvin {

using platform::windows::ComApartment;
using platform::windows::ComPtr;

namespace {

// Class, interface and property identifiers, with their documented values (so that no GUID
// definitions have to be linked in).
const CLSID kMMDeviceEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
const IID kIMMDeviceEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
const IID kIAudioClient = {
    0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
const IID kIAudioCaptureClient = {
    0xC8ADBD64, 0xE71E, 0x48A0, {0xA4, 0xDE, 0x18, 0x5C, 0x39, 0x5C, 0xD3, 0x17}};
const GUID kSubtypePcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID kSubtypeIeeeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const PROPERTYKEY kDeviceFriendlyName = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};

constexpr REFERENCE_TIME kBufferDuration = 1000000; // 100 ms in units of 100 ns
// Well below the 100 ms buffer, so about ten polls fit into one buffer length.
constexpr DWORD kPollIntervalMs = 10;
// How long polling goes on after a stop request, to collect sound the endpoint still holds.
constexpr ULONGLONG kDrainMs = 150;
constexpr float kFixedIntegerLevel = 0.2F;

using speech::AudioSampleFormat;

// The cast to 32 bits keeps a negative HRESULT at eight digits where long is wider. E_POINTER at
// step "Start" reads "Start failed, HRESULT=0x80004003".
std::string hresultText(const char* step, HRESULT hr)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08lX",
                  static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
    return std::string(step) + " failed, HRESULT=0x" + digits;
}

// GetMixFormat allocates with the COM task allocator, so delete or free would be the wrong
// release.
struct TaskMemFree
{
    void operator()(void* block) const { CoTaskMemFree(block); }
};

bool sameGuid(const GUID& a, const GUID& b)
{
    // A GUID is 16 bytes without padding, so comparing the bytes compares the values.
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// The recording format of a mix format. Samples are described by their container, so 24 valid
// bits in 4-byte containers read as Int32 (the valid bits sit at the top of each container).
std::optional<AudioSampleFormat> sampleFormatOf(const WAVEFORMATEX& format)
{
    const WORD container = format.wBitsPerSample;
    // A frame must be exactly one container per channel, as later byte counts rely on it: two
    // channels in 32-bit containers need a block of 2 * 4 = 8 bytes.
    if (format.nChannels == 0 || format.nBlockAlign != format.nChannels * (container / 8))
        return std::nullopt;
    bool isFloat = false;
    WORD bits = container;
    if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        isFloat = true;
    } else if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // The extension must be long enough (22 bytes) before its fields are read beyond the basic
        // structure.
        if (format.cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX))
            return std::nullopt;
        // Read through bytes: the structure is packed.
        const auto* bytes = reinterpret_cast<const BYTE*>(&format);
        WORD validBits = 0;
        GUID subFormat{};
        std::memcpy(&validBits, bytes + offsetof(WAVEFORMATEXTENSIBLE, Samples), sizeof validBits);
        std::memcpy(&subFormat, bytes + offsetof(WAVEFORMATEXTENSIBLE, SubFormat),
                    sizeof subFormat);
        // Zero valid bits leaves the container size in force.
        if (validBits != 0)
            bits = validBits;
        if (sameGuid(subFormat, kSubtypeIeeeFloat))
            isFloat = true;
        else if (!sameGuid(subFormat, kSubtypePcm))
            return std::nullopt;
    } else if (format.wFormatTag != WAVE_FORMAT_PCM) {
        return std::nullopt;
    }
    if (isFloat)
        return bits == 32 && container == 32 ? std::optional(AudioSampleFormat::Float32)
                                             : std::nullopt;
    // 24 valid bits in a 32-bit container pass here and become Int32 below; 20 valid bits are
    // refused in every container.
    if ((bits != 16 && bits != 24 && bits != 32) || bits > container)
        return std::nullopt;
    switch (container) {
    case 16: return AudioSampleFormat::Int16;
    case 24: return AudioSampleFormat::Int24;
    case 32: return AudioSampleFormat::Int32;
    default: return std::nullopt;
    }
}

// The peak of one packet: float and 16-bit samples are measured, wider integers report a fixed
// level.
float packetLevel(AudioSampleFormat format, const BYTE* data, std::size_t bytes)
{
    float peak = 0.0F;
    if (format == AudioSampleFormat::Float32) {
        // The bound i + 4 <= bytes skips an incomplete last sample, and memcpy avoids reading a
        // float from an unaligned address.
        for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
            float value = 0.0F;
            std::memcpy(&value, data + i, sizeof value);
            peak = std::max(peak, std::fabs(value));
        }
    } else if (format == AudioSampleFormat::Int16) {
        int largest = 0;
        for (std::size_t i = 0; i + 2 <= bytes; i += 2) {
            // Joins two little-endian bytes: 0x00 and 0x80 give 0x8000, which is -32768. Taking
            // the absolute value as int gives 32768, which a 16-bit type could not hold, and the
            // division below turns it into 1.0.
            const auto value = static_cast<std::int16_t>(data[i] | (data[i + 1] << 8));
            largest = std::max(largest, std::abs(static_cast<int>(value)));
        }
        peak = static_cast<float>(largest) / 32768.0F;
    } else {
        peak = kFixedIntegerLevel;
    }
    // Float samples may exceed 1.0, so the level is limited here.
    return std::clamp(peak, 0.0F, 1.0F);
}

} // namespace

// The COM objects and collected bytes of one recording, released in reverse order.
struct WinAudioCapture::Session
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDevice> device;
    ComPtr<IAudioClient> client;
    std::unique_ptr<WAVEFORMATEX, TaskMemFree> mixFormat;
    ComPtr<IAudioCaptureClient> captureClient;
    AudioSampleFormat format = AudioSampleFormat::Int16;
    // Bytes per frame, that is one sample of every channel; turns frame counts into byte counts.
    std::size_t blockAlign = 0;
    // framesKept never passes this limit, which also bounds the size of `bytes`.
    std::uint64_t frameLimit = 0;
    std::uint64_t framesKept = 0;
    std::vector<std::uint8_t> bytes;
};

WinAudioCapture::WinAudioCapture() = default;

WinAudioCapture::~WinAudioCapture()
{
    // The thread uses this object's members, so it has to end before they are destroyed. A
    // recording nobody collected is dropped below.
    if (m_capturing.load())
        m_stopRequested.store(true);
    joinCaptureThread();
    m_initialized.store(false);
    std::lock_guard<std::mutex> lock(m_resultLock);
    m_result.reset();
}

bool WinAudioCapture::initialize()
{
    m_initialized.store(true);
    return true;
}

bool WinAudioCapture::start()
{
    m_initialized.store(true);
    bool expected = false;
    // The exchange lets one caller through: of two simultaneous starts, one goes on and the other
    // reports the error.
    if (!m_capturing.compare_exchange_strong(expected, true)) {
        reportError(4, "Audio capture is already running");
        return false;
    }
    std::unique_lock<std::mutex> join(m_joinLock);
    // Another thread may still be joining the previous run. The lock is then held until the new
    // thread is stored, so a stop cannot see it half set up.
    m_joinDone.wait(join, [this] { return !m_joining; });
    // A finished thread stays joinable until joined, and assigning over a joinable std::thread
    // ends the program.
    if (m_captureThread.joinable())
        m_captureThread.join(); // the last recording ended by itself
    {
        // A recording left from a run that ended by itself is lost from here on. This comes after
        // the join, so the old thread can no longer write a result.
        std::lock_guard<std::mutex> lock(m_resultLock);
        m_result.reset();
    }
    // Cleared before the thread exists; otherwise the new run would see the previous stop request
    // and end at once.
    m_stopRequested.store(false);
    std::string deviceId;
    {
        std::lock_guard<std::mutex> lock(m_callbackLock);
        deviceId = m_selectedDevice;
    }
    try {
        // The id goes to the thread as its own copy, so the run does not read m_selectedDevice.
        m_captureThread = std::thread(&WinAudioCapture::runCapture, this, std::move(deviceId));
    } catch (...) {
        // Without this reset, a failure to create the thread would make every later start report a
        // running capture.
        m_capturing.store(false);
        throw;
    }
    return true;
}

// Blocks until the capture thread has drained the endpoint and ended. It must not be called from a
// level callback, which runs on that thread: it would join itself.
std::optional<speech::RawAudioRecording> WinAudioCapture::stop()
{
    std::unique_lock<std::mutex> join(m_joinLock);
    if (m_joining) {
        m_joinDone.wait(join, [this] { return !m_joining; });
        return std::nullopt; // the other stop has the recording
    }
    std::optional<speech::RawAudioRecording> recording;
    // The run has already ended, by itself or through shutdown. runCapture clears m_capturing as
    // its last step, so a result is complete by now. The finished thread stays for the next start
    // or the destructor to join.
    if (!m_capturing.load()) {
        join.unlock();
        // A recording cut short by a failing endpoint is still handed over.
        recording = takeResult();
        if (!recording) {
            reportError(5, "Audio capture is not running");
            return std::nullopt;
        }
    } else {
        // m_joining marks the join as taken, so the lock can be released while waiting. Moving the
        // thread out leaves the member empty, and no one else can join it.
        m_joining = true;
        std::thread thread = std::move(m_captureThread);
        join.unlock();
        m_stopRequested.store(true);
        if (thread.joinable())
            thread.join();
        // Taken after the join, when the thread has stored its result, and before the waiters are
        // woken, so a waiting start cannot discard it first.
        recording = takeResult();
        join.lock();
        m_joining = false;
        m_joinDone.notify_all();
        join.unlock();
    }
    if (recording) {
        // The callback is copied and then called without any lock, so it may call the setters,
        // which take m_callbackLock themselves.
        RecordingCallback callback;
        {
            std::lock_guard<std::mutex> lock(m_callbackLock);
            callback = m_recordingCallback;
        }
        if (callback)
            callback(*recording);
    }
    return recording;
}

// Ends a run like stop but leaves m_result in place, so a later stop can still hand over the
// recording.
void WinAudioCapture::shutdown()
{
    if (m_capturing.load())
        m_stopRequested.store(true);
    joinCaptureThread();
    m_initialized.store(false);
}

// True when this call joined the thread or there was none to join, false when it waited for
// another caller's join. It does not request a stop itself; on a running capture the callers set
// m_stopRequested first.
bool WinAudioCapture::joinCaptureThread()
{
    std::unique_lock<std::mutex> join(m_joinLock);
    if (m_joining) {
        m_joinDone.wait(join, [this] { return !m_joining; });
        return false;
    }
    if (!m_captureThread.joinable())
        return true;
    m_joining = true;
    std::thread thread = std::move(m_captureThread);
    join.unlock();
    thread.join();
    join.lock();
    m_joining = false;
    m_joinDone.notify_all();
    return true;
}

std::optional<speech::RawAudioRecording> WinAudioCapture::takeResult()
{
    std::lock_guard<std::mutex> lock(m_resultLock);
    // Moving from an optional would leave it engaged with an emptied recording. The exchange
    // leaves it empty, so each recording is handed out once.
    return std::exchange(m_result, std::nullopt);
}

bool WinAudioCapture::isCapturing() const
{
    return m_capturing.load();
}

void WinAudioCapture::reportError(std::int32_t code, std::string message)
{
    // Called on a copy outside the lock, so the callback may replace itself or set another one.
    ErrorCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_callbackLock);
        callback = m_errorCallback;
    }
    if (callback)
        callback(AudioCaptureError{code, std::move(message)});
}

void WinAudioCapture::runCapture(std::string deviceId)
{
    const HRESULT comResult = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE also counts as success and needs its own CoUninitialize. RPC_E_CHANGED_MODE means
    // COM is already active here in another mode: it can be used, but this call must not be
    // balanced.
    const bool comJoined = SUCCEEDED(comResult);
    if (!comJoined && comResult != RPC_E_CHANGED_MODE) {
        reportError(1, hresultText("CoInitializeEx", comResult));
        m_capturing.store(false);
        return;
    }
    DWORD taskIndex = 0;
    // Asks for multimedia scheduling. A null handle is accepted, and recording goes on at normal
    // priority.
    HANDLE scheduling = AvSetMmThreadCharacteristicsW(L"Audio", &taskIndex);
    // An exception leaving a thread function ends the program, so each one becomes an error
    // report. The session lives inside the block, which releases its COM objects before
    // CoUninitialize.
    try {
        Session session;
        HRESULT hr = CoCreateInstance(kMMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                      kIMMDeviceEnumerator, session.enumerator.putVoid());
        if (FAILED(hr)) {
            reportError(1, hresultText("MMDeviceEnumerator", hr));
        } else {
            // An empty id means the system's default capture endpoint for communications, looked
            // up at each start.
            if (deviceId.empty()) {
                hr = session.enumerator->GetDefaultAudioEndpoint(eCapture, eCommunications,
                                                                 session.device.put());
            } else {
                const std::wstring wideId = platform::windows::utf8ToWide(deviceId);
                // An id that cannot be converted takes the same path as an unknown device.
                hr = wideId.empty()
                         ? E_INVALIDARG
                         : session.enumerator->GetDevice(wideId.c_str(), session.device.put());
            }
            if (FAILED(hr) || !session.device)
                reportError(2, "Selected microphone is unavailable");
            else
                record(session);
        }
    } catch (const std::exception& e) {
        reportError(6, std::string("Audio capture failed: ") + e.what());
    } catch (...) {
        reportError(6, "Audio capture failed");
    }
    if (scheduling)
        AvRevertMmThreadCharacteristics(scheduling);
    if (comJoined)
        CoUninitialize();
    // Has to stay last: once it is false, stop expects the result to be stored and start may begin
    // a new run.
    m_capturing.store(false);
}

// A failure during set-up is reported and leaves no result. Once the stream has started, a result
// is stored even if the stream fails later, holding what was kept up to then.
void WinAudioCapture::record(Session& session)
{
    HRESULT hr =
        session.device->Activate(kIAudioClient, CLSCTX_ALL, nullptr, session.client.putVoid());
    if (FAILED(hr))
        return reportError(1, hresultText("IAudioClient activation", hr));
    WAVEFORMATEX* mixFormat = nullptr;
    hr = session.client->GetMixFormat(&mixFormat);
    // Ownership is taken before the check, so the format is freed on every path.
    session.mixFormat.reset(mixFormat);
    if (FAILED(hr) || !mixFormat)
        return reportError(1, hresultText("GetMixFormat", FAILED(hr) ? hr : E_POINTER));
    const std::optional<AudioSampleFormat> format = sampleFormatOf(*mixFormat);
    if (!format)
        return reportError(3, "Microphone uses an unsupported compressed or non-PCM format");
    session.format = *format;
    session.blockAlign = mixFormat->nBlockAlign;
    const std::uint32_t rate = mixFormat->nSamplesPerSec;
    const std::uint16_t channels = mixFormat->nChannels;
    // Shared mode takes the mix format as it is, so no conversion is needed. No event flag is set,
    // which is why the loop below polls.
    hr = session.client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, kBufferDuration, 0, mixFormat,
                                    nullptr);
    if (FAILED(hr))
        return reportError(1, hresultText("IAudioClient::Initialize", hr));
    hr = session.client->GetService(kIAudioCaptureClient, session.captureClient.putVoid());
    if (FAILED(hr))
        return reportError(1, hresultText("IAudioCaptureClient", hr));
    hr = session.client->Start();
    if (FAILED(hr))
        return reportError(6, hresultText("Start", hr));

    session.frameLimit = std::uint64_t{rate} * kMaxRecordingSeconds;
    // One poll: every packet waiting, appended and measured. False when the stream failed.
    const auto poll = [&]() {
        UINT32 packetFrames = 0;
        HRESULT result = session.captureClient->GetNextPacketSize(&packetFrames);
        if (FAILED(result)) {
            reportError(6, hresultText("GetNextPacketSize", result));
            return false;
        }
        // Empties the endpoint's queue in one go; the size of the next packet is fetched at the
        // end of each round.
        while (packetFrames != 0) {
            BYTE* data = nullptr;
            UINT32 frames = 0;
            DWORD flags = 0;
            result = session.captureClient->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
            if (FAILED(result)) {
                reportError(6, hresultText("GetBuffer", result));
                return false;
            }
            if (result == AUDCLNT_S_BUFFER_EMPTY || frames == 0)
                break;
            // With a limit of 1000 frames and 900 kept, a packet of 480 frames adds 100. At the
            // limit, packets are still read, measured and released but add nothing; the run goes
            // on until a stop.
            const std::uint64_t room = session.frameLimit - session.framesKept;
            const std::uint64_t keep = std::min<std::uint64_t>(frames, room);
            const std::size_t keepBytes = static_cast<std::size_t>(keep) * session.blockAlign;
            // The data of a packet flagged silent must not be used. Zeros of the same length take
            // its place, so the recording keeps its timing; zero is silence in the integer and
            // float formats alike.
            const bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 || data == nullptr;
            if (silent)
                session.bytes.insert(session.bytes.end(), keepBytes, 0);
            else
                session.bytes.insert(session.bytes.end(), data, data + keepBytes);
            session.framesKept += keep;
            // Read anew for each packet, so a callback set during a recording takes effect with
            // the next one.
            LevelCallback levelCallback;
            {
                std::lock_guard<std::mutex> lock(m_callbackLock);
                levelCallback = m_levelCallback;
            }
            // Comes before ReleaseBuffer, because `data` is valid only until then. The endpoint's
            // buffer is held during the callback, so it should return quickly. The whole packet is
            // measured, including frames beyond the limit.
            if (levelCallback) {
                levelCallback(silent ? 0.0F
                                     : packetLevel(session.format, data,
                                                   std::size_t{frames} * session.blockAlign));
            }
            // The full packet is released, not just the kept frames: WASAPI accepts the whole
            // count or zero.
            session.captureClient->ReleaseBuffer(frames);
            if (FAILED(session.captureClient->GetNextPacketSize(&packetFrames)))
                break; // the next poll reports it
        }
        return true;
    };

    bool streamOk = true;
    while (!m_stopRequested.load()) {
        if (!poll()) {
            streamOk = false;
            break;
        }
        Sleep(kPollIntervalMs);
    }
    // A failed stream is not drained, which would report its error a second time.
    if (streamOk) {
        const ULONGLONG deadline = GetTickCount64() + kDrainMs;
        // Polls at least once, even when the deadline has already passed.
        while (poll() && GetTickCount64() < deadline)
            Sleep(kPollIntervalMs);
    }
    session.client->Stop();

    speech::RawAudioRecording recording;
    recording.format = session.format;
    recording.sampleRate = rate;
    recording.channels = channels;
    // Counts kept frames, not elapsed time: 72000 frames at 48000 Hz give 72000 * 1000 / 48000 =
    // 1500 ms. The product is computed in 64 bits.
    recording.durationMs =
        rate == 0 ? 0 : static_cast<std::uint32_t>(session.framesKept * 1000 / rate);
    recording.data = std::move(session.bytes);
    std::lock_guard<std::mutex> lock(m_resultLock);
    m_result = std::move(recording);
}

// Lists the active capture endpoints. When COM or the enumeration fails the list is empty, without
// an error report.
std::vector<AudioDeviceInfo> WinAudioCapture::enumerateDevices()
{
    std::vector<AudioDeviceInfo> devices;
    // Declared before the COM pointers, so it is destroyed after them.
    const ComApartment apartment(COINIT_MULTITHREADED);
    if (!apartment.valid())
        return devices;
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(kMMDeviceEnumerator, nullptr, CLSCTX_ALL, kIMMDeviceEnumerator,
                                enumerator.putVoid())))
        return devices;
    const auto idOf = [](IMMDevice* device) {
        LPWSTR id = nullptr;
        std::string text;
        if (SUCCEEDED(device->GetId(&id)) && id)
            text = platform::windows::wideToUtf8(id);
        // The caller of GetId owns the string; freeing null is allowed.
        CoTaskMemFree(id);
        return text;
    };
    // The same role that runCapture opens for an empty id, so the device marked as default is the
    // one it would use.
    std::string defaultId;
    {
        ComPtr<IMMDevice> device;
        if (SUCCEEDED(
                enumerator->GetDefaultAudioEndpoint(eCapture, eCommunications, device.put())) &&
            device)
            defaultId = idOf(device.get());
    }
    ComPtr<IMMDeviceCollection> collection;
    UINT count = 0;
    if (FAILED(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection.put())) ||
        !collection || FAILED(collection->GetCount(&count)))
        return devices;
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IMMDevice> device;
        if (FAILED(collection->Item(i, device.put())) || !device)
            continue;
        AudioDeviceInfo info;
        info.id = idOf(device.get());
        // Without an id a device could not be selected later, so it is left out.
        if (info.id.empty())
            continue;
        ComPtr<IPropertyStore> properties;
        if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, properties.put())) && properties) {
            PROPVARIANT name;
            PropVariantInit(&name);
            if (SUCCEEDED(properties->GetValue(kDeviceFriendlyName, &name)) &&
                name.vt == VT_LPWSTR && name.pwszVal)
                info.name = platform::windows::wideToUtf8(name.pwszVal);
            PropVariantClear(&name);
        }
        // A device without a readable name is still offered, under its id.
        if (info.name.empty())
            info.name = info.id;
        info.isDefault = !defaultId.empty() && info.id == defaultId;
        devices.push_back(std::move(info));
    }
    return devices;
}

std::optional<AudioDeviceInfo> WinAudioCapture::selectedDevice()
{
    // Enumerated before the lock is taken, so the slow device calls do not hold up the capture
    // thread's callbacks.
    const std::vector<AudioDeviceInfo> devices = enumerateDevices();
    std::lock_guard<std::mutex> lock(m_callbackLock);
    if (!m_selectedDevice.empty()) {
        for (const AudioDeviceInfo& device : devices) {
            if (device.id == m_selectedDevice)
                return device;
        }
    }
    // Reached when nothing is selected or the selected device is no longer listed: the default is
    // answered, else the first device, else nothing. The stored selection stays unchanged.
    for (const AudioDeviceInfo& device : devices) {
        if (device.isDefault)
            return device;
    }
    if (!devices.empty())
        return devices.front();
    return std::nullopt;
}

// Stores the device for the next start; an empty id returns to the system default and needs no
// check. A refused id leaves the previous selection in place.
bool WinAudioCapture::selectDevice(const std::string& id)
{
    if (m_capturing.load()) {
        reportError(6, "Cannot change microphone while capture is active");
        return false;
    }
    if (!id.empty()) {
        const std::vector<AudioDeviceInfo> devices = enumerateDevices();
        const bool present = std::any_of(devices.begin(), devices.end(),
                                         [&](const AudioDeviceInfo& d) { return d.id == id; });
        if (!present) {
            reportError(2, "Selected microphone is unavailable");
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(m_callbackLock);
    m_selectedDevice = id;
    return true;
}

void WinAudioCapture::setRecordingCallback(RecordingCallback callback)
{
    std::lock_guard<std::mutex> lock(m_callbackLock);
    m_recordingCallback = std::move(callback);
}

// May be called during a recording: the capture thread copies the callback under the same lock. A
// call already under way continues with the old one.
void WinAudioCapture::setLevelCallback(LevelCallback callback)
{
    std::lock_guard<std::mutex> lock(m_callbackLock);
    m_levelCallback = std::move(callback);
}

void WinAudioCapture::setErrorCallback(ErrorCallback callback)
{
    std::lock_guard<std::mutex> lock(m_callbackLock);
    m_errorCallback = std::move(callback);
}

void WinAudioCapture::setAuxCallback(AuxCallback callback)
{
    std::lock_guard<std::mutex> lock(m_callbackLock);
    m_auxCallback = std::move(callback);
}

} // namespace tolvin
