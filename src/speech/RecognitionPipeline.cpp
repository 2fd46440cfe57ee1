// The body of one recognition: normalisation, voice-activity detection, recognition chunk by
// chunk, merging of the chunk transcripts and post-processing, with the deliveries guarded by
// the recording's generation.

#include "speech/ChunkMerge.h"
#include "speech/SpeechRecognitionService.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <future>
#include <optional>

namespace tolvin::speech {

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since `since`, with the fraction cut off: 1,999,999 ns gives 1. The clock is
// monotonic, so a change of the system time cannot make a stage look negative.
unsigned long long elapsedMs(Clock::time_point since)
{
    return static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count() /
        1000000);
}

// Seconds of audio, taking every element of `samples` as one time step: 24000 samples at 16000 Hz
// give 1.5. A zero rate yields 0.0 instead of a division by zero.
double durationOf(const AudioBuffer& buffer)
{
    return buffer.sampleRate == 0 ? 0.0
                                  : static_cast<double>(buffer.samples.size()) /
                                        static_cast<double>(buffer.sampleRate);
}

// Rejects spans that are empty or reversed on either side; mapToSource passes over them, since
// they give no usable offset between chunk and recording.
bool validSpan(const SourceSpan& s)
{
    return s.localStart < s.localEnd && s.sourceStart < s.sourceEnd;
}

// Where sample position x of a chunk lies in the recording.
double mapToSource(double x, const std::vector<SourceSpan>& spans)
{
    // The first span holding x wins, and both of its ends count as inside. With local 0-100 at
    // source 500-600 and local 100-200 at source 900-1000, x=150 maps to 950, while the shared
    // edge x=100 maps to 600, the end of the earlier span.
    const SourceSpan* chosen = nullptr;
    for (const SourceSpan& s : spans) {
        if (validSpan(s) && double(s.localStart) <= x && x <= double(s.localEnd)) {
            chosen = &s;
            break;
        }
    }
    // Outside the valid spans, the nearest one is taken. The strict comparison keeps the earlier
    // span when two are equally far away.
    if (!chosen) {
        double nearest = 0.0;
        for (const SourceSpan& s : spans) {
            if (!validSpan(s))
                continue;
            const double distance =
                x < double(s.localStart) ? double(s.localStart) - x : x - double(s.localEnd);
            if (!chosen || distance < nearest) {
                chosen = &s;
                nearest = distance;
            }
        }
    }
    // With no valid span to go by, the chunk position itself serves as the recording position,
    // kept from going below zero.
    if (!chosen)
        return std::max(x, 0.0);
    // The clamp matters for the nearest-span case: with local 100-200 at source 900-1000, x=250 is
    // pulled back to 200 and gives 1000, so the result stays inside audio that the span covers.
    return double(chosen->sourceStart) +
           std::clamp(x, double(chosen->localStart), double(chosen->localEnd)) -
           double(chosen->localStart);
}

// Tells silence from failure. A failed result still counts as silence when it has no text and its
// error is blank or exactly "No speech recognized", so that literal must stay identical to what
// recognisers report and to the one recognizeChunks sets.
bool hasNoRecognizedText(const RecognitionResult& r)
{
    return r.text.empty() && (r.success || r.error.empty() || r.error == "No speech recognized");
}

} // namespace

// Moves word times from the chunk's timeline to the recording's: seconds become sample positions,
// mapToSource shifts them, and the same rate turns them back into seconds. The spans must
// therefore be counted in samples at `rate`. With no spans or a zero rate the words come back
// unchanged.
std::vector<WordTimestamp> mapWordsToSource(const std::vector<WordTimestamp>& words,
                                            const std::vector<SourceSpan>& spans,
                                            std::uint32_t rate)
{
    if (words.empty() || spans.empty() || rate == 0)
        return words;
    const double r = rate;
    std::vector<WordTimestamp> mapped;
    mapped.reserve(words.size());
    for (const WordTimestamp& w : words) {
        // Negative times are raised to zero and an end before its start is raised to the start, so
        // both lookups receive an ordered pair.
        const double a = std::max(double(w.start) * r, 0.0);
        const double b = std::max(double(w.end) * r, a);
        double start = mapToSource(a, spans);
        double end = mapToSource(b, spans);
        // Spans need not follow each other in recording order, so the mapped ends can come out
        // reversed even though a <= b.
        if (start > end)
            std::swap(start, end);
        // A word is given a length of at least one sample before the values are narrowed to float.
        // At 16000 Hz a word whose ends both map to 8000 becomes 0.5 to 0.5000625 s.
        mapped.push_back({w.text, static_cast<float>(start / r),
                          static_cast<float>(std::max(start + 1, end) / r)});
    }
    return mapped;
}

