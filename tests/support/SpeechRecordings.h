#pragma once

// Dictations made of real speech (espeak-ng) for the recognition tests and benchmarks.

#include "support/AudioSamples.h"

#include <vector>

namespace tolvin::test {

// Ten seconds of Russian speech by espeak-ng (about 9.7 s of it spoken, then silence), 48 kHz
// stereo interleaved; rendered once per process, empty when espeak-ng is missing.
inline const std::vector<float>& tenSecondsOfSpeechAt48kHzStereo()
{
    static const std::vector<float> interleaved = [] {
        const auto speech = renderRussian(
            "Сегодня утром мы обсудили планы на следующую неделю, а вечером долго гуляли по "
            "парку и говорили о погоде. Завтра обещают тёплый день, поэтому мы поедем за город "
            "к друзьям.");
        if (!speech)
            return std::vector<float>{};
        std::vector<float> mono = speech->samples;
        mono.resize(static_cast<std::size_t>(speech->rate) * 10, 0.0F);
        return spread(mono, speech->rate, 48000, 2);
    }();
    return interleaved;
}

// `rounds` times the ten seconds, each followed by two seconds of silence: 48 kHz stereo
// interleaved, more speech than one recognition chunk holds from three rounds on.
inline std::vector<float> roundsOfSpeechAt48kHzStereo(int rounds)
{
    const std::vector<float>& tenSeconds = tenSecondsOfSpeechAt48kHzStereo();
    std::vector<float> interleaved;
    if (tenSeconds.empty())
        return interleaved;
    const std::vector<float> pause(48000 * 2 * 2, 0.0F);
    for (int i = 0; i < rounds; ++i) {
        interleaved.insert(interleaved.end(), tenSeconds.begin(), tenSeconds.end());
        interleaved.insert(interleaved.end(), pause.begin(), pause.end());
    }
    return interleaved;
}

} // namespace tolvin::test
