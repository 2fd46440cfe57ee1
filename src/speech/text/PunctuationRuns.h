#pragma once

#include "speech/text/StageResult.h"

#include <string_view>

namespace tolvin::speech {

// Writes each run of the marks ! , . : ; ? as its last mark, closes with a full stop every line
// that ends before a line break, and capitalises the first letter after a line break and after
// a collapsed run that ends a sentence.
StageResult collapsePunctuationRuns(std::string_view text);

} // namespace tolvin::speech