// Requires m_mutex to be held. The generation test keeps a superseded run from putting a newer one
// back to Idle. The state is assigned directly, without the table in transitionLocked.
void SpeechRecognitionService::finishLocked(std::uint64_t generation)
{
    if (currentLocked(generation) && m_state != State::Idle)
        m_state = State::Idle;
}

void SpeechRecognitionService::finish(std::uint64_t generation)
{
    std::lock_guard lock(m_mutex);
    finishLocked(generation);
}

// The generation test, the report and the return to Idle share one lock, so other code that takes
// m_mutex cannot slip in between them. A superseded run reports nothing.
void SpeechRecognitionService::reportFromPipeline(std::uint64_t generation, ServiceErrorCode code,
                                                  const std::string& message)
{
    std::lock_guard lock(m_mutex);
    if (!currentLocked(generation))
        return;
    reportLocked(code, message);
    finishLocked(generation);
}

// Asked between stages; false means the caller must return at once. A cancelled current run is
// also set to Idle here, while a superseded one leaves the state alone. A stage already under way
// is not interrupted by this, so cancellation takes effect at the next call.
bool SpeechRecognitionService::checkpoint(std::uint64_t generation)
{
    std::lock_guard lock(m_mutex);
    if (!currentLocked(generation))
        return false;
    if (m_cancelled) {
        finishLocked(generation);
        return false;
    }
    return true;
}

// A move outside the table is silently ignored, so callers cannot assume that the state changed:
// Idle to Processing, for instance, does nothing. Uninitialized can be entered from every state,
// Error just from Processing. The caller holds m_mutex.
void SpeechRecognitionService::transitionLocked(State to)
{
    const State from = m_state;
    const bool allowed =
        to == State::Uninitialized || (from == State::Uninitialized && to == State::Idle) ||
        (from == State::Idle && to == State::Recording) ||
        (from == State::Recording && (to == State::Idle || to == State::Processing)) ||
        (from == State::Processing && (to == State::Idle || to == State::Error)) ||
        (from == State::Error && to == State::Idle);
    if (allowed)
        m_state = to;
}

