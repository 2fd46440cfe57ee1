// The wrong-layout decision the keyboard hook waits for, per word, over the shipped
// dictionaries: a key inside a word (word-beginning rules, then the trailing-punctuation rule,
// as the coordinator calls them) with the word's analysis cached and not cached, and the space
// key for long words and for short words answered by the short-word table. Each reports the
// median and the 99th percentile of one decision; the hook's budget is 50 microseconds.
#include "app/Utf8.h"
#include "dictionary/AutoReplacer.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/WordBoundary.h"
#include "input/LayoutMaps.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace tolvin;

namespace {

#ifndef TOLVIN_BENCH_HUNSPELL_DIR
#define TOLVIN_BENCH_HUNSPELL_DIR "/usr/share/hunspell"
#endif

bool isLowerWord(std::string_view word, bool russian)
{
    std::size_t index = 0;
    while (index < word.size()) {
        const auto [cp, length] = decodeUtf8CodePointChecked(word, index);
        const bool ok =
            russian ? (cp >= 0x0430 && cp <= 0x044F) || cp == 0x0451 : cp >= U'a' && cp <= U'z';
        if (length == 0 || !ok)
            return false;
        index += length;
    }
    return !word.empty();
}

// About `count` stems of one Hunspell word list with a length in [minLength, maxLength], taken
// evenly from the whole list.
std::vector<std::string> sampleStems(const std::string& file, bool russian, std::size_t minLength,
                                     std::size_t maxLength, std::size_t count)
{
    std::vector<std::string> stems;
    std::set<std::string> seen;
    std::ifstream in(std::string(TOLVIN_BENCH_HUNSPELL_DIR) + "/" + file, std::ios::binary);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::string stem = line.substr(0, line.find_first_of("/\t \r"));
        const std::size_t length = utf8Length(stem);
        if (length >= minLength && length <= maxLength && isLowerWord(stem, russian) &&
            seen.insert(stem).second)
            stems.push_back(std::move(stem));
    }
    std::vector<std::string> sample;
    const std::size_t stride = std::max<std::size_t>(1, stems.size() / count);
    for (std::size_t i = 0; i < stems.size() && sample.size() < count; i += stride)
        sample.push_back(stems[i]);
    return sample;
}

// Words as they reach the detector: each sampled word typed correctly and on the other layout.
std::vector<std::string> typedWords(std::size_t minLength, std::size_t maxLength,
                                    std::size_t perLanguage)
{
    const LayoutMaps maps;
    std::vector<std::string> words;
    for (const bool russian : {false, true}) {
        const auto language = russian ? KeyboardLayout::Russian : KeyboardLayout::English;
        for (const std::string& word : sampleStems(russian ? "ru_RU.dic" : "en_US.dic", russian,
                                                   minLength, maxLength, perLanguage)) {
            words.push_back(word);
            words.push_back(maps.convertTextLayout(word, language, otherLayout(language)));
        }
    }
    return words;
}

struct Environment
{
    QTemporaryDir data;
    std::filesystem::path previousDir = std::filesystem::current_path();
    std::unique_ptr<DictionaryManager> manager;
    std::shared_ptr<AutoReplacer> replacer;

    Environment()
    {
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        std::filesystem::current_path(TOLVIN_BENCH_BIN_DIR);
        manager = std::make_unique<DictionaryManager>();
        manager->load();
        replacer = std::make_shared<AutoReplacer>(*manager);
        replacer->waitForShortWordTable(std::chrono::seconds(30));
    }
    ~Environment()
    {
        replacer.reset();
        manager.reset();
        std::filesystem::current_path(previousDir);
    }
    bool ready() const
    {
        return manager->isLoaded() && replacer->isShortWordTableLoaded() &&
               manager->classifyWord("hello", false) == DictionaryMatch::English;
    }
};

void reportLatencies(benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["max_us"] = micros.back();
}

template <typename Decide>
void measure(benchmark::State& state, const std::vector<std::string>& words, Decide decide)
{
    std::vector<double> micros;
    micros.reserve(1 << 20);
    std::size_t i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(decide(words[i]));
        const auto end = std::chrono::steady_clock::now();
        if (micros.size() < micros.capacity())
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        if (++i == words.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    reportLatencies(state, micros);
}

// One key inside a word: what the coordinator asks for the word typed so far.
bool keyInsideWord(AutoReplacer& replacer, const std::string& word)
{
    bool planned = replacer.planBoundaryWord(word);
    if (!planned)
        planned = replacer.planWordWithTrailingSymbol(word);
    replacer.clearPlannedReplacement();
    return planned;
}

void BM_KeyInsideWord_CacheHit(benchmark::State& state)
{
    Environment environment;
    if (!environment.ready()) {
        state.SkipWithError("bin/Dictionaries is missing");
        return;
    }
    // 80 words (40 a language, each typed both ways), well within the cache's 200 entries.
    const auto words = typedWords(4, 12, 20);
    for (const std::string& word : words)
        keyInsideWord(*environment.replacer, word);
    measure(state, words,
            [&](const std::string& word) { return keyInsideWord(*environment.replacer, word); });
}
BENCHMARK(BM_KeyInsideWord_CacheHit);

void BM_KeyInsideWord_CacheMiss(benchmark::State& state)
{
    Environment environment;
    if (!environment.ready()) {
        state.SkipWithError("bin/Dictionaries is missing");
        return;
    }
    // Thousands of distinct words in turn: each has left the cache before it comes again.
    const auto words = typedWords(4, 12, 1500);
    measure(state, words,
            [&](const std::string& word) { return keyInsideWord(*environment.replacer, word); });
}
BENCHMARK(BM_KeyInsideWord_CacheMiss);

void BM_SpaceKey_Word(benchmark::State& state)
{
    Environment environment;
    if (!environment.ready()) {
        state.SkipWithError("bin/Dictionaries is missing");
        return;
    }
    const auto words = typedWords(4, 12, 1500);
    measure(state, words, [&](const std::string& word) {
        const bool planned = environment.replacer->planWordReplacement(word);
        environment.replacer->clearPlannedReplacement();
        return planned;
    });
}
BENCHMARK(BM_SpaceKey_Word);

void BM_SpaceKey_ShortWordTable(benchmark::State& state)
{
    Environment environment;
    if (!environment.ready()) {
        state.SkipWithError("bin/Dictionaries is missing");
        return;
    }
    const auto words = typedWords(1, 3, 300);
    for (const std::string& word : words)
        environment.replacer->planWordReplacement(word);
    measure(state, words, [&](const std::string& word) {
        const bool planned = environment.replacer->planWordReplacement(word);
        environment.replacer->clearPlannedReplacement();
        return planned;
    });
}
BENCHMARK(BM_SpaceKey_ShortWordTable);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvin"));
    QCoreApplication::setApplicationName(QStringLiteral("tolvin-bench"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
