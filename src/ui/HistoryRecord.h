#pragma once

#include "speech/SpeechHistoryItem.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

namespace tolvin::ui {

// One dictation of the speech history: the speech history store's own entry.
using HistoryRecord = speech::SpeechHistoryItem;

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

// Playing and re-recognising stored recordings, as the history panel asks for them (the speech
// coordinator's side).
class IHistoryAudio
{
public:
    virtual ~IHistoryAudio() = default;
    // Starts playing the record's recording; its length in milliseconds, nothing when it
    // cannot be played (no file, no sound backend).
    virtual std::optional<int> play(const HistoryRecord& record) = 0;
    virtual void stop() = 0;
    // Recognises the record's recording again; the result arrives as a new record.
    virtual void reprocess(const HistoryRecord& record) = 0;
};

} // namespace tolvin::ui
