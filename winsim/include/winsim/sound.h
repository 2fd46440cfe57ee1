#pragma once
// winsim control surface for sound output: how the simulated output device behaves and what
// it played. resetDesktop() brings it back to a device that plays, with no playbacks recorded.
#include <windows.h>

#include <mmsystem.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace winsim {

enum class WaveOutDevice {
    Plays,          // a written buffer is done after its playing time on the clock
    NeverCompletes, // written buffers never report done (only waveOutReset ends them)
    FailsToOpen     // waveOutOpen fails with MMSYSERR_NODRIVER
};
void setWaveOutDevice(WaveOutDevice device);

// While held, waveOutOpen waits (on the calling thread) until the hold is released.
void holdWaveOutOpen(bool hold);
// Calls of waveOutOpen waiting for the hold right now.
std::size_t waveOutOpensWaiting();

// One buffer written with waveOutWrite.
struct WaveOutPlayback
{
    enum class End { Playing, Completed, Reset };
    WAVEFORMATEX format{};          // the format its device was opened with
    std::vector<std::uint8_t> data; // the bytes written
    std::uint64_t device = 0;       // which opening of the device (1, 2, ... since start)
    std::uint64_t startedAt = 0;    // clock time of the write
    std::uint64_t endedAt = 0;      // clock time it completed or was reset
    End end = End::Playing;
};
std::vector<WaveOutPlayback> waveOutPlaybacks();
// Device handles open right now.
std::size_t openWaveOutDevices();

} // namespace winsim
