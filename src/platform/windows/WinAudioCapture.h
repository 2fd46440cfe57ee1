#pragma once

#include "platform/IAudioCapture.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tolvin {

// Records the microphone through WASAPI in shared mode. Each recording runs on a thread of its
// own (registered with the multimedia class scheduler as "Audio"), which polls the endpoint every
// 10 ms, appends the packets as delivered, reports a peak level per packet and at the end leaves
// the recording, in the endpoint's mix format, for stop().
class WinAudioCapture final : public IAudioCapture
{
public:
    // The longest recording kept, in seconds of frames at the endpoint's rate; later packets
    // still report their level but are not stored.
    static constexpr std::uint32_t kMaxRecordingSeconds = 660;

    WinAudioCapture();
    // Stops a running recording and joins its thread; a recording not taken is dropped.
    ~WinAudioCapture() override;
    WinAudioCapture(const WinAudioCapture&) = delete;
    WinAudioCapture& operator=(const WinAudioCapture&) = delete;

    bool initialize() override;
    // Throws std::system_error when the capture thread cannot be started.
    bool start() override;
    // A recording that ended by itself after the endpoint failed mid-way is still handed over
    // (its failure went to the error callback); a stop that finds another stop under way waits
    // for it and returns nothing.
    std::optional<speech::RawAudioRecording> stop() override;
    void shutdown() override;
    std::vector<AudioDeviceInfo> enumerateDevices() override;
    std::optional<AudioDeviceInfo> selectedDevice() override;
    bool selectDevice(const std::string& id) override;
    bool isCapturing() const override;
    void setRecordingCallback(RecordingCallback callback) override;
    void setLevelCallback(LevelCallback callback) override;
    void setErrorCallback(ErrorCallback callback) override;
    void setAuxCallback(AuxCallback callback) override;

private:
    struct Session;
    void runCapture(std::string deviceId);
    void record(Session& session);
    void reportError(std::int32_t code, std::string message);
    // Joins the capture thread unless another stop, shutdown or destructor is doing it (then it
    // waits for that one and returns false).
    bool joinCaptureThread();
    std::optional<speech::RawAudioRecording> takeResult();

    std::mutex m_callbackLock;
    RecordingCallback m_recordingCallback;
    LevelCallback m_levelCallback;
    ErrorCallback m_errorCallback;
    AuxCallback m_auxCallback;
    std::string m_selectedDevice;
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_capturing{false};
    std::atomic<bool> m_stopRequested{false};
    std::thread m_captureThread;
    std::mutex m_resultLock;
    std::optional<speech::RawAudioRecording> m_result;
    // Serialises joining the capture thread between stop, shutdown and the destructor.
    std::mutex m_joinLock;
    std::condition_variable m_joinDone;
    bool m_joining = false;
};

} // namespace tolvin
