#pragma once

#include "speech/engine/SpeechRecords.h"
#include "speech/post/TextPostProcessor.h"
#include "speech/text/VoiceCommands.h"

#include <QString>

#include <cstddef>
#include <string>
#include <vector>

class QSettings;

namespace tolvin::speech {

// Everything a dictation start takes from the settings store.
struct DictationSettings
{
    bool autoInsertText = true;
    ProcessingConfig processing;
    TextPostProcessorOptions text;
    std::vector<VoiceCommand> commands; // built-in commands first, then the user's
};

// Reads the dictation settings afresh from `settings`.
DictationSettings readDictationSettings(QSettings& settings);

// "Точка | знак точка" → {"Точка", "знак точка"}: trimmed, empty pieces dropped.
std::vector<std::string> splitTriggerList(const QString& list);

// The built-in spoken punctuation commands with their default triggers and texts.
std::vector<VoiceCommand> builtinDictationCommands();

} // namespace tolvin::speech
