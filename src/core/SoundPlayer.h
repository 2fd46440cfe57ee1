#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class QSettings;

namespace tolvin {

class ISoundBackend;

// The sound switch: "SoundEnabled" when it is stored, else the older "soundEnabled", else on.
// Shared by the sound player, the tray menu and the general settings page.
bool readSoundEnabled(QSettings& settings);

// The ten short sound cues, played by number through the sound backend. Each cue file is read
// from the "Sounds" folder beside the program and attenuated once, when it is preloaded; the
// same cue is not started again within 100 ms. Thread-safe: cues are played from the GUI
// thread, the input thread and worker threads.
class SoundPlayer
{
public:
    // The cue numbers; call sites pass them as plain integers.
    enum SoundId : int {
        Swap = 0,         // "swap.wav"
        WordChanged = 1,  // "word_changed.wav"
        Send = 2,         // "send.wav"
        Error = 3,        // "error.wav"
        Saved = 4,        // "saved.wav"
        Edited = 5,       // "edited.wav"
        Revert = 6,       // "revert.wav"
        SpeechCancel = 7, // "speech-cancel.wav"
        SpeechPaste = 8,  // "speech-paste.wav"
        Processing = 9,   // "processing.wav"
    };

    // Steady-clock time in nanoseconds.
    using Clock = std::function<std::int64_t()>;

    // The "Sounds" folder beside the program, the steady clock, sounds on, no backend.
    SoundPlayer();
    // Another sounds folder (a separator is added when it has none at its end) and clock.
    SoundPlayer(const std::wstring& soundsFolder, Clock clock);

    // Set once, before any cue plays; null means no sound at all. Not owned.
    void setBackend(ISoundBackend* backend);
    // "SoundEnabled", else the older "soundEnabled", else on.
    void loadEnabledSetting();
    void setEnabled(bool enabled);
    // Reads and attenuates the ten cue files; a file that cannot be read is skipped.
    void preloadAll();
    // Starts a cue without waiting for it; a repeat of the same cue within 100 ms is dropped.
    void play(int id);

    std::wstring soundFilePath(int id) const;
    static float volumeFor(int id);
    // The backend's attenuation of 8- and 16-bit PCM images (see platform/WavImage.h).
    static void scaleWavVolume(std::vector<std::uint8_t>& bytes, float factor);

private:
    using Image = std::shared_ptr<const std::vector<std::uint8_t>>;
    // The file's bytes attenuated for its cue; empty when it cannot be read.
    std::vector<std::uint8_t> readCue(int id) const;

    std::atomic<ISoundBackend*> m_backend{nullptr};
    std::atomic<bool> m_enabled{true};
    std::mutex m_mutex;
    std::unordered_map<int, std::int64_t> m_lastPlayed;
    std::unordered_map<int, Image> m_cache;
    std::wstring m_soundsFolder;
    Clock m_clock;
};

} // namespace tolvin
