// The wrong-layout decision the keyboard hook waits for, per word, over the shipped
// dictionaries: a key inside a word (word-beginning rules, then the trailing-punctuation rule,
// as the coordinator calls them) with the word's analysis cached and not cached, and the space
// key for long words and for short words answered by the short-word table. Each reports the
// median and the 99th percentile of one decision; the hook's budget is 50 microseconds.
//
// The coordinator's part of a key that ends in a planned replacement is measured the same way:
// the space key after a word typed on the wrong layout (planning, then the start of the plan
// with the tracker and spell-correction bookkeeping) and the third letter of such a word, with
// the executor's typing and the layout switch left out (a plan is taken as done at once).
#include "core/CachedSettings.h"
#include "core/Utf8.h"
#include "dictionary/AutoReplacementCoordinator.h"
#include "dictionary/AutoReplacer.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/ReplacementExecutor.h"
#include "dictionary/WordBoundary.h"
#include "input/LayoutMaps.h"
#include "input/TokenTracker.h"
#include "platform/IInputSourceManager.h"

#include <QTemporaryDir>

#include "BenchSupport.h"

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
    tolvin::bench::reportLatencies(state, micros);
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

// ---- the coordinator at a key that plans a replacement -----------------------------------------

// Layout requests go nowhere: the decision is measured, not the window's switch.
class SilentInputSources final : public IInputSourceManager
{
public:
    bool isRussianLayoutActive() override { return false; }
    bool switchToEnglish() override { return true; }
    bool switchToRussian() override { return true; }
    bool isAvailable() override { return true; }
    void refreshSources() override {}
    void releaseSources() override {}
};

struct CoordinatorEnvironment
{
    Environment base;
    LayoutMaps maps;
    std::shared_ptr<TokenTracker> tracker = std::make_shared<TokenTracker>(maps);
    std::shared_ptr<ReplacementExecutor> executor = std::make_shared<ReplacementExecutor>();
    std::shared_ptr<CachedSettings> settings = std::make_shared<CachedSettings>();
    std::shared_ptr<AutoReplacementCoordinator> coordinator;
    bool hotkeyInProgress = false;

    CoordinatorEnvironment()
    {
        coordinator = std::make_shared<AutoReplacementCoordinator>(
            tracker, executor, base.replacer, std::make_shared<SilentInputSources>(), nullptr,
            settings, [this](bool on) { hotkeyInProgress = on; }, [](bool) {},
            [this] { return hotkeyInProgress; }, [] {}, [] {}, [](int) {});
        // The plan is handed over and reported done at once; nothing is typed.
        base.replacer->setPlanSubmitter([](ReplacementExecutor&, std::size_t, const std::string&,
                                           KeyboardLayout, std::size_t,
                                           std::function<void(bool)> done) { done(true); });
    }
    // The tracker as the dispatcher leaves it before the coordinator is called.
    void track(const std::string& text, KeyboardLayout layout)
    {
        tracker->reset();
        tracker->setTokenFromText(text, layout);
        hotkeyInProgress = false;
    }
};

KeyboardLayout typedLayout(const std::string& text)
{
    return LayoutMaps().russianLetterRatio(text) ? KeyboardLayout::Russian
                                                 : KeyboardLayout::English;
}

// The words of the list whose key `plans` decides to replace.
template <typename Plans>
std::vector<std::string> plannedOnly(const std::vector<std::string>& words, Plans plans)
{
    std::vector<std::string> out;
    for (const std::string& word : words)
        if (plans(word))
            out.push_back(word);
    return out;
}

