#pragma once

#include <string>

namespace tolvin::speech {

// Result of one post-processing stage: the rewritten text and whether the stage changed
// anything. When `changed` is false the caller keeps its own text and `text` is not used.
struct StageResult
{
    std::string text;
    bool changed = false;
};

} // namespace tolvin::speech
