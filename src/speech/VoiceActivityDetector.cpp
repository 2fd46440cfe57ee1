/*
 * Cuts a recording into chunks of speech by the loudness of short frames. detect measures the RMS
 * level of each frame, derives thresholds from the recording itself, selects speech frames, pads
 * and merges the spans, and splits what is kept into chunks of limited length. The helpers in
 * `vad` work on frame indices and half-open ranges; detect turns these back into samples and
 * records where each piece came from. The threshold is the one setting that can change between
 * calls.
 */
#include "speech/VoiceActivityDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tolvin::speech {
namespace vad {

namespace {

// Rounds up, so a duration is covered in full: 100 ms in 30 ms frames gives 129 / 30 = 4 frames.
// `frameMs` must not be 0.
std::uint32_t ceilFrames(std::uint32_t ms, std::uint32_t frameMs)
{
    return (frameMs + ms - 1) / frameMs;
}

} // namespace

FrameCounts frameCounts(std::uint32_t frameMs)
{
    FrameCounts c;
    c.confirmedSilence = ceilFrames(180, frameMs);
    c.uncertainSpeech = ceilFrames(90, frameMs);
    c.padBefore = ceilFrames(100, frameMs);
    c.padAfter = ceilFrames(200, frameMs);
    // Rounded down, unlike the counts above, so a chunk does not exceed 25 s: 833 frames of 30 ms.
    c.maxChunk = 25000 / frameMs;
    // The minimum is capped by the maximum, which splitIntoChunks relies on when it shares out
    // frames.
    c.minChunk = std::min(ceilFrames(3000, frameMs), c.maxChunk);
    c.cutWindow = 5000 / frameMs;
    return c;
}

// Maps the 0 to 1 setting onto an RMS level from 0.001 to 0.051; 0.5 gives 0.026. The offset keeps
// the level above zero at the lowest setting.
float configuredRmsThreshold(float threshold)
{
    return threshold * 0.05F + 0.001F;
}

VadThresholds estimateThresholds(const std::vector<float>& frameRms, float configuredRms)
{
    VadThresholds t;
    if (!frameRms.empty()) {
        std::vector<float> sorted = frameRms;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        // The 20th and 90th percentiles stand for background and speech, so a few extreme frames
        // do not decide them. With 11 frames these are sorted entries 2 and 9.
        t.noiseFloor = sorted[(n - 1) / 5];
        t.highEnergy = sorted[9 * (n - 1) / 10];
    }
    // The recording's own levels are used when they are far enough apart, both in absolute terms
    // and as a ratio; otherwise the configured level decides alone.
    t.adaptive = t.highEnergy >= t.noiseFloor + 0.003F &&
                 (t.noiseFloor <= 0.0F || t.highEnergy >= t.noiseFloor * 1.8F);
    float silenceLevel = 0.0F;
    if (t.adaptive) {
        // With noise 0.01, high energy 0.11 and 0.026 configured, speech starts above 0.045 and
        // silence lies at or below 0.0225.
        t.rmsThreshold =
            std::max(configuredRms, t.noiseFloor + 0.35F * (t.highEnergy - t.noiseFloor));
        silenceLevel = std::max(t.rmsThreshold * 0.5F, t.noiseFloor * 1.25F);
    } else {
        t.rmsThreshold = configuredRms;
        silenceLevel = t.rmsThreshold * 0.5F;
    }
    // Keeps a band between the two thresholds even in loud noise. Noise 0.1 and high energy 0.2
    // give 0.135 for speech; the silence level of 0.125 is cut to 0.108.
    t.silenceThreshold = std::min(t.rmsThreshold * 0.8F, silenceLevel);
    return t;
}

// Works as a state machine with two thresholds. A frame above the upper one opens speech at once,
// while frames between the two must form an unbroken run of `uncertainSpeech`. Speech closes after
// `confirmedSilence` quiet frames in a row, so short pauses stay inside a span.
std::vector<FrameSpan> selectSpeechFrames(const std::vector<float>& frameRms,
                                          const VadThresholds& thresholds,
                                          const FrameCounts& counts)
{
    std::vector<FrameSpan> spans;
    bool inSpeech = false;
    bool candidateOpen = false;
    std::size_t candidateStart = 0;
    std::size_t candidateLength = 0;
    std::size_t spanStart = 0;
    std::size_t quietLength = 0;
    std::size_t quietStart = 0;
    for (std::size_t i = 0; i < frameRms.size(); ++i) {
        const float x = frameRms[i];
        if (inSpeech) {
            if (x <= thresholds.silenceThreshold) {
                if (quietLength == 0)
                    quietStart = i;
                if (++quietLength == counts.confirmedSilence) {
                    // The span ends where the quiet run began, not where it was confirmed: with a
                    // count of 6, quiet frames 10 to 15 close it at 10.
                    spans.push_back({spanStart, quietStart});
                    inSpeech = false;
                    candidateOpen = false;
                    candidateLength = 0;
                    quietLength = 0;
                }
            } else {
                quietLength = 0;
            }
        } else if (x > thresholds.rmsThreshold) {
            inSpeech = true;
            // A run of uncertain frames leading straight into a loud one belongs to the speech:
            // uncertain 4 and 5 before a loud 6 start the span at 4.
            spanStart = candidateOpen ? candidateStart : i;
            candidateOpen = false;
            candidateLength = 0;
            quietLength = 0;
        } else if (x > thresholds.silenceThreshold) {
            if (!candidateOpen) {
                candidateOpen = true;
                candidateStart = i;
                candidateLength = 0;
            }
            if (++candidateLength == counts.uncertainSpeech) {
                inSpeech = true;
                spanStart = candidateStart;
                candidateOpen = false;
                candidateLength = 0;
                quietLength = 0;
            }
        } else {
            candidateOpen = false;
            candidateLength = 0;
        }
    }
    // Speech still open at the end runs to the last frame, including a quiet stretch too short to
    // be confirmed.
    if (inSpeech)
        spans.push_back({spanStart, frameRms.size()});
    return spans;
}

std::vector<FrameSpan> mergeSpans(std::vector<FrameSpan> spans)
{
    std::stable_sort(spans.begin(), spans.end(),
                     [](const FrameSpan& a, const FrameSpan& b) { return a.start < b.start; });
    std::vector<FrameSpan> merged;
    for (const FrameSpan& span : spans) {
        if (span.start >= span.end)
            continue;
        // Touching spans join too: [0,5) and [5,8) become [0,8). The maximum matters when a span
        // lies inside the previous one.
        if (!merged.empty() && span.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, span.end);
        else
            merged.push_back(span);
    }
    return merged;
}

// Returns boundaries as positions in `keptFrames`, from 0 to its size, not as frame numbers. Each
// round settles one cut, choosing a length that lets the rest fit into the fewest chunks.
std::vector<std::size_t> splitIntoChunks(const std::vector<std::size_t>& keptFrames,
                                         const std::vector<float>& frameRms,
                                         const FrameCounts& counts)
{
    const std::size_t n = keptFrames.size();
    const std::size_t maxChunk = counts.maxChunk;
    const std::size_t minChunk = counts.minChunk;
    std::vector<std::size_t> bounds{0};
    std::size_t q = 0;
    // A maximum of 0, which frames longer than 25 s produce, turns splitting off and would
    // otherwise divide by zero below.
    while (maxChunk > 0 && n - q > maxChunk) {
        const std::size_t rest = n - q;
        const std::size_t k = (rest + maxChunk - 1) / maxChunk;
        // `r` is the least this chunk must take for the other k - 1 to hold the rest; `longest`
        // leaves each of them the minimum. With 850 frames, maximum 833 and minimum 100, k is 2, r
        // is 17 and longest is 750, so at least 100 frames remain.
        const std::size_t r = rest - maxChunk * (k - 1);
        const std::size_t longest =
            std::min(maxChunk, rest > minChunk * (k - 1) ? rest - minChunk * (k - 1) : 0);
        const std::size_t shortest = std::max(minChunk, r);
        const std::size_t windowStart =
            std::max(longest > counts.cutWindow ? longest - counts.cutWindow : shortest, shortest);
        std::size_t cut = q + longest;
        if (longest == 0) {
            cut = n; // cannot happen with the frame counts above; never loop forever
        } else {
            float quietest = frameRms[keptFrames[q + longest - 1]];
            bool gapSeen = false;
            // Looks for the last place in the window where removed silence already parts the
            // frames. Without one, the cut falls after the quietest frame, the later one on a tie.
            // Starting at 1 or more keeps p - 1 within this chunk.
            for (std::size_t p = q + std::max<std::size_t>(windowStart, 1); p <= q + longest; ++p) {
                if (keptFrames[p] != keptFrames[p - 1] + 1) {
                    cut = p;
                    gapSeen = true;
                } else if (!gapSeen && frameRms[keptFrames[p - 1]] <= quietest) {
                    cut = p;
                    quietest = frameRms[keptFrames[p - 1]];
                }
            }
        }
        bounds.push_back(cut);
        q = cut;
    }
    if (bounds.back() != n)
        bounds.push_back(n);
    return bounds;
}

} // namespace vad

