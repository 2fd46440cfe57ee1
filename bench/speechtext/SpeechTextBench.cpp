// Throughput of the dictation text stages over one long dictation: each stage on the text it
// sees in the chain, and the whole chain. Reported as words of the raw transcript per second.
// Then the post-processor itself (TextPostProcessor::process with technical terms and the
// English pass) on a Russian transcript and on a mixed one, and what the English pass costs in
// Hunspell calls for a typical dictation.

#include "speech/post/TextPostProcessor.h"
#include "speech/text/CommaPlacement.h"
#include "speech/text/EndingTrie.h"
#include "speech/text/ParticleHyphenation.h"
#include "speech/text/PunctuationRuns.h"
#include "speech/text/RussianNumbers.h"
#include "speech/text/SentenceFinishing.h"
#include "speech/text/VoiceCommands.h"
#include "speech/text/WordTokens.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace tolvin::speech;

namespace {

// A lower limit, since the transcript ends with the piece that reaches it. The longest piece has
// eight words, so a transcript holds from 10,000 to 10,007.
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

// Counts the steps from a separator into a word, so repeated blanks add nothing and "я думаю что"
// gives 3. Going byte by byte works for UTF-8 text, because no byte of a Cyrillic letter equals a
// space or a line feed.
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

// About kTranscriptWords words of pieces, each drawn by `pick` from a linear congruential state.
template <typename Pick> std::string makeTranscriptFrom(std::uint32_t state, Pick pick)
{
    std::string text;
    std::size_t words = 0;
    while (words < kTranscriptWords) {
        // Unsigned arithmetic wraps at 2^32, which serves as the generator's modulus. With a fixed
        // starting state the transcript is the same on each run.
        state = state * 1664525u + 1013904223u;
        const std::string_view piece = pick(state);
        // The blank goes between pieces only. It also keeps neighbouring words apart, so the word
        // counts of the pieces can simply be added up.
        if (!text.empty())
            text += ' ';
        text += piece;
        words += countWords(piece);
    }
    return text;
}

std::string makeTranscript()
{
    // The low bits of such a generator repeat quickly: the lowest five would run through the 32
    // pieces in one fixed cycle of 32 draws. Shifting by eight picks with bits of a longer period.
    return makeTranscriptFrom(
        12345, [](std::uint32_t state) { return kPieces[(state >> 8) % std::size(kPieces)]; });
}

// The constructor runs the chain once and keeps the text after each stage, so a stage can be
// measured alone without the earlier ones being timed. Its order of steps has to stay the same as
// in chain(), or the stages would be measured on text they don't meet there.
struct Fixture
{
    EndingTrie endings = russianEndingTrie();
    NumberFormat format;
    // Holds state besides the commands: the pending quote flag can carry over from one call to the
    // next, so it is cleared before each independent run.
    VoiceCommandSet commands;
    std::string raw, afterNumbers, afterCommands, afterWhitespace, afterParticles, afterCommas,
        afterRuns;

    Fixture()
    {
        commands.commands = defaultVoiceCommands();
        // The index is built from the command list, so the list has to be filled first.
        buildVoiceCommandIndex(commands);
        raw = makeTranscript();
        afterNumbers = keep(raw, normalizeNumbersAndDates(endings, raw, format));
        VoiceCommandResult spoken = applyVoiceCommands(commands, afterNumbers);
        // Cleared so that a quotation left open by the setup doesn't affect the first measured
        // run.
        commands.pendingQuote = false;
        // Line breaks are formatted only if a command was found; otherwise the text goes on as it
        // was.
        afterCommands = spoken.changed
                            ? formatLineBreaks(std::move(spoken.text), std::move(spoken.markers))
                            : afterNumbers;
        afterWhitespace = keep(afterCommands, normalizeWhitespace(afterCommands));
        // The tokens must come from the very text that is passed beside them, so they are made
        // afresh from the output of the previous stage.
        afterParticles = keep(afterWhitespace,
                              hyphenateParticles(afterWhitespace, tokenizeWords(afterWhitespace)));
        const CommaPlacementResult placed = placeCommas(afterParticles, true);
        // This stage reports through an optional text; when there is none, the input stands.
        afterCommas = placed.text ? *placed.text : afterParticles;
        afterRuns = keep(afterCommas, collapsePunctuationRuns(afterCommas));
    }

