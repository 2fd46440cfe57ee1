// winsim audio capture: scripted microphones behind the multimedia device enumerator, devices,
// property stores, audio clients and capture clients, with task memory and the multimedia
// class scheduler calls they need. Packets come from each endpoint's source on winsim's clock.
#include "Com.h"

#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>
#include <winsim/audio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

const CLSID CLSID_MMDeviceEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
const IID IID_IMMDeviceEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
const IID IID_IMMDevice = {
    0xD666063F, 0x1587, 0x4E43, {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};
const IID IID_IMMDeviceCollection = {
    0x0BD7A1BE, 0x7A1A, 0x44DB, {0x83, 0x97, 0xCC, 0x53, 0x92, 0x38, 0x7B, 0x5E}};
const IID IID_IAudioClient = {
    0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
const IID IID_IAudioCaptureClient = {
    0xC8ADBD64, 0xE71E, 0x48A0, {0xA4, 0xDE, 0x18, 0x5C, 0x39, 0x5C, 0xD3, 0x17}};
const IID IID_IPropertyStore = {
    0x886D8EEB, 0x8CF2, 0x4446, {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};

// Mix formats are kept as raw bytes and copied to and from these structs with memcpy, so the sizes
// must be exact: 18 bytes for the plain header and 22 more for the extensible one.
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);

#define E_NOTFOUND ((HRESULT)0x80070490L) // HRESULT_FROM_WIN32(ERROR_NOT_FOUND)

namespace winsim::detail {

namespace {

// The two subtypes differ only in the first field, 1 for PCM and 3 for float, the same numbers as
// the plain wave format tags.
const GUID kSubtypePcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID kSubtypeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// The friendly name's property key is this GUID together with pid 14; PropertyStore::GetValue
// answers only when both match.
const GUID kFriendlyNameFormat = {
    0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}};
constexpr DWORD kFriendlyNamePid = 14;

// Counts blocks, not bytes. It is atomic because task memory is allocated and freed both with
// state().m held (GetId) and without it (PropertyStore::GetValue).
std::atomic<std::size_t> g_liveTaskMem{0};

// Shared by the endpoint list and the devices, collections and clients made from it. Removal only
// takes it off the list, so objects still open keep it alive and learn of the loss through
// present.
struct Endpoint
{
    winsim::CaptureEndpoint script;
    // Goes false on removal or reset and is not set again: adding the same id later makes a new
    // Endpoint, so clients of the old one stay invalidated.
    bool present = true;
    winsim::CaptureStats stats;

    WAVEFORMATEX format() const
    {
        WAVEFORMATEX f{};
        // Copies no more than the header. An extensible format loses its extra bytes here, and a
        // shorter mixFormat leaves the remaining fields zero.
        std::memcpy(&f, script.mixFormat.data(), std::min(sizeof f, script.mixFormat.size()));
        return f;
    }
    bool fails(winsim::CaptureStep step) const { return script.failingStep == step; }
};

// Guarded by state().m.
std::vector<std::shared_ptr<Endpoint>>& endpoints()
{
    // The list is never deleted, so it stays usable while static objects are being destroyed at
    // exit.
    static auto* list = new std::vector<std::shared_ptr<Endpoint>>;
    return *list;
}

// The caller holds state().m. Ids are not forced to be unique; among duplicates the one added
// first is found.
std::shared_ptr<Endpoint> findLocked(std::u16string_view id)
{
    for (const auto& e : endpoints()) {
        if (e->script.id == id)
            return e;
    }
    return nullptr;
}

// The result is task memory that the receiver frees with CoTaskMemFree. One WCHAR is added for the
// terminator, so a text of 3 units takes 4; an empty text still gives a valid empty string.
LPWSTR taskString(std::u16string_view text)
{
    auto* out = static_cast<WCHAR*>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (!out)
        return nullptr;
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = static_cast<WCHAR>(text[i]);
    out[text.size()] = 0;
    return out;
}

template <typename Self> HRESULT queryOne(Self* self, REFIID riid, const IID& own, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    // self is stored without a cast to the interface, so each class using this must keep its COM
    // interface as the first base; otherwise the void pointer would lead to the wrong vtable.
    if (riid == IID_IUnknown || riid == own) {
        *ppv = self;
        self->AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Owns a copy of the name, so it needs no lock and still answers after the endpoint has been
// removed.
class PropertyStore final : public IPropertyStore, public ComObject
{
public:
    PropertyStore(DWORD apartment, std::u16string name)
        : ComObject(apartment), m_name(std::move(name))
    {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return queryOne(this, riid, IID_IPropertyStore, ppv);
    }
    WINSIM_COM_REFCOUNT
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) override
    {
        if (!pv)
            return E_POINTER;
        if (const HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        // Runs before the key is compared, so an unknown key gives S_OK with an empty value
        // instead of an error.
        PropVariantInit(pv);
        if (key.fmtid == kFriendlyNameFormat && key.pid == kFriendlyNamePid) {
            pv->vt = VT_LPWSTR;
            // The caller owns this string; PropVariantClear frees it because vt is VT_LPWSTR.
            pv->pwszVal = taskString(m_name);
        }
        return S_OK;
    }

private:
    std::u16string m_name;
};

class CaptureClient;

// One capture stream on one endpoint. Initialize fixes the format, Start ties packets to the
// clock, and CaptureClient then takes and releases packets through the methods ending in Locked,
// which expect state().m to be held. Packets are 10 clock units long and are worked out on
// request; nothing runs in the background.
class AudioClient final : public IAudioClient, public ComObject
{
public:
    AudioClient(DWORD apartment, std::shared_ptr<Endpoint> endpoint)
        : ComObject(apartment), m_endpoint(std::move(endpoint))
    {
        ++m_endpoint->stats.openClients; // lock held by the creator
    }
    ~AudioClient() override
    {
        // Takes the lock itself, and std::mutex is not recursive, so the last Release must not
        // happen while the calling thread holds state().m.
        std::lock_guard<std::mutex> lock(state().m);
        --m_endpoint->stats.openClients;
        // Only a started client clears the flag, so dropping an idle client does not mark another
        // client's stream on this endpoint as ended.
        if (m_started)
            m_endpoint->stats.streaming = false;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return queryOne(this, riid, IID_IAudioClient, ppv);
    }
    WINSIM_COM_REFCOUNT

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE ShareMode, DWORD, REFERENCE_TIME,
                                         REFERENCE_TIME hnsPeriodicity, const WAVEFORMATEX* pFormat,
                                         LPCGUID) override
    {
        if (const HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        std::lock_guard<std::mutex> lock(state().m);
        countCall("IAudioClient::Initialize");
        // The order of the checks decides the error: a removed device comes before repeated
        // initialization, which comes before the scripted failure, which comes before bad
        // arguments.
        if (!m_endpoint->present)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (m_initialized)
            return AUDCLNT_E_ALREADY_INITIALIZED;
        if (m_endpoint->fails(winsim::CaptureStep::Initialize))
            return m_endpoint->script.failure;
        if (!pFormat)
            return E_POINTER;
        if (ShareMode != AUDCLNT_SHAREMODE_SHARED || hnsPeriodicity != 0)
            return E_INVALIDARG; // exclusive mode is not simulated
        // Shared mode takes the mix format, byte for byte.
        const auto& mix = m_endpoint->script.mixFormat;
        // cbSize counts the bytes after the 18-byte header: 18 + 22 = 40 for an extensible format,
        // 18 + 0 for a plain one. The sizes are compared first so that memcmp stays within mix.
        const std::size_t given = sizeof(WAVEFORMATEX) + pFormat->cbSize;
        if (given != mix.size() || std::memcmp(pFormat, mix.data(), given) != 0)
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        const WAVEFORMATEX f = m_endpoint->format();
        m_blockAlign = f.nBlockAlign;
        m_rate = f.nSamplesPerSec;
        // Only whole frames count: 1003 source bytes with a block of 4 give 250 frames, and the
        // last 3 bytes are not delivered. A zero block size gives no frames instead of a division
        // by zero.
        m_sourceFrames = m_blockAlign ? m_endpoint->script.source.size() / m_blockAlign : 0;
        m_initialized = true;
        return S_OK;
    }
    // Works before Initialize, which needs exactly these bytes back. The caller frees the copy
    // with CoTaskMemFree; on failure the pointer stays null.
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** ppDeviceFormat) override
    {
        if (!ppDeviceFormat)
            return E_POINTER;
        *ppDeviceFormat = nullptr;
        if (const HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        std::lock_guard<std::mutex> lock(state().m);
        countCall("IAudioClient::GetMixFormat");
        if (!m_endpoint->present)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (m_endpoint->fails(winsim::CaptureStep::GetMixFormat))
            return m_endpoint->script.failure;
        const auto& mix = m_endpoint->script.mixFormat;
        void* copy = CoTaskMemAlloc(mix.size());
        if (!copy)
            return E_OUTOFMEMORY;
        std::memcpy(copy, mix.data(), mix.size());
        *ppDeviceFormat = static_cast<WAVEFORMATEX*>(copy);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Start() override
    {
        if (const HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        std::lock_guard<std::mutex> lock(state().m);
        countCall("IAudioClient::Start");
        if (!m_endpoint->present)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (!m_initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (m_started)
            return AUDCLNT_E_NOT_STOPPED;
        if (m_endpoint->fails(winsim::CaptureStep::Start))
            return m_endpoint->script.failure;
        m_started = true;
        // Moves the origin back by the packets already taken. With 5 taken and a restart at 2000
        // the origin is 1950, so packet 5 is due at 1950 + 6 * 10 = 2010, one full packet time
        // after the restart.
        m_startedAt = nowLocked() - m_packetIndex * 10; // a restart continues the stream
        winsim::CaptureStats& stats = m_endpoint->stats;
        ++stats.streamsStarted;
        stats.streaming = true;
        // The delivery counts begin again with each Start, and so does the count behind
        // failAfterPackets, while m_packetIndex and m_sourceFrame carry on through the source.
        stats.packetsDelivered = 0;
        stats.framesDelivered = 0;
        // An empty source is finished at once, since no packet will come to set the flag.
        stats.sourceFinished = m_sourceFrames == 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override
    {
        if (const HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        std::lock_guard<std::mutex> lock(state().m);
        countCall("IAudioClient::Stop");
        if (!m_initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        // S_FALSE is a success code, so stopping twice, or before the first Start, passes a FAILED
        // test.
        if (!m_started)
            return S_FALSE;
        m_started = false;
        // Freezes the time used by nextPacketFramesLocked: packets already due can still be read
        // after Stop, but no new ones fall due.
        m_stoppedAt = nowLocked();
        m_endpoint->stats.streaming = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** ppv) override;

    // The stream, for the capture client (lock held).
    HRESULT checkStreamLocked(winsim::CaptureStep step) const
    {
        // Used by GetBuffer and GetNextPacketSize. A removed endpoint wins over a scripted
        // failure.
        if (!m_endpoint->present)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        // The failure waits for the packet count. With failAfterPackets 3, GetBuffer works while
        // 0, 1 or 2 packets have been delivered and fails from the next call on; with 0 it fails
        // at once.
        if (m_endpoint->fails(step) &&
            m_endpoint->stats.packetsDelivered >= m_endpoint->script.failAfterPackets)
            return m_endpoint->script.failure;
        return S_OK;
    }
    // Frames of the next packet: 0 while it is not due or the source is used up.
    UINT32 nextPacketFramesLocked()
    {
        // While a packet is held, its own size is reported, not that of the one after it.
        if (m_pending)
            return m_pendingFrames;
        if (!m_initialized || m_rate == 0)
            return 0;
        const std::uint64_t clock = m_started ? nowLocked() : m_stoppedAt;
        // A packet is due once its whole 10 units have passed: after a Start at 1000 the first is
        // ready at 1010. A client that was initialized but never started has m_stoppedAt 0 and
        // gets nothing.
        if (m_startedAt + (m_packetIndex + 1) * 10 > clock || (!m_started && m_stoppedAt == 0))
            return 0;
        if (m_sourceFrame >= m_sourceFrames) {
            // Needed besides the update in takePacketLocked: a restart at the end of the source
            // clears the flag, and it is set again here once the next due time passes.
            m_endpoint->stats.sourceFinished = true;
            return 0;
        }
        // Rounds the running total, not each packet, so no frames are lost over time. At 11025 Hz
        // the totals are 110, 220, 330 and 441, giving packets of 110, 110, 110 and 111 frames; at
        // 48000 Hz each packet has 480.
        const std::uint64_t packet =
            (m_packetIndex + 1) * m_rate / 100 - m_packetIndex * m_rate / 100;
        // The last packet is shorter when the source runs out: with 100 frames left, a packet of
        // 480 becomes 100.
        return static_cast<UINT32>(std::min<std::uint64_t>(packet, m_sourceFrames - m_sourceFrame));
    }
    HRESULT takePacketLocked(BYTE** data, UINT32* frames, DWORD* flags, UINT64* position)
    {
        // One packet can be out at a time. A second take before the release is refused and leaves
        // the held packet as it is.
        if (m_pending)
            return AUDCLNT_E_OUT_OF_ORDER;
        const UINT32 count = nextPacketFramesLocked();
        if (count == 0) {
            *frames = 0;
            *flags = 0;
            *data = nullptr;
            return AUDCLNT_S_BUFFER_EMPTY;
        }
        const auto& script = m_endpoint->script;
        // The packet's first frame decides for the whole packet, and each range excludes its end.
        // With 480-frame packets, the range 480 to 960 silences just the second packet, while 500
        // to 960 silences none.
        const bool silent =
            std::any_of(script.silentFrames.begin(), script.silentFrames.end(), [&](const auto& r) {
                return m_sourceFrame >= r.first && m_sourceFrame < r.second;
            });
        const std::size_t offset = m_sourceFrame * m_blockAlign;
        const std::size_t bytes = std::size_t{count} * m_blockAlign;
        // A silent packet is filled with 0x55 instead of zeros or source bytes, so a reader that
        // ignores the SILENT flag gets nonzero samples.
        if (silent)
            m_packet.assign(bytes, 0x55);
        else
            m_packet.assign(script.source.begin() + static_cast<std::ptrdiff_t>(offset),
                            script.source.begin() + static_cast<std::ptrdiff_t>(offset + bytes));
        // Counted in frames from the start of the source, so it runs on across Stop and Start.
        if (position)
            *position = m_sourceFrame;
        *data = m_packet.data();
        *frames = count;
        *flags = silent ? AUDCLNT_BUFFERFLAGS_SILENT : 0;
        // The caller now holds a pointer into m_packet. Only the next take rewrites that buffer,
        // and it is refused until the release, so the bytes stay put while the packet is pending.
        m_pending = true;
        m_pendingFrames = count;
        // The stream moves on when the packet is taken, not when it is released;
        // releasePacketLocked steps back if nothing was read.
        m_sourceFrame += count;
        ++m_packetIndex;
        ++m_endpoint->stats.packetsDelivered;
        m_endpoint->stats.framesDelivered += count;
        m_endpoint->stats.sourceFinished = m_sourceFrame >= m_sourceFrames;
        return S_OK;
    }
    HRESULT releasePacketLocked(UINT32 frames)
    {
        if (!m_pending)
            return AUDCLNT_E_OUT_OF_ORDER;
        // A packet is released whole or not at all. With 480 frames pending, 480 and 0 are
        // accepted, while 200 is refused and the packet stays pending.
        if (frames != 0 && frames != m_pendingFrames)
            return AUDCLNT_E_INVALID_SIZE;
        if (frames == 0) { // nothing read: the same packet comes again
            // Position and packet number go back together, so the packet is still due and
            // GetBuffer can hand it out again without waiting.
            m_sourceFrame -= m_pendingFrames;
            --m_packetIndex;
            --m_endpoint->stats.packetsDelivered;
            m_endpoint->stats.framesDelivered -= m_pendingFrames;
        }
        m_pending = false;
        m_pendingFrames = 0;
        return S_OK;
    }

private:
    std::shared_ptr<Endpoint> m_endpoint;
    bool m_initialized = false;
    bool m_started = false;
    // Clock time where packet 0 begins on the current schedule; after a restart this lies before
    // the actual Start.
    std::uint64_t m_startedAt = 0;
    std::uint64_t m_stoppedAt = 0;
    // Packets taken since the client was made, kept across restarts. It sets both the due time and
    // the size of the next packet.
    std::uint64_t m_packetIndex = 0;
    std::size_t m_blockAlign = 0;
    std::uint64_t m_rate = 0;
    std::size_t m_sourceFrames = 0;
    // Next source frame to deliver; it does not pass m_sourceFrames because the packet size is
    // capped by what is left.
    std::size_t m_sourceFrame = 0;
    bool m_pending = false;
    UINT32 m_pendingFrames = 0;
    std::vector<BYTE> m_packet;
};

// A thin front for an AudioClient: it checks arguments and caller, takes the lock and passes the
// call on. It keeps no stream state of its own.
class CaptureClient final : public IAudioCaptureClient, public ComObject
{
public:
    CaptureClient(DWORD apartment, AudioClient* client) : ComObject(apartment), m_client(client)
    {
        // Keeps the stream alive even if the caller releases its IAudioClient first; the
        // destructor gives the reference back.
        m_client->AddRef();
    }
    // This may be the client's last reference, and ~AudioClient locks state().m, so a
    // CaptureClient must not be destroyed with that lock held.
    ~CaptureClient() override { m_client->Release(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return queryOne(this, riid, IID_IAudioCaptureClient, ppv);
    }
    WINSIM_COM_REFCOUNT
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** ppData, UINT32* pNumFramesToRead, DWORD* pdwFlags,
                                        UINT64* pu64DevicePosition,
                                        UINT64* pu64QPCPosition) override
    {
        if (!ppData || !pNumFramesToRead || !pdwFlags)
            return E_POINTER;
        if (const HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        std::lock_guard<std::mutex> lock(state().m);
        countCall("IAudioCaptureClient::GetBuffer");
        if (const HRESULT hr = m_client->checkStreamLocked(winsim::CaptureStep::GetBuffer);
            FAILED(hr))
            return hr;
        // The clock value is scaled by 10000, so 1500 becomes 15000000. It is the time of this
        // call, not of the packet, and is written even if the result is an empty buffer.
        if (pu64QPCPosition)
            *pu64QPCPosition = nowLocked() * 10000;
        return m_client->takePacketLocked(ppData, pNumFramesToRead, pdwFlags, pu64DevicePosition);
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 NumFramesRead) override
    {
        if (const HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        std::lock_guard<std::mutex> lock(state().m);
        countCall("IAudioCaptureClient::ReleaseBuffer");
        // Skips checkStreamLocked, so a packet taken earlier can still be returned after the
        // endpoint was removed or a scripted failure began.
        return m_client->releasePacketLocked(NumFramesRead);
    }
    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* pNumFramesInNextPacket) override
    {
        if (!pNumFramesInNextPacket)
            return E_POINTER;
        if (const HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        std::lock_guard<std::mutex> lock(state().m);
        countCall("IAudioCaptureClient::GetNextPacketSize");
        if (const HRESULT hr = m_client->checkStreamLocked(winsim::CaptureStep::GetNextPacketSize);
            FAILED(hr))
            return hr;
        *pNumFramesInNextPacket = m_client->nextPacketFramesLocked();
        return S_OK;
    }

private:
    AudioClient* m_client;
};

// Defined after CaptureClient because it creates one. Each successful call makes a new object on
// the same stream: a packet taken through one is gone for the others, and a pending packet blocks
// them too.
HRESULT STDMETHODCALLTYPE AudioClient::GetService(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (const HRESULT hr = checkCaller(); FAILED(hr))
        return hr;
    {
        // The lock covers the checks on shared state and is dropped before the capture client is
        // created.
        std::lock_guard<std::mutex> lock(state().m);
        countCall("IAudioClient::GetService");
        if (!m_endpoint->present)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (!m_initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (m_endpoint->fails(winsim::CaptureStep::GetService))
            return m_endpoint->script.failure;
    }
    if (!(riid == IID_IAudioCaptureClient))
        return E_NOINTERFACE;
    *ppv = static_cast<IAudioCaptureClient*>(new CaptureClient(apartment(), this));
    return S_OK;
}

// A handle to one endpoint. It outlives the endpoint's removal: Activate then fails, while the id,
// name and state can still be asked for.
class Device final : public IMMDevice, public ComObject
{
public:
    Device(DWORD apartment, std::shared_ptr<Endpoint> endpoint)
        : ComObject(apartment), m_endpoint(std::move(endpoint))
    {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return queryOne(this, riid, IID_IMMDevice, ppv);
    }
    WINSIM_COM_REFCOUNT
    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD dwClsCtx, PROPVARIANT*,
                                       void** ppInterface) override
    {
        if (!ppInterface)
            return E_POINTER;
        *ppInterface = nullptr;
        if (const HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        // Held until the return because the AudioClient constructor changes stats.openClients
        // without locking.
        std::lock_guard<std::mutex> lock(state().m);
        countCall("IMMDevice::Activate");
        if (!m_endpoint->present)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (m_endpoint->fails(winsim::CaptureStep::Activate))
            return m_endpoint->script.failure;
        if (!(iid == IID_IAudioClient))
            return E_NOINTERFACE;
        // Other context bits may be set as well; only the lack of the in-process one is refused.
        if (!(dwClsCtx & CLSCTX_INPROC_SERVER))
            return REGDB_E_CLASSNOTREG;
        *ppInterface = static_cast<IAudioClient*>(new AudioClient(apartment(), m_endpoint));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** ppProperties) override
    {
        if (!ppProperties)
            return E_POINTER;
        *ppProperties = nullptr;
        if (const HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        std::u16string name;
        {
            std::lock_guard<std::mutex> lock(state().m);
            countCall("IMMDevice::OpenPropertyStore");
            if (m_endpoint->fails(winsim::CaptureStep::OpenPropertyStore))
                return m_endpoint->script.failure;
            // Copied under the lock so that the property store can be built and used without it.
            name = m_endpoint->script.name;
        }
        *ppProperties = new PropertyStore(apartment(), std::move(name));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* ppstrId) override
    {
        if (!ppstrId)
            return E_POINTER;
        if (const HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        std::lock_guard<std::mutex> lock(state().m);
        *ppstrId = taskString(m_endpoint->script.id);
        // The id is the caller's to free with CoTaskMemFree.
        return *ppstrId ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD* pdwState) override
    {
        if (!pdwState)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(state().m);
        *pdwState = m_endpoint->present ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT;
        return S_OK;
    }

private:
    std::shared_ptr<Endpoint> m_endpoint;
};

// A snapshot from the time of enumeration: endpoints added later do not appear, and removed ones
// keep their index and give devices in the not-present state. The list does not change after
// construction, so reading it needs no lock.
class DeviceCollection final : public IMMDeviceCollection, public ComObject
{
public:
    DeviceCollection(DWORD apartment, std::vector<std::shared_ptr<Endpoint>> items)
        : ComObject(apartment), m_items(std::move(items))
    {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return queryOne(this, riid, IID_IMMDeviceCollection, ppv);
    }
    WINSIM_COM_REFCOUNT
    HRESULT STDMETHODCALLTYPE GetCount(UINT* pcDevices) override
    {
        if (!pcDevices)
            return E_POINTER;
        if (const HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        *pcDevices = static_cast<UINT>(m_items.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Item(UINT nDevice, IMMDevice** ppDevice) override
    {
        if (!ppDevice)
            return E_POINTER;
        *ppDevice = nullptr;
        if (const HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        if (nDevice >= m_items.size())
            return E_INVALIDARG;
        *ppDevice = new Device(apartment(), m_items[nDevice]);
        return S_OK;
    }

private:
    std::vector<std::shared_ptr<Endpoint>> m_items;
};

class DeviceEnumerator final : public IMMDeviceEnumerator, public ComObject
{
public:
    explicit DeviceEnumerator(DWORD apartment) : ComObject(apartment) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return queryOne(this, riid, IID_IMMDeviceEnumerator, ppv);
    }
    WINSIM_COM_REFCOUNT
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask,
                                                 IMMDeviceCollection** ppDevices) override
    {
        if (!ppDevices)
            return E_POINTER;
        *ppDevices = nullptr;
        if (const HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        // Relies on eAll being the highest data flow with a meaning, and refuses masks with bits
        // outside the known states.
        if (dataFlow > eAll || (dwStateMask & ~DEVICE_STATEMASK_ALL) != 0)
            return E_INVALIDARG;
        std::vector<std::shared_ptr<Endpoint>> items;
        {
            std::lock_guard<std::mutex> lock(state().m);
            countCall("IMMDeviceEnumerator::EnumAudioEndpoints");
            // A request for render devices only, or a mask without the active state, still
            // succeeds and gives an empty collection.
            if (dataFlow != eRender && (dwStateMask & DEVICE_STATE_ACTIVE) != 0)
                items = endpoints(); // every endpoint in the list is an active microphone
        }
        *ppDevices = new DeviceCollection(apartment(), std::move(items));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role,
                                                      IMMDevice** ppEndpoint) override
    {
        if (!ppEndpoint)
            return E_POINTER;
        *ppEndpoint = nullptr;
        if (const HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        // A default belongs to one direction, so eAll is refused here although EnumAudioEndpoints
        // accepts it.
        if (dataFlow > eAll || dataFlow == eAll || role > eCommunications)
            return E_INVALIDARG;
        std::shared_ptr<Endpoint> chosen;
        {
            std::lock_guard<std::mutex> lock(state().m);
            countCall("IMMDeviceEnumerator::GetDefaultAudioEndpoint");
            if (dataFlow == eCapture && !endpoints().empty()) {
                // The first endpoint added is the fallback, and the first one marked
                // defaultCommunications replaces it. The role is only checked for range, so each
                // valid role gets the same answer.
                chosen = endpoints().front();
                for (const auto& e : endpoints()) {
                    if (e->script.defaultCommunications) {
                        chosen = e;
                        break;
                    }
                }
            }
        }
        // Reached for render requests and when there are no endpoints.
        if (!chosen)
            return E_NOTFOUND;
        *ppEndpoint = new Device(apartment(), std::move(chosen));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR pwstrId, IMMDevice** ppDevice) override
    {
        if (!pwstrId || !ppDevice)
            return E_POINTER;
        *ppDevice = nullptr;
        if (const HRESULT hr = checkCaller(); FAILED(hr))
            return hr;
        std::shared_ptr<Endpoint> found;
        {
            std::lock_guard<std::mutex> lock(state().m);
            countCall("IMMDeviceEnumerator::GetDevice");
            found = findLocked(fromWideZ(pwstrId));
        }
        if (!found)
            return E_NOTFOUND;
        *ppDevice = new Device(apartment(), std::move(found));
        return S_OK;
    }
};

} // namespace

IUnknown* newDeviceEnumerator(DWORD apartment)
{
    return static_cast<IMMDeviceEnumerator*>(new DeviceEnumerator(apartment));
}

// The caller holds state().m. Endpoints still used by open objects live on but can no longer be
// found by id, so their statistics are out of reach too.
void resetCaptureLocked()
{
    for (const auto& e : endpoints())
        e->present = false; // clients still open fail from now on
    endpoints().clear();
}

} // namespace winsim::detail

using namespace winsim::detail;

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb)
{
    // A request for 0 bytes still allocates one, so a null result means only that memory ran out.
    void* block = std::malloc(cb == 0 ? 1 : cb);
    if (block)
        ++g_liveTaskMem;
    return block;
}

void WINAPI CoTaskMemFree(LPVOID pv)
{
    // Null must leave the count alone, since no block was counted for it.
    if (!pv)
        return;
    --g_liveTaskMem;
    std::free(pv);
}

// Frees what the value owns according to vt, so vt and the pointer have to match. Types outside
// the three cases are only reset.
HRESULT WINAPI PropVariantClear(PROPVARIANT* pvar)
{
    if (!pvar)
        return E_INVALIDARG;
    switch (pvar->vt) {
    case VT_LPWSTR: CoTaskMemFree(pvar->pwszVal); break;
    case VT_BSTR: SysFreeString(pvar->bstrVal); break;
    case VT_UNKNOWN:
        if (pvar->punkVal)
            pvar->punkVal->Release();
        break;
    default: break;
    }
    // Leaves the value empty, so clearing it again frees nothing.
    PropVariantInit(pvar);
    return S_OK;
}

HANDLE WINAPI AvSetMmThreadCharacteristicsW(LPCWSTR TaskName, LPDWORD TaskIndex)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("AvSetMmThreadCharacteristicsW");
    if (!TaskName || !TaskIndex || failing("AvSetMmThreadCharacteristicsW")) {
        setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    *TaskIndex = 1;
    // The same nonnull token for each caller; AvRevertMmThreadCharacteristics only tests it for
    // null.
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0xA0D10));
}

BOOL WINAPI AvRevertMmThreadCharacteristics(HANDLE AvrtHandle)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("AvRevertMmThreadCharacteristics");
    return AvrtHandle ? TRUE : FALSE;
}

namespace winsim {

// Builds the raw bytes for CaptureEndpoint::mixFormat: 40 for an extensible tag, 18 for others.
// validBits and floatSubFormat have an effect only in the extensible case.
std::vector<std::uint8_t> captureFormat(WORD tag, WORD channels, DWORD rate, WORD containerBits,
                                        WORD validBits, bool floatSubFormat)
{
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = tag;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = containerBits;
    // Bytes per frame over all channels: 2 channels of 16 bits give 4, and at 48000 Hz that makes
    // 192000 bytes per second.
    f.Format.nBlockAlign = static_cast<WORD>(channels * containerBits / 8);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    std::size_t size = sizeof(WAVEFORMATEX);
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        f.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        f.Samples.wValidBitsPerSample = validBits;
        // Speaker positions: front centre for mono, front left and right for stereo, and 0,
        // meaning unassigned, for other channel counts.
        f.dwChannelMask = channels == 1 ? 0x4 : (channels == 2 ? 0x3 : 0);
        const GUID sub = floatSubFormat ? kSubtypeFloat : kSubtypePcm;
        std::memcpy(reinterpret_cast<BYTE*>(&f) + offsetof(WAVEFORMATEXTENSIBLE, SubFormat), &sub,
                    sizeof sub);
        size = sizeof(WAVEFORMATEXTENSIBLE);
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&f);
    return {bytes, bytes + size};
}

// Walks the RIFF chunks, taking the format from "fmt " and the samples from "data" and passing
// over others. The result is empty if the header is wrong, either chunk is lacking or the format
// has a zero where a divisor or rate is needed.
std::optional<CaptureEndpoint> captureEndpointFromWav(std::u16string id, std::u16string name,
                                                      const std::vector<std::uint8_t>& wav)
{
    // WAV numbers are little-endian: the bytes 0x44 0xAC give 0xAC44, which is 44100.
    auto read16 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(wav[at] | (wav[at + 1] << 8));
    };
    auto read32 = [&](std::size_t at) { return read16(at) | (read16(at + 2) << 16); };
    if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 ||
        std::memcmp(wav.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    CaptureEndpoint endpoint;
    endpoint.id = std::move(id);
    endpoint.name = std::move(name);
    bool haveData = false;
    std::size_t offset = 12;
    while (wav.size() - offset >= 8) {
        const std::size_t size = read32(offset + 4);
        // A chunk claiming more bytes than remain ends the walk and is not used in part, so a
        // cut-off data chunk does not count as data.
        if (size > wav.size() - offset - 8)
            break;
        const std::size_t body = offset + 8;
        if (std::memcmp(wav.data() + offset, "fmt ", 4) == 0 && size >= 16) {
            const WORD tag = static_cast<WORD>(read16(body));
            // A classic PCM chunk has only 16 bytes; it becomes an 18-byte header with the rest
            // zero. An extensible one must bring all 40.
            const std::size_t formatSize =
                tag == WAVE_FORMAT_EXTENSIBLE ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
            if (size < formatSize && tag == WAVE_FORMAT_EXTENSIBLE)
                return std::nullopt;
            endpoint.mixFormat.assign(formatSize, 0);
            std::memcpy(endpoint.mixFormat.data(), wav.data() + body, std::min(size, formatSize));
            // Extra bytes after the plain header were dropped, so cbSize must say 0. Otherwise
            // Initialize would add it to 18, miss the stored size and refuse the endpoint's own
            // mix format.
            if (tag != WAVE_FORMAT_EXTENSIBLE) {
                const WORD noExtra = 0;
                std::memcpy(endpoint.mixFormat.data() + offsetof(WAVEFORMATEX, cbSize), &noExtra,
                            2);
            }
        } else if (std::memcmp(wav.data() + offset, "data", 4) == 0) {
            endpoint.source.assign(wav.begin() + static_cast<std::ptrdiff_t>(body),
                                   wav.begin() + static_cast<std::ptrdiff_t>(body + size));
            // Set even for a chunk of length 0, which gives an endpoint whose source is finished
            // as soon as it starts.
            haveData = true;
        }
        offset = body + size + (size & 1);
    }
    if (endpoint.mixFormat.empty() || !haveData)
        return std::nullopt;
    WAVEFORMATEX f{};
    std::memcpy(&f, endpoint.mixFormat.data(), sizeof f);
    // Initialize divides by the block size, and with a rate of 0 no packet would ever come.
    if (f.nChannels == 0 || f.nSamplesPerSec == 0 || f.nBlockAlign == 0)
        return std::nullopt;
    return endpoint;
}

// Order matters: the first endpoint is the default unless another is marked, and an id already in
// use is accepted and hidden behind the earlier one.
void addCaptureEndpoint(CaptureEndpoint endpoint)
{
    auto e = std::make_shared<Endpoint>();
    e->script = std::move(endpoint);
    std::lock_guard<std::mutex> lock(state().m);
    endpoints().push_back(std::move(e));
}

// Removes only the first match, so a later duplicate then becomes visible; an unknown id changes
// nothing. Streams still open on the endpoint report AUDCLNT_E_DEVICE_INVALIDATED from then on.
void removeCaptureEndpoint(std::u16string_view id)
{
    std::lock_guard<std::mutex> lock(state().m);
    auto& list = endpoints();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it)->script.id == id) {
            (*it)->present = false;
            list.erase(it);
            return;
        }
    }
}

// Returns a copy taken under the lock. After removal the id gives zeroed statistics, just like an
// id that was never added, so read them before removing the endpoint.
CaptureStats captureStats(std::u16string_view id)
{
    std::lock_guard<std::mutex> lock(state().m);
    const auto e = findLocked(id);
    return e ? e->stats : CaptureStats{};
}

// Not cleared by resetCaptureLocked, so a leak check should compare the count before and after
// instead of expecting 0.
std::size_t liveTaskMemBlocks()
{
    return g_liveTaskMem.load();
}

} // namespace winsim
