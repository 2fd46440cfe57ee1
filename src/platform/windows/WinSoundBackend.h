#pragma once

#include "platform/ISoundBackend.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tolvin {

// Plays WAV sounds through waveOut on one worker thread of its own. Callers only parse, copy and
// queue: the queue holds the newest request alone, and a new request cuts off the sound that is
// playing. The output device stays open between sounds of the same format.
class WinSoundBackend final : public ISoundBackend
{
public:
    // Starts the worker thread; throws std::system_error when it cannot be started.
    WinSoundBackend();
    // Stops the worker (cutting off what plays), closes the device and joins the thread.
    ~WinSoundBackend() override;
    WinSoundBackend(const WinSoundBackend&) = delete;
    WinSoundBackend& operator=(const WinSoundBackend&) = delete;

    bool playFromMemory(const void* data, std::size_t size, float volume) override;
    bool playFromFile(const std::string& path, float volume) override;
    void stop() override;

    // How long the worker waits for a sound written to the device before it gives it up: its
    // playing time plus 2000 ms, at least 5000 ms (5000 ms when the rate is unknown).
    static std::uint64_t waitLimitMs(std::size_t dataBytes, std::uint32_t averageBytesPerSecond);

private:
    struct Worker;
    bool queueImage(const std::uint8_t* image, std::size_t size);

    std::unique_ptr<Worker> m_worker;
};

} // namespace tolvin