    // A stage's text counts only when it reports a change. The result comes in by value so that
    // its text can be moved out, while an unchanged input is copied.
    static std::string keep(const std::string& input, StageResult r)
    {
        return r.changed ? std::move(r.text) : input;
    }

    // The whole chain in the order dictation runs it.
    std::string chain(const std::string& input)
    {
        // Doesn't clear the pending quote flag, so a caller that runs the chain repeatedly on
        // separate texts has to do so before each run.
        std::string text = keep(input, normalizeNumbersAndDates(endings, input, format));
        VoiceCommandResult spoken = applyVoiceCommands(commands, text);
        if (spoken.changed)
            text = formatLineBreaks(std::move(spoken.text), std::move(spoken.markers));
        text = keep(text, normalizeWhitespace(text));
        text = keep(text, hyphenateParticles(text, tokenizeWords(text)));
        // The result is declared within the condition so that its text can be moved out while the
        // object is still in scope.
        if (CommaPlacementResult placed = placeCommas(text, true); placed.text)
            text = std::move(*placed.text);
        text = keep(text, collapsePunctuationRuns(text));
        // The two finishing steps build on each other here: the period is added to the text that
        // has already been capitalized.
        text = keep(text, capitalizeFirstLetter(text));
        return keep(text, ensureFinalPeriod(text));
    }
};

// Built on the first call and shared by the benchmarks after that. They call it before their
// loops, which keeps the construction out of the measured time.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The library multiplies the value by the iterations and divides by the time: 10,000 words in 50
// iterations over 2 seconds give 250,000 words per second. All stages use the same word count,
// even where earlier stages have shortened their input, so their rates can be compared directly.
void reportWords(benchmark::State& state)
{
    state.counters["words/s"] = benchmark::Counter(static_cast<double>(kTranscriptWords),
                                                   benchmark::Counter::kIsIterationInvariantRate);
    // Bytes of UTF-8, in which a Cyrillic letter takes two, so this is well above the number of
    // characters.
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
        // Cleared in each iteration so that all of them start from the same state and do the same
        // work.
        f.commands.pendingQuote = false;
        VoiceCommandResult r = applyVoiceCommands(f.commands, f.afterNumbers);
        // Formats without looking at the changed flag, so the time covers both functions in each
        // iteration.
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
    // Tokenizing belongs to the measured time, because the chain has to tokenize again for this
    // stage too.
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
        // Both calls take the same input rather than one feeding the other, so the period is added
        // to text that is not capitalized yet.
        benchmark::DoNotOptimize(capitalizeFirstLetter(f.afterRuns));
        benchmark::DoNotOptimize(ensureFinalPeriod(f.afterRuns));
    }
    reportWords(state);
}

void BM_WholeChain(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        // chain() leaves this to its caller.
        f.commands.pendingQuote = false;
        benchmark::DoNotOptimize(f.chain(f.raw));
    }
    reportWords(state);
}

// Technical terms and English words as the recognizer writes them, mixed into the pieces above.
constexpr std::string_view kMixedPieces[] = {
    "залей код на гитхаб",
    "мы используем докер и кубернетес",
    "ответ в формате джейсон",
    "проверь апи",
    "я открыл notebook",
    "в зоопарке был elephnt",
    "скажи Hello",
    "NASA запустила ракету",
    "это был netwrok",
};

