#pragma once

// A scripted winsim microphone ("mic", the default communications endpoint) that plays 48 kHz
// stereo samples as 16-bit PCM.

#include "support/AudioSamples.h"

#include <winsim/audio.h>

#include <vector>

namespace tolvin::test {

inline void addStereoMicrophone(const std::vector<float>& interleaved48kHz)
{
    winsim::CaptureEndpoint mic;
    mic.id = u"mic";
    mic.name = u"Microphone";
    mic.defaultCommunications = true;
    mic.mixFormat = winsim::captureFormat(WAVE_FORMAT_PCM, 2, 48000, 16);
    mic.source = encodeSamples(interleaved48kHz, speech::AudioSampleFormat::Int16);
    winsim::addCaptureEndpoint(std::move(mic));
}

} // namespace tolvin::test
