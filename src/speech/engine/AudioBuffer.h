#pragma once

#include <cstdint>
#include <vector>

namespace tolvin::speech {

// Mono floating-point audio, nominally -1..1: a normalised recording or one chunk of it. Without
// samples it carries the rate 16000.
struct AudioBuffer
{
    std::vector<float> samples;
    std::uint32_t sampleRate = 16000;

    bool operator==(const AudioBuffer&) const = default;
};

} // namespace tolvin::speech