// Runs the stages in order on the calling thread. The slow work is done without m_mutex, which is
// taken briefly to check the generation and again to deliver. Each early exit must either bring a
// current run back to Idle or find that the run has been superseded; a bare return elsewhere would
// leave the service in Processing.
void SpeechRecognitionService::runPipeline(const PipelineTask& task)
{
    const std::uint64_t generation = task.generation;
    try {
        const auto pipelineStart = Clock::now();
        const RawAudioRecording& recording = task.recording;
        std::fprintf(stderr,
                     "[SpeechEngine] Pipeline started: rawBytes=%zu durationMs=%u sampleRate=%u "
                     "channels=%u\n",
                     recording.data.size(), recording.durationMs, recording.sampleRate,
                     unsigned(recording.channels));
        {
            // The inner scope releases the mutex before finish below takes it again.
            std::lock_guard lock(m_mutex);
            if (!currentLocked(generation))
                return;
        }
        if (m_cancelled) {
            finish(generation);
            return;
        }

        // Normalisation.
        if (!task.audioProcessor) {
            reportFromPipeline(generation, ServiceErrorCode::AudioProcessingFailed,
                               "No audio processor available");
            return;
        }
        auto stageStart = Clock::now();
        AudioProcessingResult processed = task.audioProcessor->process(recording);
        // Only the audio is moved out; `processed.error` is still read further down.
        AudioBuffer normalised = std::move(processed.audio);
        std::fprintf(stderr,
                     "[SpeechEngine] Stage audio_normalization: %llums samples=%zu "
                     "normalizedRate=%u normalizedDuration=%.3fs\n",
                     elapsedMs(stageStart), normalised.samples.size(), normalised.sampleRate,
                     durationOf(normalised));
        // An empty buffer is what marks failure here. The processor's own message goes to the log,
        // while the service reports a fixed text.
        if (normalised.samples.empty()) {
            if (!processed.error.empty())
                std::fprintf(stderr, "[SpeechEngine] Audio processor: %s\n",
                             processed.error.c_str());
            reportFromPipeline(generation, ServiceErrorCode::AudioProcessingFailed,
                               "Audio normalization produced empty buffer");
            return;
        }
        if (!checkpoint(generation))
            return;

        // Voice-activity detection.
        std::vector<AudioBuffer> chunks;
        // These lists run parallel to `chunks`: index j describes the same chunk in each of them,
        // and recognizeChunks relies on equal lengths.
        std::vector<bool> overlaps;
        std::vector<std::vector<SourceSpan>> spans;
        std::vector<double> sourceStarts;
        std::vector<double> sourceEnds;
        const bool useVad = task.voiceActivityDetector && task.config.enableVAD;
        if (useVad) {
            stageStart = Clock::now();
            VadResult vad = task.voiceActivityDetector->detect(normalised);
            std::fprintf(stderr, "[SpeechEngine] Stage vad: %llums hasSpeech=%d chunks=%zu\n",
                         elapsedMs(stageStart), vad.hasSpeech ? 1 : 0, vad.chunks.size());
            for (std::size_t i = 0; i < vad.chunks.size(); ++i)
                std::fprintf(stderr,
                             "[SpeechEngine] VAD chunk %zu: samples=%zu rate=%u duration=%.3fs\n",
                             i, vad.chunks[i].samples.size(), vad.chunks[i].sampleRate,
                             durationOf(vad.chunks[i]));
            // Silence is delivered as a success with empty text, not as an error. The callback
            // runs with m_mutex held and before the state changes to Idle.
            if (!vad.hasSpeech || vad.chunks.empty()) {
                std::lock_guard lock(m_mutex);
                if (currentLocked(generation)) {
                    RecognitionResult none;
                    none.success = true;
                    none.vadApplied = true;
                    if (m_resultCallback)
                        m_resultCallback(none, ProcessedText{});
                    transitionLocked(State::Idle);
                }
                return;
            }
            chunks = std::move(vad.chunks);
            overlaps = std::move(vad.chunkOverlapsPrevious);
            spans = std::move(vad.chunkSpans);
            // The detector may return fewer flags or span lists than chunks. Padding with false
            // and with empty lists keeps the indexing by j below in range.
            overlaps.resize(chunks.size(), false);
            spans.resize(chunks.size());
            for (std::size_t j = 0; j < chunks.size(); ++j) {
                const std::uint32_t r =
                    chunks[j].sampleRate != 0 ? chunks[j].sampleRate : normalised.sampleRate;
                double start = 0.0;
                double end = 0.0;
                if (!spans[j].empty() && r != 0) {
                    // The extent is the smallest start and the largest end, so span order does not
                    // matter. Source spans 16000-32000 and 48000-64000 at 16000 Hz give 1.0 to 4.0
                    // s, including the second that was cut out between them.
                    std::size_t lo = spans[j].front().sourceStart;
                    std::size_t hi = spans[j].front().sourceEnd;
                    for (const SourceSpan& s : spans[j]) {
                        lo = std::min(lo, s.sourceStart);
                        hi = std::max(hi, s.sourceEnd);
                    }
                    start = double(lo) / r;
                    end = double(hi) / r;
                }
                // Covers chunks without usable spans: the end is then derived from the chunk's own
                // length, counted from `start`, which is 0 when there are no spans.
                if (end <= start)
                    end = start + durationOf(chunks[j]);
                sourceStarts.push_back(start);
                sourceEnds.push_back(end);
            }
            for (std::size_t j = 0; j < chunks.size(); ++j) {
                const std::uint32_t r =
                    chunks[j].sampleRate != 0 ? chunks[j].sampleRate : normalised.sampleRate;
                const double duration = durationOf(chunks[j]);
                // From here the loop only logs. A chunk holding 2 s of audio taken from a 3 s
                // stretch shows removedWithin=1.000.
                const double extent = std::max(sourceEnds[j] - sourceStarts[j], 0.0);
                std::fprintf(stderr,
                             "[SpeechEngine] VAD chunk %zu source=%.3f-%.3fs duration=%.3fs "
                             "sourceExtent=%.3fs removedWithin=%.3fs spans=%zu overlapPrev=%d\n",
                             j, sourceStarts[j], sourceEnds[j], duration, extent,
                             std::max(extent - duration, 0.0), spans[j].size(),
                             overlaps[j] ? 1 : 0);
                if (r == 0)
                    continue;
                for (std::size_t k = 0; k < spans[j].size(); ++k) {
                    const SourceSpan& s = spans[j][k];
                    // The gap since the previous span of the same chunk, in seconds: source 48000
                    // after an end of 32000 at 16000 Hz is 1.0. Overlapping or unordered spans
                    // would give a negative gap and are shown as 0.
                    const double removedBefore =
                        k == 0 ? 0.0
                               : std::max(double(s.sourceStart) - double(spans[j][k - 1].sourceEnd),
                                          0.0) /
                                     r;
                    std::fprintf(stderr,
                                 "[SpeechEngine] VAD chunk %zu span %zu: local=%.3f-%.3fs "
                                 "source=%.3f-%.3fs kept=%.3fs removedBefore=%.3fs\n",
                                 j, k, double(s.localStart) / r, double(s.localEnd) / r,
                                 double(s.sourceStart) / r, double(s.sourceEnd) / r,
                                 std::max(double(s.localEnd) - double(s.localStart), 0.0) / r,
                                 removedBefore);
                }
            }
        } else {
            // Without detection the whole recording becomes one chunk with an identity span, so
            // the later stages see the same shape of data in both cases.
            const std::size_t n = normalised.samples.size();
            const double duration = durationOf(normalised);
            chunks.push_back(normalised);
            overlaps.push_back(false);
            spans.push_back({SourceSpan{0, n, 0, n}});
            sourceStarts.push_back(0.0);
            sourceEnds.push_back(duration);
            std::fprintf(stderr, "[SpeechEngine] Stage vad: skipped chunks=1 duration=%.3fs\n",
                         duration);
        }
        if (!checkpoint(generation))
            return;

        // Recognition.
        if (!task.recognizer->isReady()) {
            reportFromPipeline(generation, ServiceErrorCode::RecognizerUnavailable,
                               "Recognizer not ready at recognition time");
            return;
        }
        std::fprintf(stderr, "[SpeechEngine] Stage recognition: starting chunks=%zu\n",
                     chunks.size());
        stageStart = Clock::now();
        // A single chunk needs no joining, so its result is taken as the recogniser gave it, even
        // without word timestamps. Several chunks do need them, because the seams are matched by
        // time.
        RecognitionResult result =
            chunks.size() == 1
                ? task.recognizer->recognize(chunks.front())
                : recognizeChunks(task, chunks, overlaps, spans, sourceStarts, sourceEnds);
        if (chunks.size() > 1)
            result.vadApplied = useVad;
        std::fprintf(stderr,
                     "[SpeechEngine] Stage recognition: %llums success=%d textBytes=%zu "
                     "engineMs=%u\n",
                     elapsedMs(stageStart), result.success ? 1 : 0, result.text.size(),
                     result.engineMs);
        if (!checkpoint(generation))
            return;

        // Post-processing.
        stageStart = Clock::now();
        ProcessedText text;
        // Only successful, non-empty text is post-processed. Otherwise the raw text is passed on,
        // so the callback still gets a ProcessedText beside a failed result.
        if (task.textProcessor && result.success && !result.text.empty())
            text = task.textProcessor->process(result.text);
        else
            text = ProcessedText{result.text, {}, false};
        std::fprintf(stderr,
                     "[SpeechEngine] Stage text_postprocess: %llums modified=%d textBytes=%zu\n",
                     elapsedMs(stageStart), text.modified ? 1 : 0, text.text.size());
        std::fprintf(stderr, "[SpeechEngine] Pipeline finished: %llums\n",
                     elapsedMs(pipelineStart));

        std::lock_guard lock(m_mutex);
        // The run may have been superseded or cancelled since the last checkpoint, so both are
        // tested again under the lock that covers delivery. Cancelling suppresses the callback but
        // still leads to Idle. A failed recognition also arrives through the result callback, with
        // `success` false.
        if (!currentLocked(generation))
            return;
        if (!m_cancelled && m_resultCallback)
            m_resultCallback(result, text);
        finishLocked(generation);
    } catch (const std::exception& e) {
        // Nothing else reports a run that broke off; it must not leave the service Processing.
        std::fprintf(stderr, "[SpeechEngine] Pipeline failed: %s\n", e.what());
        // If the exception came from the callback, unwinding has already released the lock taken
        // in the try block, so finish can take it here.
        finish(generation);
    } catch (...) {
        std::fprintf(stderr, "[SpeechEngine] Pipeline failed: unknown exception\n");
        finish(generation);
    }
}

