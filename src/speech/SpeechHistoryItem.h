#pragma once

#include "platform/RawAudioRecording.h"

#include <QMetaType>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tolvin::speech {

// One dictation of the speech history, successful or not, as "speech_history.json" keeps it.
// Texts are UTF-8; audio file names are bare names inside the history's "audio" folder.
struct SpeechHistoryItem
{
    std::string id; // UUID text without braces
    std::chrono::system_clock::time_point timestamp = std::chrono::system_clock::now();
    std::string rawText;
    std::string processedText;
    std::string error; // empty for a success
    std::int32_t durationMs = 0;
    std::string modelId;
    bool success = false;
    bool inserted = false;
    bool autoInsertEnabled = true;
    std::optional<std::string> originalText; // raw text, when it differs from the processed one
    std::optional<std::string> aiProcessedText;
    std::optional<std::string> promptId;
    std::optional<std::string> originalAudioFilename;
    std::optional<std::string> vadAudioFilename;
    std::optional<double> originalAudioDuration; // seconds
    std::optional<double> vadAudioDuration;      // seconds
    std::optional<std::int32_t> audioSampleRate;
    std::optional<std::uint16_t> audioChannels;
    std::optional<AudioSampleFormat> audioFormat;
};

} // namespace tolvin::speech

Q_DECLARE_METATYPE(tolvin::speech::SpeechHistoryItem)
