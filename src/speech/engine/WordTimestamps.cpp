/*
 * Turns the recognizer's tokens and start times into timed words in one pass. Pieces gather in a
 * PendingWord, which is flushed into the result when a word mark, a space or the end of input
 * closes it. Tokens with inner whitespace bypass it and are written out directly. Start times may
 * repeat or run backwards; clamping still gives each token a positive length.
 */
#include "speech/engine/WordTimestamps.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace tolvin::speech {

namespace {

constexpr std::string_view kWordMark = "\xE2\x96\x81"; // U+2581

bool isSpaceByte(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isOnlySpace(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), isSpaceByte);
}

// Takes the median of the gaps, leaving out repeated times and pauses of a second or more. With an
// even count it is the upper middle: 0.04 and 0.08 give 0.08.
float typicalStep(const float* starts, std::size_t count)
{
    std::vector<float> steps;
    for (std::size_t i = 1; i < count; ++i) {
        const float d = starts[i] - starts[i - 1];
        if (d > 0.001F && d < 1.0F)
            steps.push_back(d);
    }
    if (steps.empty())
        return 0.04F;
    std::sort(steps.begin(), steps.end());
    return steps[steps.size() / 2];
}

struct PendingWord
{
    std::string text;
    float start = 0.0F;
    float end = 0.0F;
    bool active = false;

    // Does nothing for an inactive word, so callers may flush freely. Start and end stay stale
    // until the next piece sets them.
    void flush(std::vector<WordTimestamp>& words)
    {
        if (active && !text.empty())
            words.push_back({text, start, std::max(start + 0.001F, end)});
        text.clear();
        active = false;
    }
};

} // namespace

std::vector<WordTimestamp> buildWordTimestamps(const char* const* tokens, const float* starts,
                                               std::size_t count)
{
    std::vector<WordTimestamp> words;
    if (!tokens || !starts || count == 0)
        return words;
    const float step = typicalStep(starts, count);
    PendingWord pending;
    for (std::size_t i = 0; i < count; ++i) {
        if (!tokens[i] || tokens[i][0] == '\0')
            continue;
        const std::string_view token(tokens[i]);
        const float ts = std::max(starts[i], 0.0F);
        // Equal starts of 0.40 and 0.40 give an end of 0.401.
        const float te = i + 1 < count ? std::max(starts[i + 1], ts + 0.001F) : ts + step;
        if (isOnlySpace(token)) {
            if (pending.active)
                pending.end = ts;
            pending.flush(words);
            continue;
        }
        std::string_view piece = token;
        // The library hands the word mark out as a leading space; either starts a new word.
        const bool marked = token.size() > 2 && token.substr(0, kWordMark.size()) == kWordMark;
        const bool spaced = isSpaceByte(token.front());
        if (marked || spaced) {
            // Skipped empty tokens may lie between, so the word is stretched to the time of the
            // token that closes it.
            if (pending.active)
                pending.end = ts;
            pending.flush(words);
            if (marked)
                piece.remove_prefix(kWordMark.size());
            while (!piece.empty() && isSpaceByte(piece.front()))
                piece.remove_prefix(1);
        }
        // A lone word mark only closes the previous word; the next token opens the new one.
        if (piece.empty())
            continue;
        if (std::any_of(piece.begin(), piece.end(), isSpaceByte)) {
            pending.flush(words);
            // For "ab cd" from 1.0 to 1.5 s, five bytes share 0.5 s: "ab" gets 1.0 to 1.2 and "cd"
            // 1.3 to 1.5. Nothing stays pending, so a following unmarked token begins its own
            // word.
            const float d = std::max(te - ts, 0.001F);
            const auto length = static_cast<float>(piece.size());
            std::size_t b = 0;
            while (b < piece.size()) {
                if (isSpaceByte(piece[b])) {
                    ++b;
                    continue;
                }
                std::size_t e = b;
                while (e < piece.size() && !isSpaceByte(piece[e]))
                    ++e;
                words.push_back({std::string(piece.substr(b, e - b)),
                                 ts + static_cast<float>(b) / length * d,
                                 ts + static_cast<float>(e) / length * d});
                b = e;
            }
            continue;
        }
        if (!pending.active) {
            pending.start = ts;
            pending.active = true;
        }
        pending.end = te;
        pending.text.append(piece);
    }
    pending.flush(words);
    return words;
}

} // namespace tolvin::speech
