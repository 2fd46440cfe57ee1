// winsim waveOut: one simulated output device. A written buffer plays for its length on the
// clock (bytes x 1000 / average bytes per second) and is then marked done, unless the device is
// scripted never to complete; waveOutReset ends every queued buffer at once. Every buffer
// written is recorded for the tests with its format, bytes and how it ended.
#include "State.h"

#include <winsim/sound.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>

namespace winsim::detail {

namespace {

struct QueuedHeader
{
    // This is the caller's own header, not a copy, so it has to stay valid until its entry leaves
    // the queue.
    WAVEHDR* header = nullptr;
    std::size_t playback = 0; // index into WaveOutState::playbacks
};

struct OpenDevice
{
    WAVEFORMATEX format{};
    std::uint64_t serial = 0;
    // A value in the past means the device is idle, since waveOutWrite starts from the later of
    // this and the current time.
    std::uint64_t busyUntil = 0; // when the last queued buffer ends
    std::vector<QueuedHeader> queue;
};

struct WaveOutState
{
    WaveOutDevice behaviour = WaveOutDevice::Plays;
    bool openHeld = false;
    std::size_t opensWaiting = 0;
    std::condition_variable openCv;
    std::map<std::uintptr_t, OpenDevice> devices;
    std::uintptr_t nextHandle = 0x50010;
    std::uint64_t openings = 0;
    // Queued entries point into this list by index, so it may grow while buffers are queued but
    // must not be cleared or reordered until the queues are empty.
    std::vector<WaveOutPlayback> playbacks;
};

// Guarded by state().m.
WaveOutState& waveOut()
{
    // Allocated once and not freed, so threads still running while the process exits do not meet a
    // destroyed object.
    static WaveOutState* w = new WaveOutState;
    return *w;
}

// The program may read or change dwFlags without holding our lock, hence the atomic loop: a failed
// exchange reloads value, so bits changed meanwhile survive. A bit named in both masks ends up
// cleared.
void setFlags(WAVEHDR* header, DWORD set, DWORD clear)
{
    std::atomic_ref<DWORD> flags(header->dwFlags);
    DWORD value = flags.load();
    while (!flags.compare_exchange_weak(value, (value | set) & ~clear)) {
    }
}

DWORD flagsOf(WAVEHDR* header)
{
    return std::atomic_ref<DWORD>(header->dwFlags).load();
}

OpenDevice* deviceOf(HWAVEOUT handle)
{
    auto& devices = waveOut().devices;
    auto it = devices.find(handleValue(handle));
    return it == devices.end() ? nullptr : &it->second;
}

// Ends every queued buffer of a device (lock held).
void endQueueLocked(OpenDevice& device, WaveOutPlayback::End end)
{
    const std::uint64_t now = nowLocked();
    for (const QueuedHeader& queued : device.queue) {
        setFlags(queued.header, WHDR_DONE, WHDR_INQUEUE);
        WaveOutPlayback& playback = waveOut().playbacks[queued.playback];
        playback.end = end;
        playback.endedAt = now;
    }
    device.queue.clear();
    // The next write then starts at the current time instead of after buffers that were cut short.
    device.busyUntil = 0;
}

// Accepts a format only when its derived fields agree. For 2 channels of 16 bits at 44100 Hz the
// block must be 2 * 16 / 8 = 4 bytes and the average 44100 * 4 = 176400 bytes per second. The rate
// check also keeps the division in waveOutWrite from dividing by zero.
bool usablePcm(const WAVEFORMATEX& f)
{
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels >= 1 && f.nChannels <= 8 &&
           f.nSamplesPerSec > 0 && (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) &&
           f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 &&
           f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

} // namespace

void resetWaveOutLocked()
{
    // The queues are ended before the playbacks are cleared, because endQueueLocked writes through
    // the stored indexes.
    WaveOutState& w = waveOut();
    // Handles of real threads stay open, as windows do; what they still play ends.
    for (auto& [handle, device] : w.devices)
        endQueueLocked(device, WaveOutPlayback::End::Reset);
    w.playbacks.clear();
    w.behaviour = WaveOutDevice::Plays;
    w.openHeld = false;
    // Each held waveOutOpen lowers opensWaiting itself when it wakes, so the count is left alone
    // here.
    w.openCv.notify_all();
}

} // namespace winsim::detail

using namespace winsim::detail;

MMRESULT WINAPI waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR,
                            DWORD_PTR, DWORD fdwOpen)
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.m);
    countCall("waveOutOpen");
    WaveOutState& w = waveOut();
    if (w.openHeld) {
        ++w.opensWaiting;
        // Waiting gives up the lock, so the test can release the hold. The arguments and the
        // scripted behaviour are looked at only afterwards, so a behaviour set during the hold
        // decides this open.
        w.openCv.wait(lock, [&] { return !w.openHeld; });
        --w.opensWaiting;
    }
    if (!phwo || !pwfx)
        return MMSYSERR_INVALPARAM;
    if (uDeviceID != WAVE_MAPPER && uDeviceID != 0)
        return MMSYSERR_BADDEVICEID;
    if ((fdwOpen & CALLBACK_TYPEMASK) != CALLBACK_NULL)
        return MMSYSERR_NOTSUPPORTED; // callbacks are not simulated
    if (w.behaviour == winsim::WaveOutDevice::FailsToOpen || failing("waveOutOpen"))
        return MMSYSERR_NODRIVER;
    if (!usablePcm(*pwfx))
        return WAVERR_BADFORMAT;
    const std::uintptr_t handle = w.nextHandle;
    // Handles are not handed out twice, so a completion still scheduled for a closed device cannot
    // find a newer one.
    w.nextHandle += 4;
    OpenDevice& device = w.devices[handle];
    device.format = *pwfx;
    device.serial = ++w.openings;
    *phwo = reinterpret_cast<HWAVEOUT>(handle);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutClose(HWAVEOUT hwo)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("waveOutClose");
    OpenDevice* device = deviceOf(hwo);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    // A buffer on a device that never completes blocks closing until waveOutReset empties the
    // queue.
    if (!device->queue.empty())
        return WAVERR_STILLPLAYING;
    waveOut().devices.erase(handleValue(hwo));
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("waveOutPrepareHeader");
    if (!deviceOf(hwo))
        return MMSYSERR_INVALHANDLE;
    // A null data pointer is accepted only for a buffer of length zero.
    if (!pwh || cbwh < sizeof(WAVEHDR) || (!pwh->lpData && pwh->dwBufferLength))
        return MMSYSERR_INVALPARAM;
    if (failing("waveOutPrepareHeader"))
        return MMSYSERR_NOMEM;
    setFlags(pwh, WHDR_PREPARED, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("waveOutUnprepareHeader");
    if (!deviceOf(hwo))
        return MMSYSERR_INVALHANDLE;
    if (!pwh || cbwh < sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    // The header has to leave the queue first, by completing or by a reset, because the queue
    // still points to it.
    if (flagsOf(pwh) & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    setFlags(pwh, 0, WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    countCall("waveOutWrite");
    OpenDevice* device = deviceOf(hwo);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    if (!pwh || cbwh < sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    if (!(flagsOf(pwh) & WHDR_PREPARED))
        return WAVERR_UNPREPARED;
    if (flagsOf(pwh) & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    if (failing("waveOutWrite"))
        return MMSYSERR_ERROR;
    WaveOutState& w = waveOut();
    // A header may be written again without being prepared anew, so the done mark of its last run
    // is taken off here.
    setFlags(pwh, WHDR_INQUEUE, WHDR_DONE);

    winsim::WaveOutPlayback playback;
    playback.format = device->format;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pwh->lpData);
    // The bytes are copied now, so the record keeps what was written even if the caller refills
    // the buffer later.
    playback.data.assign(bytes, bytes + pwh->dwBufferLength);
    playback.device = device->serial;
    playback.startedAt = nowLocked();
    w.playbacks.push_back(std::move(playback));
    const std::size_t index = w.playbacks.size() - 1;
    device->queue.push_back({pwh, index});

    // The buffer stays queued with no completion scheduled; a reset is what ends it. The behaviour
    // is read at the write, so changing it later does not affect this buffer.
    if (w.behaviour == winsim::WaveOutDevice::NeverCompletes)
        return MMSYSERR_NOERROR;
    // Milliseconds, rounded up: 1000 bytes at 176400 bytes per second give (1000000 + 176399) /
    // 176400 = 6. The multiplication is done in 64 bits because 32 would overflow from about 4.3
    // million bytes.
    const std::uint64_t length =
        (std::uint64_t{pwh->dwBufferLength} * 1000 + device->format.nAvgBytesPerSec - 1) /
        device->format.nAvgBytesPerSec;
    // Buffers play one after another. If the device is busy until 500 and a 6 ms buffer is written
    // at 480, it is due at 506; written at 600, it is due at 606.
    const std::uint64_t due = std::max(device->busyUntil, nowLocked()) + length;
    device->busyUntil = due;
    const std::uintptr_t handle = handleValue(hwo);
    // The completion takes the lock itself and captures the handle rather than the device, which
    // may be closed by the time it runs.
    scheduleLocked(due, [handle, pwh, index] {
        std::lock_guard<std::mutex> inner(state().m);
        WaveOutState& ws = waveOut();
        auto it = ws.devices.find(handle);
        if (it == ws.devices.end())
            return;
        auto& queue = it->second.queue;
        // Both header and index must match. After a reset the same header can be queued again, and
        // the old completion must not end the new playback, whose index differs.
        auto queued = std::find_if(queue.begin(), queue.end(), [&](const QueuedHeader& q) {
            return q.header == pwh && q.playback == index;
        });
        if (queued == queue.end())
            return; // reset meanwhile
        setFlags(pwh, WHDR_DONE, WHDR_INQUEUE);
        ws.playbacks[index].end = winsim::WaveOutPlayback::End::Completed;
        ws.playbacks[index].endedAt = nowLocked();
        queue.erase(queued);
    });
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutReset(HWAVEOUT hwo)
{
    std::lock_guard<std::mutex> lock(state().m);
    countCall("waveOutReset");
    OpenDevice* device = deviceOf(hwo);
    if (!device)
        return MMSYSERR_INVALHANDLE;
    endQueueLocked(*device, winsim::WaveOutPlayback::End::Reset);
    return MMSYSERR_NOERROR;
}

namespace winsim {

void setWaveOutDevice(WaveOutDevice device)
{
    std::lock_guard<std::mutex> lock(state().m);
    waveOut().behaviour = device;
}

void holdWaveOutOpen(bool hold)
{
    std::lock_guard<std::mutex> lock(state().m);
    waveOut().openHeld = hold;
    if (!hold)
        waveOut().openCv.notify_all();
}

std::size_t waveOutOpensWaiting()
{
    std::lock_guard<std::mutex> lock(state().m);
    return waveOut().opensWaiting;
}

std::vector<WaveOutPlayback> waveOutPlaybacks()
{
    std::lock_guard<std::mutex> lock(state().m);
    return waveOut().playbacks;
}

std::size_t openWaveOutDevices()
{
    std::lock_guard<std::mutex> lock(state().m);
    return waveOut().devices.size();
}

} // namespace winsim
