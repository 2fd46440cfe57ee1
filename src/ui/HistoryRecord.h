#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

namespace tolvin::ui {

// One dictation of the speech history, as the history list shows it. Texts are UTF-8.
struct HistoryRecord
{
    std::string id;
    std::chrono::system_clock::time_point timestamp;
    std::string rawText;
    std::string processedText;
    std::string error; // "No speech recognized" for a recording without speech
    std::optional<std::string> originalText;
    std::optional<std::string> aiProcessedText;
    std::optional<std::string> originalAudioFilename;
    std::optional<double> originalAudioDuration; // seconds
};

// The speech history file, as far as the history panel uses it.
class IHistoryStore
{
public:
    virtual ~IHistoryStore() = default;
    // Newest first; empty when the history cannot be read.
    virtual std::vector<HistoryRecord> load() const = 0;
    virtual bool removeItem(const std::string& id) = 0;
    virtual bool clearAll() = 0;
};

} // namespace tolvin::ui