std::string makeMixedTranscript()
{
    return makeTranscriptFrom(54321, [](std::uint32_t state) {
        // Bits 4 and 5 choose the list, so about one piece in four is a mixed one; the bits from 8
        // up choose the piece, so the two choices share none. A state of 0x1240 gives 0x124 % 4 =
        // 0, a mixed piece, and 0x12 % 9 = 0, the first of them.
        const bool mixed = (state >> 4) % 4 == 0;
        return mixed ? kMixedPieces[(state >> 8) % std::size(kMixedPieces)]
                     : kPieces[(state >> 8) % std::size(kPieces)];
    });
}

// The English pass writes one diagnostic line per decision to stderr; as in the program
// without a console they go nowhere while a benchmark runs.
class QuietStderr
{
public:
    // Duplicates the descriptor before it is redirected, since the duplicate is the only way back
    // to the original target. Working on the descriptor covers the output of the whole process,
    // whether written through C or C++ streams.
    QuietStderr() : m_saved(::dup(2))
    {
        // Text buffered so far still belongs to the original target and has to leave before the
        // switch.
        std::fflush(stderr);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(null);
    }
    ~QuietStderr()
    {
        // Flushed while the descriptor still points to nowhere; otherwise buffered diagnostics
        // would appear once it is restored.
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }
    // A copy would restore and close the same saved descriptor a second time.
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int m_saved;
};

// The environment variable takes precedence over the folder fixed at build time.
std::string englishDictionaryDir()
{
    if (const char* dir = std::getenv("TOLVIN_HUNSPELL_DICT_DIR"))
        return dir;
    return TOLVIN_BENCH_DICTIONARY_DIR;
}

TextPostProcessorOptions benchOptions()
{
    TextPostProcessorOptions options;
    options.spellcheckEnglish = true;
    // The affix file and the word list come from the same folder because they belong together: the
    // flags in the list refer to rules in the affix file.
    options.spellcheck.affPath = englishDictionaryDir() + "/en_US.aff";
    options.spellcheck.dicPath = englishDictionaryDir() + "/en_US.dic";
    options.spellcheck.minLen = 5;
    return options;
}

// The own English checker behind a counter of the calls that reach Hunspell and their time.
class CountingChecker final : public ISpellChecker
{
public:
    explicit CountingChecker(SpeechSpellcheckOptions options) : m_inner(std::move(options)) {}

    // Atomic, so calls from different threads would still add up correctly.
    std::atomic<long> calls{0};
    std::atomic<long> nanos{0};

    // Runs one call, adds its duration and counts it, then hands the result on. The return type is
    // deduced, so the same wrapper serves the yes-or-no check, the suggestions and the correction.
    template <typename Call> auto timed(Call call)
    {
        const auto start = std::chrono::steady_clock::now();
        auto result = call();
        nanos += std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
        ++calls;
        return result;
    }

    // Passed on without timing or counting, so loading the dictionary through it leaves the
    // figures untouched.
    bool isAvailable(const std::string& language) override { return m_inner.isAvailable(language); }
    bool isCorrectFast(const std::string& word, const std::string& language, SpellPriority) override
    {
        // Goes through this class's own isCorrect, which counts it once; the priority is dropped.
        return isCorrect(word, language);
    }
    bool isCorrect(const std::string& word, const std::string& language) override
    {
        return timed([&] { return m_inner.isCorrect(word, language); });
    }
    std::vector<std::string> suggest(const std::string& word, const std::string& language) override
    {
        return timed([&] { return m_inner.suggest(word, language); });
    }
    SpellCorrection bestCorrection(const std::string& word, const std::string& language,
                                   int maxDistance) override
    {
        // Counts as one call, however many lookups the inner checker makes for it.
        return timed([&] { return m_inner.bestCorrection(word, language, maxDistance); });
    }
    bool prepareLanguage(const std::string&, int) override { return true; }
    void notifyTypingActivity() override {}
    void backgroundWorkDone() override {}
    void reservedOperation() override {}
    // With this and the empty methods above, the benchmark has no typing or background work to
    // coordinate.
    bool shouldPauseBackgroundWork() override { return false; }

private:
    LazyEnglishHunspellSpellChecker m_inner;
};

