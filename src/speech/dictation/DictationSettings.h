#pragma once

#include "speech/SpeechRecords.h"
#include "speech/text/VoiceCommands.h"

#include <QString>

#include <cstddef>
#include <string>
#include <vector>

class QSettings;

namespace tolvin::speech {

// The post-processing switches a dictation start reads from the settings store.
struct DictationTextOptions
{
    bool voiceCommands = true;
    bool convertNumbers = true;
    bool transliteration = true;
    bool spellCheck = true;
    bool whitespaceCleanup = true;
    bool trimFinalPunctuation = true;
    int thousandsGrouping = 1;
    std::string groupSeparator = " ";
    std::string decimalSeparator = ",";
    std::string dictionaryPath;
    std::string userDictionaryPath;
    std::size_t spellCacheLimit = 4096;
    std::size_t minLen = 5;
    std::size_t maxDist = 2;
    bool skipCapitals = true;
};

// Everything a dictation start takes from the settings store.
struct DictationSettings
{
    bool autoInsertText = true;
    ProcessingConfig processing;
    DictationTextOptions text;
    std::vector<VoiceCommand> commands; // built-in commands first, then the user's
};

// Reads the dictation settings afresh from `settings`.
DictationSettings readDictationSettings(QSettings& settings);

// "Точка | знак точка" → {"Точка", "знак точка"}: trimmed, empty pieces dropped.
std::vector<std::string> splitTriggerList(const QString& list);

// The built-in spoken punctuation commands with their default triggers and texts.
std::vector<VoiceCommand> builtinDictationCommands();

} // namespace tolvin::speech