// Times `key` for each word in turn, with the tracker set up for it outside the timing.
template <typename Key>
void measureKeys(benchmark::State& state, CoordinatorEnvironment& env,
                 const std::vector<std::string>& tokens, Key key)
{
    if (tokens.empty()) {
        state.SkipWithError("no word plans a replacement");
        return;
    }
    std::vector<double> micros;
    micros.reserve(1 << 20);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& token = tokens[i];
        env.track(token, typedLayout(token));
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(key(token));
        const auto end = std::chrono::steady_clock::now();
        if (micros.size() < micros.capacity())
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        if (++i == tokens.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["words"] = static_cast<double>(tokens.size());
    tolvin::bench::reportLatencies(state, micros);
}

// The space key after a word: planning, and the start of the plan when there is one.
bool spaceKey(CoordinatorEnvironment& env, KeyboardLayout layout)
{
    env.coordinator->planReplacement(layout);
    return env.coordinator->plannedLayout() && env.coordinator->executePlannedWithFeedback(true);
}

// Words typed on the wrong layout ("ghbdtn" for "привет"), with the space the tracker holds.
std::vector<std::string> wrongLayoutTokens(CoordinatorEnvironment& env, std::size_t perLanguage)
{
    std::vector<std::string> tokens;
    const auto words = typedWords(4, 12, perLanguage);
    for (std::size_t i = 1; i < words.size(); i += 2) // the second of each pair is mistyped
        tokens.push_back(words[i] + " ");
    return plannedOnly(tokens, [&](const std::string& token) {
        env.track(token, typedLayout(token));
        return spaceKey(env, typedLayout(token));
    });
}

void BM_CoordinatorSpaceKeyPlans_Repeated(benchmark::State& state)
{
    CoordinatorEnvironment env;
    if (!env.base.ready()) {
        state.SkipWithError("bin/Dictionaries is missing");
        return;
    }
    // 20 words a language, typed on the wrong layout, again and again: their dictionary pages
    // stay warm.
    const auto tokens = wrongLayoutTokens(env, 20);
    measureKeys(state, env, tokens,
                [&](const std::string& token) { return spaceKey(env, typedLayout(token)); });
}
BENCHMARK(BM_CoordinatorSpaceKeyPlans_Repeated);

void BM_CoordinatorSpaceKeyPlans_Distinct(benchmark::State& state)
{
    CoordinatorEnvironment env;
    if (!env.base.ready()) {
        state.SkipWithError("bin/Dictionaries is missing");
        return;
    }
    const auto tokens = wrongLayoutTokens(env, 1500);
    measureKeys(state, env, tokens,
                [&](const std::string& token) { return spaceKey(env, typedLayout(token)); });
}
BENCHMARK(BM_CoordinatorSpaceKeyPlans_Distinct);

// The beginnings of words typed on the wrong layout whose letter key plans their conversion.
std::vector<std::string> plannedBeginnings(CoordinatorEnvironment& env, std::size_t perLanguage)
{
    const KeyEvent key{'A',   0,     true,  false, false, false, false,
                       false, false, false, false, false, true};
    std::vector<std::string> beginnings;
    const auto words = typedWords(4, 12, perLanguage);
    for (std::size_t i = 1; i < words.size(); i += 2) {
        const auto codePoints = utf8Length(words[i]);
        for (std::size_t n = 3; n <= codePoints; ++n) {
            std::string prefix;
            std::size_t index = 0;
            for (std::size_t k = 0; k < n; ++k)
                appendUtf8CodePoint(prefix, decodeUtf8CodePoint(words[i], index));
            env.track(prefix, typedLayout(prefix));
            if (env.coordinator->handleTypedKey(key, false)) {
                beginnings.push_back(prefix);
                break;
            }
        }
    }
    return beginnings;
}

void letterKeyPlans(benchmark::State& state, std::size_t perLanguage, bool warm)
{
    CoordinatorEnvironment env;
    if (!env.base.ready()) {
        state.SkipWithError("bin/Dictionaries is missing");
        return;
    }
    const KeyEvent key{'A',   0,     true,  false, false, false, false,
                       false, false, false, false, false, true};
    const auto beginnings = plannedBeginnings(env, perLanguage);
    if (!warm)
        env.base.replacer->handleDictionariesReload(); // forget every analysis
    env.base.replacer->waitForShortWordTable(std::chrono::seconds(30));
    measureKeys(state, env, beginnings,
                [&](const std::string&) { return env.coordinator->handleTypedKey(key, false); });
}

void BM_CoordinatorLetterKeyPlans_CacheHit(benchmark::State& state)
{
    // 20 words a language typed on the wrong layout, well within the 200 analyses kept.
    letterKeyPlans(state, 20, true);
}
BENCHMARK(BM_CoordinatorLetterKeyPlans_CacheHit);

void BM_CoordinatorLetterKeyPlans_CacheMiss(benchmark::State& state)
{
    // Thousands of distinct beginnings in turn: each has left the cache before it comes again.
    letterKeyPlans(state, 1500, false);
}
BENCHMARK(BM_CoordinatorLetterKeyPlans_CacheMiss);

} // namespace