// The processor is new for each run of a benchmark, so the unmeasured first pass below is needed
// each time to warm it up.
void runPostProcessor(benchmark::State& state, const std::string& transcript)
{
    TextPostProcessor processor;
    processor.setOptions(benchOptions());
    // Set up before the first pass, which writes diagnostics too, and in force until the function
    // returns.
    const QuietStderr quiet;
    processor.process(transcript); // loads the dictionary and fills the word cache
    for (auto _ : state)
        benchmark::DoNotOptimize(processor.process(transcript));
    // Uses the words actually in this transcript instead of the nominal 10,000.
    state.counters["words/s"] = benchmark::Counter(static_cast<double>(countWords(transcript)),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

// The whole post-processor on a Russian transcript: every stage runs, no word reaches Hunspell.
void BM_PostProcessorRussian(benchmark::State& state)
{
    runPostProcessor(state, fixture().raw);
}

// A transcript with technical terms and English words; the pass's word cache answers repeated
// words, so after the first run no call reaches Hunspell either.
void BM_PostProcessorMixed(benchmark::State& state)
{
    // Built once, although the library may call the function several times while it looks for an
    // iteration count.
    static const std::string mixed = makeMixedTranscript();
    runPostProcessor(state, mixed);
}

// A typical dictation with English words, each time with an empty word cache: the Hunspell calls
// it makes and their cost.
void BM_EnglishPassTypicalDictation(benchmark::State& state)
{
    // Correct English words (notebook, Hello, NASA) stand beside misspelled ones (netwrok,
    // elephnt), with a technical term in Cyrillic and two spoken punctuation marks.
    const std::string dictation =
        "я открыл notebook и нашёл там старый netwrok конфиг запятая потом залей всё на "
        "гитхаб и скажи Hello команде точка в зоопарке был elephnt а NASA запустила ракету";
    TextPostProcessor processor;
    TextPostProcessorOptions options = benchOptions();
    processor.setOptions(options);
    // One checker lives through all iterations, so its dictionary stays loaded while the
    // processor's word cache is emptied each time.
    auto checker = std::make_shared<CountingChecker>(options.spellcheck);
    checker->isAvailable("en_US"); // load outside the measurement
    const QuietStderr quiet;
    long dictations = 0;
    for (auto _ : state) {
        // Falls within the time of the iteration, but not within the Hunspell figures, which come
        // from the checker's own counters.
        processor.setSpellChecker(checker); // empties the word cache
        benchmark::DoNotOptimize(processor.process(dictation));
        ++dictations;
    }
    // The counters run over all iterations, so they are divided by the dictations: 15 calls in 3
    // dictations give 5.
    const double perDictation = static_cast<double>(checker->calls.load()) / dictations;
    state.counters["hunspell_calls"] = perDictation;
    // Nanoseconds to microseconds, then per dictation: 600,000 ns over 3 dictations are 200. With
    // 15 calls in that time, the counter below shows 40 per call.
    state.counters["hunspell_us"] =
        static_cast<double>(checker->nanos.load()) / 1000.0 / static_cast<double>(dictations);
    state.counters["us_per_call"] =
        static_cast<double>(checker->nanos.load()) / 1000.0 / checker->calls.load();
}

// No iteration count is given here or below, so the library chooses one and may run a function
// more than once; the shared fixture is then reused, not rebuilt.
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NumbersAndDates)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VoiceCommands)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NormalizeWhitespace)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HyphenateParticles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlaceCommas)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CollapsePunctuationRuns)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FinishSentence)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeChain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostProcessorRussian)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostProcessorMixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnglishPassTypicalDictation)->Unit(benchmark::kMicrosecond);

} // namespace
