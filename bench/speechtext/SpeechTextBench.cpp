// Throughput of the dictation text stages over one long dictation: each stage on the text it
// sees in the chain, and the whole chain. Reported as words of the raw transcript per second.

#include "speech/text/CommaPlacement.h"
#include "speech/text/EndingTrie.h"
#include "speech/text/ParticleHyphenation.h"
#include "speech/text/PunctuationRuns.h"
#include "speech/text/RussianNumbers.h"
#include "speech/text/SentenceFinishing.h"
#include "speech/text/VoiceCommands.h"
#include "speech/text/WordTokens.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace tolvin::speech;

namespace {

constexpr std::size_t kTranscriptWords = 10000;

// Pieces of speech as a recognizer writes them: numbers and dates, spoken commands,
// conjunctions that want commas, particles to hyphenate, hesitations and plain words.
constexpr std::string_view kPieces[] = {
    "двадцать пять",
    "сто двадцать три рубля",
    "тридцать первого декабря две тысячи двадцать четвертого года",
    "пять процентов",
    "три целых пять десятых",
    "минус десять",
    "двадцать плюс двадцать",
    "в двадцать первом веке",
    "пятипроцентный",
    "запятая",
    "точка",
    "вопросительный знак",
    "тире",
    "дефис",
    "новая строка",
    "в кавычках привет",
    "открыть скобку пример закрыть скобку",
    "я думаю что",
    "но",
    "и яблоки и груши",
    "дом который я купил",
    "если будет время",
    "когда мы пришли",
    "кто то",
    "где нибудь",
    "из за дождя",
    "э",
    "хм",
    "мы пошли в магазин",
    "купили хлеб и молоко",
    "вчера было холодно",
    "это важно",
};

std::size_t countWords(std::string_view text)
{
    std::size_t words = 0;
    bool inWord = false;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n';
        if (!space && !inWord)
            ++words;
        inWord = !space;
    }
    return words;
}

std::string makeTranscript()
{
    std::string text;
    std::uint32_t state = 12345;
    std::size_t words = 0;
    while (words < kTranscriptWords) {
        state = state * 1664525u + 1013904223u;
        const std::string_view piece = kPieces[(state >> 8) % std::size(kPieces)];
        if (!text.empty())
            text += ' ';
        text += piece;
        words += countWords(piece);
    }
    return text;
}

struct Fixture
{
    EndingTrie endings = russianEndingTrie();
    NumberFormat format;
    VoiceCommandSet commands;
    std::string raw, afterNumbers, afterCommands, afterWhitespace, afterParticles, afterCommas,
        afterRuns;

    Fixture()
    {
        commands.commands = defaultVoiceCommands();
        buildVoiceCommandIndex(commands);
        raw = makeTranscript();
        afterNumbers = keep(raw, normalizeNumbersAndDates(endings, raw, format));
        VoiceCommandResult spoken = applyVoiceCommands(commands, afterNumbers);
        commands.pendingQuote = false;
        afterCommands = spoken.changed
                            ? formatLineBreaks(std::move(spoken.text), std::move(spoken.markers))
                            : afterNumbers;
        afterWhitespace = keep(afterCommands, normalizeWhitespace(afterCommands));
        afterParticles = keep(afterWhitespace,
                              hyphenateParticles(afterWhitespace, tokenizeWords(afterWhitespace)));
        const CommaPlacementResult placed = placeCommas(afterParticles, true);
        afterCommas = placed.text ? *placed.text : afterParticles;
        afterRuns = keep(afterCommas, collapsePunctuationRuns(afterCommas));
    }

    static std::string keep(const std::string& input, StageResult r)
    {
        return r.changed ? std::move(r.text) : input;
    }

    // The whole chain in the order dictation runs it.
    std::string chain(const std::string& input)
    {
        std::string text = keep(input, normalizeNumbersAndDates(endings, input, format));
        VoiceCommandResult spoken = applyVoiceCommands(commands, text);
        if (spoken.changed)
            text = formatLineBreaks(std::move(spoken.text), std::move(spoken.markers));
        text = keep(text, normalizeWhitespace(text));
        text = keep(text, hyphenateParticles(text, tokenizeWords(text)));
        if (CommaPlacementResult placed = placeCommas(text, true); placed.text)
            text = std::move(*placed.text);
        text = keep(text, collapsePunctuationRuns(text));
        text = keep(text, capitalizeFirstLetter(text));
        return keep(text, ensureFinalPeriod(text));
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void reportWords(benchmark::State& state)
{
    state.counters["words/s"] = benchmark::Counter(static_cast<double>(kTranscriptWords),
                                                   benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = static_cast<double>(fixture().raw.size());
}

void BM_Tokenize(benchmark::State& state)
{
    const std::string& text = fixture().raw;
    for (auto _ : state)
        benchmark::DoNotOptimize(tokenizeWords(text));
    reportWords(state);
}

void BM_NumbersAndDates(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(normalizeNumbersAndDates(f.endings, f.raw, f.format));
    reportWords(state);
}

void BM_VoiceCommands(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        f.commands.pendingQuote = false;
        VoiceCommandResult r = applyVoiceCommands(f.commands, f.afterNumbers);
        benchmark::DoNotOptimize(formatLineBreaks(std::move(r.text), std::move(r.markers)));
    }
    reportWords(state);
}

void BM_NormalizeWhitespace(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(normalizeWhitespace(f.afterCommands));
    reportWords(state);
}

void BM_HyphenateParticles(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            hyphenateParticles(f.afterWhitespace, tokenizeWords(f.afterWhitespace)));
    reportWords(state);
}

void BM_PlaceCommas(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(placeCommas(f.afterParticles, true));
    reportWords(state);
}

void BM_CollapsePunctuationRuns(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(collapsePunctuationRuns(f.afterCommas));
    reportWords(state);
}

void BM_FinishSentence(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(capitalizeFirstLetter(f.afterRuns));
        benchmark::DoNotOptimize(ensureFinalPeriod(f.afterRuns));
    }
    reportWords(state);
}

void BM_WholeChain(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        f.commands.pendingQuote = false;
        benchmark::DoNotOptimize(f.chain(f.raw));
    }
    reportWords(state);
}

BENCHMARK(BM_Tokenize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NumbersAndDates)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VoiceCommands)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NormalizeWhitespace)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HyphenateParticles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlaceCommas)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CollapsePunctuationRuns)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FinishSentence)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeChain)->Unit(benchmark::kMicrosecond);

} // namespace

