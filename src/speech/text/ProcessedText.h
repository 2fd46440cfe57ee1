#pragma once

#include "speech/text/VoiceCommands.h"

#include <string>
#include <vector>

namespace tolvin::speech {

// The text of one dictation after post-processing, as it is handed on for insertion.
struct ProcessedText
{
    std::string text;                     // the finished text, UTF-8
    std::vector<LineBreakMarker> changes; // line breaks still to insert, by byte position
    bool modified = false;                // some post-processing stage changed the text
};

} // namespace tolvin::speech
