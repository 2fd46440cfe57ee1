#pragma once

#include "speech/SpeechHistoryItem.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvin::speech {

// The speech history file ("speech_history.json", newest entry first) and the recordings in the
// "audio" folder beside it. A value that holds only the file's path: every operation reads or
// rewrites the whole file, on the caller's thread. Modifying operations on one file are
// serialised by a lock per path that all store values share. The file is written through a
// save-file commit; a file that exists but cannot be parsed is moved aside as a ".corrupt" copy
// before anything is written over it.
class SpeechHistoryStore
{
public:
    explicit SpeechHistoryStore(std::filesystem::path path = defaultPath());

    // "Tolvin/speech_history.json" in the application data folder.
    static std::filesystem::path defaultPath();

    const std::filesystem::path& path() const { return m_path; }

    // Empty when the file does not exist, cannot be read or cannot be parsed.
    std::vector<SpeechHistoryItem> load() const;
    // The modifying operations refuse (false) a file that exists but cannot be read, so that
    // a passing sharing violation never costs the history.
    bool save(const std::vector<SpeechHistoryItem>& items) const;
    // Stores `item` first (giving it an id when it has none) with its audio, keeps at most
    // `maxItems` entries and audio files for the ten newest entries that have audio.
    bool addItem(SpeechHistoryItem& item, const std::vector<std::uint8_t>& audio,
                 std::size_t maxItems) const;
    bool removeItem(const std::string& id) const;
    // Changes the entry `id` by `change` and saves, in one step under the file's lock; false
    // when there is no such entry or the file cannot be read or written.
    bool updateItem(const std::string& id,
                    const std::function<void(SpeechHistoryItem&)>& change) const;
    bool clearAll() const;
    std::vector<SpeechHistoryItem> loadLatest(std::size_t limit) const;
    // Only the first `limit` entries' audio is kept for so many entries with audio.
    static constexpr int kAudioRetention = 10;

    std::filesystem::path audioDirectory() const;
    // Empty for a name that is not a bare file name.
    std::filesystem::path audioFilePath(const std::string& fileName) const;
    std::vector<std::uint8_t> readAudioFile(const std::string& fileName) const;
    void removeAudioFile(const std::string& fileName) const;

private:
    // Nothing when the file exists but cannot be read.
    std::optional<std::vector<SpeechHistoryItem>> loadUnlocked() const;
    bool saveUnlocked(const std::vector<SpeechHistoryItem>& items) const;

    std::filesystem::path m_path;
};

// A plain file name: not empty, no folder part, not "." or "..".
bool isBareFileName(const std::string& name);

// Parses the history file's text; empty for text that is not a JSON array. `valid`, when given,
// tells whether the text was a JSON array.
std::vector<SpeechHistoryItem> parseHistoryJson(const QByteArray& text, bool* valid = nullptr);
QByteArray serializeHistoryJson(const std::vector<SpeechHistoryItem>& items);
bool parseAudioFormatName(const QString& name, AudioSampleFormat& format);
AudioSampleFormat detectHistoryAudioFormat(const SpeechHistoryItem& item,
                                           const std::vector<std::uint8_t>& audio);
bool looksLikeInt32Samples(const std::vector<std::uint8_t>& audio);
// A 16-bit PCM WAV image of the stored samples; empty when they cannot be converted.
std::vector<std::uint8_t> makePlaybackWav(const std::vector<std::uint8_t>& audio,
                                          AudioSampleFormat format, std::uint32_t sampleRate,
                                          std::uint16_t channels);

} // namespace tolvin::speech