VoiceActivityDetector::VoiceActivityDetector(float threshold, int frameMs)
    : threshold_(threshold), frameMs_(frameMs)
{}

void VoiceActivityDetector::setThreshold(float threshold)
{
    threshold_.store(std::clamp(threshold, 0.0F, 1.0F));
}

float VoiceActivityDetector::threshold() const
{
    return threshold_.load();
}

VadResult VoiceActivityDetector::detect(const AudioBuffer& input)
{
    // Read once, so that the whole run and its log line use the same value even if setThreshold is
    // called meanwhile.
    const float threshold = threshold_.load();
    VadResult result;
    const std::size_t sampleCount = input.samples.size();
    // 16000 Hz and 30 ms give 480 samples. The product is formed in 64 bits so that it cannot
    // overflow; a frame length of zero or less gives 0 and ends the call before any division by
    // it.
    const std::uint32_t frameSamples =
        frameMs_ > 0 ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(input.sampleRate) *
                                                  static_cast<std::uint32_t>(frameMs_) / 1000)
                     : 0;
    if (sampleCount == 0 || frameSamples == 0)
        return result;
    const auto frameMs = static_cast<std::uint32_t>(frameMs_);
    const vad::FrameCounts counts = vad::frameCounts(frameMs);

    const std::size_t frameCount = sampleCount / frameSamples;
    std::vector<float> frameRms(frameCount);
    for (std::size_t f = 0; f < frameCount; ++f) {
        float sum = 0.0F;
        const float* p = input.samples.data() + f * frameSamples;
        for (std::uint32_t i = 0; i < frameSamples; ++i)
            sum += p[i] * p[i];
        frameRms[f] = std::sqrt(sum / static_cast<float>(frameSamples));
    }

    const float configuredRms = vad::configuredRmsThreshold(threshold);
    const vad::VadThresholds thresholds = vad::estimateThresholds(frameRms, configuredRms);
    const std::vector<vad::FrameSpan> detected =
        vad::selectSpeechFrames(frameRms, thresholds, counts);
    std::vector<vad::FrameSpan> padded;
    padded.reserve(detected.size());
    for (const vad::FrameSpan& span : detected) {
        // Clamped at both ends, as the unsigned subtraction would wrap near the start. With 30 ms
        // frames, [10,20) grows to [6,27).
        padded.push_back({span.start > counts.padBefore ? span.start - counts.padBefore : 0,
                          std::min<std::size_t>(span.end + counts.padAfter, frameCount)});
    }
    // Padding can make neighbours overlap, and merging prevents frames from being kept twice.
    // `padded` itself stays unmerged, since the log below pairs it with `detected` by index.
    const std::vector<vad::FrameSpan> retained = vad::mergeSpans(padded);

    const auto seconds = [frameMs](std::size_t frames) {
        return static_cast<double>(frames) * frameMs / 1000.0;
    };
    std::fprintf(
        stderr,
        "[SpeechEngine][VAD] input=%.3fs frame=%ums threshold=%.2f rmsThreshold=%.5f "
        "configuredRmsThreshold=%.5f silenceThreshold=%.5f noiseFloor=%.5f "
        "highEnergy=%.5f adaptive=%d confirmedSilence=%.3fs uncertainSpeech=%.3fs "
        "padBefore=%.3fs padAfter=%.3fs detected=%zu retained=%zu\n",
        static_cast<double>(sampleCount) / input.sampleRate, frameMs,
        static_cast<double>(threshold), static_cast<double>(thresholds.rmsThreshold),
        static_cast<double>(configuredRms), static_cast<double>(thresholds.silenceThreshold),
        static_cast<double>(thresholds.noiseFloor), static_cast<double>(thresholds.highEnergy),
        thresholds.adaptive ? 1 : 0, seconds(counts.confirmedSilence),
        seconds(counts.uncertainSpeech), seconds(counts.padBefore), seconds(counts.padAfter),
        detected.size(), retained.size());
    for (std::size_t i = 0; i < detected.size(); ++i) {
        std::fprintf(stderr,
                     "[SpeechEngine][VAD] detected %zu: speech=%.3f-%.3fs retained=%.3f-%.3fs\n", i,
                     seconds(detected[i].start), seconds(detected[i].end), seconds(padded[i].start),
                     seconds(padded[i].end));
    }
    for (std::size_t i = 0; i < retained.size(); ++i) {
        std::fprintf(stderr, "[SpeechEngine][VAD] retained %zu: source=%.3f-%.3fs duration=%.3fs\n",
                     i, seconds(retained[i].start), seconds(retained[i].end),
                     seconds(retained[i].end - retained[i].start));
    }

    std::vector<std::size_t> kept;
    for (const vad::FrameSpan& span : retained) {
        for (std::size_t f = span.start; f < span.end; ++f)
            kept.push_back(f);
    }
    if (!kept.empty()) {
        const std::vector<std::size_t> bounds = vad::splitIntoChunks(kept, frameRms, counts);
        for (std::size_t j = 0; j + 1 < bounds.size(); ++j) {
            AudioBuffer chunk;
            chunk.sampleRate = input.sampleRate;
            std::vector<SourceSpan> spans;
            std::size_t p = bounds[j];
            while (p < bounds[j + 1]) {
                // Copies each run of consecutive frames in one piece and notes its place in chunk
                // and source. Kept frames 6, 7 and 20 of 480 samples give local 0-960 from source
                // 2880-3840, then local 960-1440 from 9600-10080.
                std::size_t runEnd = p + 1;
                while (runEnd < bounds[j + 1] && kept[runEnd] == kept[runEnd - 1] + 1)
                    ++runEnd;
                const std::size_t sourceStart = kept[p] * frameSamples;
                const std::size_t sourceEnd =
                    std::min<std::size_t>((kept[runEnd - 1] + 1) * frameSamples, sampleCount);
                const std::size_t localStart = chunk.samples.size();
                chunk.samples.insert(chunk.samples.end(), input.samples.begin() + sourceStart,
                                     input.samples.begin() + sourceEnd);
                spans.push_back({localStart, chunk.samples.size(), sourceStart, sourceEnd});
                p = runEnd;
            }
            if (chunk.samples.empty())
                continue;
            // The three lists grow together, so one index describes the same chunk in each.
            result.chunks.push_back(std::move(chunk));
            result.chunkOverlapsPrevious.push_back(false);
            result.chunkSpans.push_back(std::move(spans));
        }
    }
    // With nothing kept, the whole input is passed on as one chunk, mapped onto itself.
    if (result.chunks.empty()) {
        result.chunks.push_back(input);
        result.chunkOverlapsPrevious.push_back(false);
        result.chunkSpans.push_back({{0, sampleCount, 0, sampleCount}});
    }
    // Taken from the detected spans, because the fallback above fills `chunks` even when no speech
    // was found.
    result.hasSpeech = !detected.empty();
    return result;
}

} // namespace tolvin::speech
