/*
 * Parses a WAV image on the caller's thread, copies its samples into a request and leaves the
 * device to one worker. The mutex covers the queue and the two flags; the device fields belong to
 * the worker thread, so the waveOut calls are made without the lock. A new request, stop and the
 * destructor work alike: they change the shared state under the lock and then notify, and a
 * playing sound notices at its next poll. A true result means that the sound was queued, not that
 * it was heard.
 */
#include "platform/windows/WinSoundBackend.h"

#include "platform/WavImage.h"

#include <windows.h>

#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

namespace tolvin {

namespace {

// Volumes from here up count as full, so a value just short of 1 through rounding skips the
// scaling.
constexpr float fullVolume = 0.999999f;
constexpr DWORD pollIntervalMs = 5;

// One queued sound: the device format from its format chunk and a copy of its samples.
struct PlaybackRequest
{
    WAVEFORMATEX format{};
    std::vector<std::uint8_t> samples;
};

bool sameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b)
{
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels &&
           a.nSamplesPerSec == b.nSamplesPerSec && a.nAvgBytesPerSec == b.nAvgBytesPerSec &&
           a.nBlockAlign == b.nBlockAlign && a.wBitsPerSample == b.wBitsPerSample &&
           a.cbSize == b.cbSize;
}

// The driver sets WHDR_DONE from its own thread while the worker polls.
bool headerDone(WAVEHDR& header)
{
    return (std::atomic_ref<DWORD>(header.dwFlags).load() & WHDR_DONE) != 0;
}

} // namespace

struct WinSoundBackend::Worker
{
    std::mutex lock;
    std::condition_variable wakeUp;
    std::deque<PlaybackRequest> queue;
    bool stopFlag = false;
    bool interruptFlag = false;
    HWAVEOUT device = nullptr;
    WAVEFORMATEX deviceFormat{};
    bool deviceFormatValid = false;
    std::thread thread;

    void run()
    {
        for (;;) {
            std::unique_lock<std::mutex> guard(lock);
            // The predicate catches a request queued before the wait began and ignores spurious
            // wake-ups.
            wakeUp.wait(guard, [this] { return stopFlag || !queue.empty(); });
            if (stopFlag) {
                guard.unlock();
                closeDevice();
                return;
            }
            PlaybackRequest request = std::move(queue.back());
            queue.clear();
            // Cleared under the same lock that took the request: until here the flag was meant for
            // the sound before, and from here on it cuts off this one.
            interruptFlag = false;
            // play calls shouldLeaveWait, which locks the same non-recursive mutex, and callers
            // must be able to queue meanwhile.
            guard.unlock();
            play(request);
        }
    }

    void closeDevice()
    {
        if (device) {
            // waveOutClose fails while a buffer is still queued, so the reset returns it first.
            waveOutReset(device);
            waveOutClose(device);
        }
        device = nullptr;
        deviceFormatValid = false;
    }

    bool shouldLeaveWait()
    {
        std::lock_guard<std::mutex> guard(lock);
        return stopFlag || interruptFlag || !queue.empty();
    }

    void play(PlaybackRequest& request)
    {
        if (!device || !deviceFormatValid || !sameFormat(deviceFormat, request.format)) {
            closeDevice();
            HWAVEOUT opened = nullptr;
            if (waveOutOpen(&opened, WAVE_MAPPER, &request.format, 0, 0, CALLBACK_NULL) !=
                MMSYSERR_NOERROR)
                return; // no device: this sound is dropped
            device = opened;
            deviceFormat = request.format;
            deviceFormatValid = true;
        }

        // The driver uses the header and the samples until the buffer is returned. Both live only
        // as long as this call and its request, so after waveOutWrite has succeeded no path may
        // return before the header is unprepared.
        WAVEHDR header{};
        header.lpData = reinterpret_cast<LPSTR>(request.samples.data());
        header.dwBufferLength = static_cast<DWORD>(request.samples.size());
        if (waveOutPrepareHeader(device, &header, sizeof(header)) != MMSYSERR_NOERROR) {
            closeDevice(); // reopened for the next sound
            return;
        }
        if (waveOutWrite(device, &header, sizeof(header)) != MMSYSERR_NOERROR) {
            waveOutUnprepareHeader(device, &header, sizeof(header));
            closeDevice();
            return;
        }
        const ULONGLONG started = GetTickCount64();
        const std::uint64_t limit =
            waitLimitMs(request.samples.size(), request.format.nAvgBytesPerSec);
        while (!headerDone(header)) {
            if (shouldLeaveWait())
                break;
            if (GetTickCount64() - started >= limit)
                break; // the device never reported the end
            Sleep(pollIntervalMs);
        }
        // The sound may have ended since the loop was left, hence the second look. The reset marks
        // the buffer done; without it unpreparing would fail with WAVERR_STILLPLAYING and the
        // driver would go on using memory about to be freed.
        if (!headerDone(header))
            waveOutReset(device); // cut off at once
        waveOutUnprepareHeader(device, &header, sizeof(header));
    }
};

