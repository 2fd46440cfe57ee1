#pragma once

#include "platform/RawAudioRecording.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvin {

// A capture failure handed to the error callback: code 1 to 6 and its English text.
//   1 a set-up step failed ("<step> failed, HRESULT=0x<hex>")
//   2 "Selected microphone is unavailable"
//   3 "Microphone uses an unsupported compressed or non-PCM format"
//   4 "Audio capture is already running"
//   5 "Audio capture is not running"
//   6 the stream failed ("<step> failed, HRESULT=0x<hex>"), or "Cannot change microphone while
//     capture is active"
struct AudioCaptureError
{
    std::int32_t code = 0;
    std::string message;

    bool operator==(const AudioCaptureError&) const = default;
};

// One capture endpoint.
struct AudioDeviceInfo
{
    std::string id;         // the system's endpoint identifier, UTF-8
    std::string name;       // its friendly name; the identifier when the name cannot be read
    bool isDefault = false; // the default capture endpoint of the communications role

    bool operator==(const AudioDeviceInfo&) const = default;
};

// Records the microphone for one dictation at a time, in the endpoint's own format. Each
// recording runs on a thread of its own; stop() hands over the whole recording.
class IAudioCapture
{
public:
    using RecordingCallback = std::function<void(const speech::RawAudioRecording&)>;
    using LevelCallback = std::function<void(float)>;
    using ErrorCallback = std::function<void(const AudioCaptureError&)>;
    using AuxCallback = std::function<void()>;

    virtual ~IAudioCapture() = default;
    virtual bool initialize() = 0;
    // Starts a recording with the selected microphone; false (error 4) while one runs.
    virtual bool start() = 0;
    // Ends the recording and returns it; nothing (error 5) when none runs.
    virtual std::optional<speech::RawAudioRecording> stop() = 0;
    virtual void shutdown() = 0;
    virtual std::vector<AudioDeviceInfo> enumerateDevices() = 0;
    // The microphone the next recording will use.
    virtual std::optional<AudioDeviceInfo> selectedDevice() = 0;
    // Chooses the microphone for later recordings; the empty identifier is the system default.
    virtual bool selectDevice(const std::string& id) = 0;
    virtual bool isCapturing() const = 0;
    // Called by stop() with the finished recording.
    virtual void setRecordingCallback(RecordingCallback callback) = 0;
    // Called on the capture thread with the peak level (0..1) of every packet.
    virtual void setLevelCallback(LevelCallback callback) = 0;
    // Called on every failure: on the capture thread for failures of the recording, on the
    // caller's thread for refused calls.
    virtual void setErrorCallback(ErrorCallback callback) = 0;
    // Kept for implementations that report more; this system never calls it.
    virtual void setAuxCallback(AuxCallback callback) = 0;
};

} // namespace tolvin