// Recognises the chunks in parallel and folds their results in chunk order into one text. A failed
// chunk does not stop the loop: the others are still merged, and the combined result carries
// partial text with `success` false.
RecognitionResult SpeechRecognitionService::recognizeChunks(
    const PipelineTask& task, const std::vector<AudioBuffer>& chunks,
    const std::vector<bool>& overlaps, const std::vector<std::vector<SourceSpan>>& spans,
    const std::vector<double>& sourceStarts, const std::vector<double>& sourceEnds)
{
    // Every chunk starts at once; the results are taken in chunk order.
    std::vector<std::future<RecognitionResult>> pending;
    pending.reserve(chunks.size());
    // The tasks refer to the chunks but hold their own copy of the recogniser handle, and
    // recognize may run on several threads at once. Futures from std::async wait in their
    // destructor, so even when get() throws below, no task outlives `chunks`.
    for (const AudioBuffer& chunk : chunks)
        pending.push_back(std::async(std::launch::async, [recognizer = task.recognizer, &chunk] {
            return recognizer->recognize(chunk);
        }));

    std::string merged;
    std::optional<RecognitionResult> previous;
    double previousStart = 0.0;
    double previousEnd = 0.0;
    std::string firstFailure;
    bool allSucceeded = true;
    bool anyText = false;
    RecognitionResult assembled;
    for (std::size_t t = 0; t < pending.size(); ++t) {
        RecognitionResult r = pending[t].get();
        if (r.success)
            r.words = mapWordsToSource(r.words, spans[t], chunks[t].sampleRate);
        // Tested first, so a silent chunk counts neither as failure nor as text. It leaves
        // `previous` alone, and the next spoken chunk is merged against the last one that had
        // text.
        if (hasNoRecognizedText(r)) {
            std::fprintf(stderr, "[SpeechEngine] Chunk %zu: no recognized text\n", t);
        } else if (r.success && (!r.hasWordTimestamps || r.words.empty())) {
            allSucceeded = false;
            if (firstFailure.empty())
                firstFailure = "GigaAM word timestamps are required for VAD chunk merging";
        } else if (r.success) {
            anyText = true;
            std::fprintf(stderr, "[SpeechEngine] Chunk %zu: \"%s\"\n", t, r.text.c_str());
            ChunkMergeContext context;
            // Either the detector's flag or a real intersection of the extents marks an overlap.
            // Previous 0-5.0 s and current 4.6-9.0 s overlap because 5.0 > 4.6; extents that
            // merely touch do not.
            context.overlapsPrevious =
                overlaps[t] || (previous && std::min(sourceEnds[t], previousEnd) >
                                                std::max(sourceStarts[t], previousStart));
            if (previous) {
                context.hasPrevious = true;
                context.previousSourceStart = previousStart;
                context.previousSourceEnd = previousEnd;
                context.currentSourceStart = sourceStarts[t];
                context.currentSourceEnd = sourceEnds[t];
                context.previousWords = &previous->words;
                context.currentWords = &r.words;
            }
            // The context points into `previous` and `r`, so the merge has to happen before
            // `previous` is overwritten.
            mergeChunkTranscript(merged, r.text, context);
            previous = r;
            previousStart = sourceStarts[t];
            previousEnd = sourceEnds[t];
        } else {
            allSucceeded = false;
            if (firstFailure.empty())
                firstFailure = r.error.empty() ? "Chunk recognition failed" : r.error;
        }
        // The chunks run side by side, so this sum can exceed the time that actually passed.
        assembled.engineMs += r.engineMs;
        if (assembled.modelId.empty() && !r.modelId.empty())
            assembled.modelId = r.modelId;

        ProgressCallback progress;
        {
            // The callback is copied under the lock and called after its release, so it does not
            // hold up other users of m_mutex. A superseded run gets no callback. Silent and failed
            // chunks count as progress too.
            std::lock_guard lock(m_mutex);
            if (currentLocked(task.generation))
                progress = m_progressCallback;
        }
        if (progress)
            progress(t + 1, chunks.size());
    }
    std::fprintf(stderr, "[SpeechEngine] Combined: \"%s\"\n", merged.c_str());
    assembled.text = merged;
    // One failed chunk is enough to fail the whole, and so is having no text at all. Three silent
    // chunks end as "No speech recognized"; two good ones and one failed report the first
    // failure's message.
    assembled.success = allSucceeded && anyText;
    assembled.hasWordTimestamps = assembled.success;
    if (!assembled.success)
        assembled.error = firstFailure.empty() ? "No speech recognized" : firstFailure;
    return assembled;
}

} // namespace tolvin::speech