WinSoundBackend::WinSoundBackend() : m_worker(std::make_unique<Worker>())
{
    // The thread works on the Worker, not on this object; the Worker is freed only after the
    // destructor has joined the thread.
    Worker* worker = m_worker.get();
    worker->thread = std::thread([worker] { worker->run(); });
}

WinSoundBackend::~WinSoundBackend()
{
    {
        std::lock_guard<std::mutex> guard(m_worker->lock);
        if (!m_worker->stopFlag) {
            // Set under the lock, so that the worker cannot test its predicate, miss the change
            // and then sleep through the notification.
            m_worker->stopFlag = true;
            m_worker->queue.clear();
            m_worker->interruptFlag = true;
        }
    }
    m_worker->wakeUp.notify_all();
    if (m_worker->thread.joinable())
        m_worker->thread.join();
}

std::uint64_t WinSoundBackend::waitLimitMs(std::size_t dataBytes,
                                           std::uint32_t averageBytesPerSecond)
{
    constexpr std::uint64_t minimum = 5000;
    if (averageBytesPerSecond == 0)
        return minimum;
    // Multiplied in 64 bits before the division. At 176400 bytes a second, 1764000 bytes play for
    // 10000 ms and get 12000; 176400 bytes play for 1000 ms, and their 3000 is raised to 5000.
    const std::uint64_t playing = std::uint64_t{dataBytes} * 1000 / averageBytesPerSecond;
    return std::max(playing + 2000, minimum);
}

bool WinSoundBackend::queueImage(const std::uint8_t* image, std::size_t size)
{
    const std::optional<WavImage> parsed = parseWav(image, size);
    // The device takes the length as a DWORD, so a larger block of samples is refused.
    if (!parsed || parsed->dataSize > ULONG_MAX)
        return false;
    PlaybackRequest request;
    request.format.wFormatTag = parsed->format.formatTag;
    request.format.nChannels = parsed->format.channels;
    request.format.nSamplesPerSec = parsed->format.samplesPerSecond;
    request.format.nAvgBytesPerSec = parsed->format.averageBytesPerSecond;
    request.format.nBlockAlign = parsed->format.blockAlign;
    request.format.wBitsPerSample = parsed->format.bitsPerSample;
    request.format.cbSize = 0;
    const std::uint8_t* samples = image + parsed->dataOffset;
    request.samples.assign(samples, samples + parsed->dataSize);
    {
        std::lock_guard<std::mutex> guard(m_worker->lock);
        m_worker->queue.clear();
        m_worker->queue.push_back(std::move(request));
        m_worker->interruptFlag = true;
    }
    m_worker->wakeUp.notify_all();
    return true;
}

bool WinSoundBackend::playFromMemory(const void* data, std::size_t size, float volume)
{
    if (!data || size == 0)
        return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (volume >= fullVolume)
        return queueImage(bytes, size); // only the samples are copied
    // Scaling changes the samples in place and the caller's data is const, so it works on a copy.
    std::vector<std::uint8_t> image(bytes, bytes + size);
    scaleWavVolume(image, volume);
    return queueImage(image.data(), image.size());
}

bool WinSoundBackend::playFromFile(const std::string& path, float volume)
{
    if (path.empty() || path.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    // Without an output buffer the call only counts, which tests the path: MB_ERR_INVALID_CHARS
    // makes it return 0 for malformed UTF-8. It takes the length as an int, hence the INT_MAX test
    // above.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                            static_cast<int>(path.size()), nullptr, 0) <= 0)
        return false;
    const std::filesystem::path file(std::u8string(path.begin(), path.end()));
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return false; // missing, or a folder (which some systems let one open)
    std::vector<std::uint8_t> image;
    try {
        // Opened at the end, so that tellg gives the size; -1 (failure) and 0 (an empty file) are
        // both refused below.
        std::ifstream in(file, std::ios::binary | std::ios::ate);
        if (!in)
            return false;
        const std::streamoff length = in.tellg();
        if (length <= 0)
            return false;
        image.resize(static_cast<std::size_t>(length));
        in.seekg(0);
        if (!in.read(reinterpret_cast<char*>(image.data()), length))
            return false;
    } catch (const std::exception&) {
        return false; // too large to hold
    }
    if (volume < fullVolume)
        scaleWavVolume(image, volume);
    return queueImage(image.data(), image.size());
}

void WinSoundBackend::stop()
{
    {
        std::lock_guard<std::mutex> guard(m_worker->lock);
        m_worker->queue.clear();
        // With nothing playing, the flag merely stays set until the worker takes the next request
        // and clears it.
        m_worker->interruptFlag = true;
    }
    m_worker->wakeUp.notify_all();
}

} // namespace tolvin
