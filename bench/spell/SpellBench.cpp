// Spell checking over the shipped dictionaries (bin/dictionaries):
// - the input thread's part of a word boundary with spell correction on: the coordinator's calls
//   for the boundary key as the key-event dispatcher makes them, for a word with a cached
//   correction, a word known from the caches and a word that goes to a background check
//   (median and 99th percentile; the hook's budget is 50 microseconds);
// - bestSuggestion for misspelt words that are not in the suggestion cache, per language, once
//   the word indexes are ready (median and 99th percentile);
// - the resident memory that both dictionaries and their word indexes add.
#include "core/CachedSettings.h"
#include "core/ExclusionService.h"
#include "core/SoundPlayer.h"
#include "core/TaskRunners.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/ReplacementExecutor.h"
#include "dictionary/SmartDictionaryService.h"
#include "input/LayoutMaps.h"
#include "input/TokenTracker.h"
#include "spell/AutoCorrectionManager.h"
#include "spell/CodePoints.h"
#include "spell/SpellCheckCoordinator.h"
#include "spell/SpellCheckEngine.h"

#include <QCoreApplication>
#include <QFile>

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tolvin;

namespace {

std::string dictionaryDir()
{
    const std::string dir = TOLVIN_BENCH_BIN_DIR "/dictionaries";
    for (const char* name : {"/ru_RU.aff", "/ru_RU.dic", "/en_US.aff", "/en_US.dic"})
        if (!QFile::exists(QString::fromStdString(dir + name)))
            return {};
    return dir;
}

bool waitFor(const std::function<bool()>& condition, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Lower-case words of `minLength` code points or more from the start of a .dic file (its most
// frequent words first), without their flags.
std::vector<std::u32string> commonWords(const std::string& dic, std::size_t count,
                                        std::size_t minLength)
{
    std::ifstream in(dic, std::ios::binary);
    std::string line;
    std::getline(in, line);
    std::vector<std::u32string> out;
    while (out.size() < count && std::getline(in, line)) {
        std::u32string word = utf8ToUtf32(line.substr(0, line.find('/')));
        const bool lower = !word.empty() && std::all_of(word.begin(), word.end(), [](char32_t c) {
            return (c >= U'a' && c <= U'z') || (c >= 0x430 && c <= 0x44F) || c == 0x451;
        });
        if (lower && word.size() >= minLength)
            out.push_back(std::move(word));
    }
    return out;
}

// One typo a word, in turn: neighbours swapped, a letter dropped, a letter doubled.
std::vector<std::string> misspell(const std::vector<std::u32string>& words)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::u32string w = words[i];
        const std::size_t at = 1 + i % (w.size() - 2);
        switch (i % 3) {
        case 0: std::swap(w[at], w[at + 1]); break;
        case 1: w.erase(at, 1); break;
        default: w.insert(at, 1, w[at]); break;
        }
        out.push_back(utf32ToUtf8(w));
    }
    return out;
}

long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// Measured first, in a process that has not loaded anything yet.
void BM_MemoryOfBothDictionariesAndIndexes(benchmark::State& state)
{
    const std::string dir = dictionaryDir();
    if (dir.empty()) {
        state.SkipWithError("bin/dictionaries is missing");
        return;
    }
    long before = 0;
    long after = 0;
    for (auto _ : state) {
        before = residentKb();
        SpellCheckEngine engine;
        for (const char* l : {"ru_RU", "en_US"})
            engine.loadDictionary(l, dir + "/" + l + ".aff", dir + "/" + l + ".dic");
        waitFor([&] { return engine.isLanguageReady("ru_RU") && engine.isLanguageReady("en_US"); },
                300);
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the loaders' collection
        after = residentKb();
    }
    state.counters["rss_before_MB"] = static_cast<double>(before) / 1024.0;
    state.counters["rss_loaded_MB"] = static_cast<double>(after) / 1024.0;
    state.counters["added_MB"] = static_cast<double>(after - before) / 1024.0;
}
BENCHMARK(BM_MemoryOfBothDictionariesAndIndexes)->Iterations(1)->Unit(benchmark::kMillisecond);

struct BoundaryEnvironment
{
    std::string dir = dictionaryDir();
    DictionaryManager dictionaries;
    std::shared_ptr<CachedSettings> settings = std::make_shared<CachedSettings>();
    std::shared_ptr<AutoCorrectionManager> manager;
    LayoutMaps maps;
    std::shared_ptr<TokenTracker> tracker = std::make_shared<TokenTracker>(maps);
    std::shared_ptr<ReplacementExecutor> executor = std::make_shared<ReplacementExecutor>();
    ExclusionService exclusions;
    SoundPlayer sounds;
    std::shared_ptr<SmartDictionaryService> smart;
    std::shared_ptr<SpellCheckCoordinator> coordinator;

    BoundaryEnvironment()
    {
        if (dir.empty())
            return;
        dictionaries.load();
        settings->spellCheckEnabled = true;
        manager = std::make_shared<AutoCorrectionManager>(dictionaries, settings);
        manager->setDictionaryFolder(dir);
        manager->applySpellCheckSetting();
        waitFor([&] { return !manager->isLoading(); }, 120);
        smart = std::make_shared<SmartDictionaryService>(
            nullptr, std::shared_ptr<DictionaryManager>(&dictionaries, [](DictionaryManager*) {}));
        // No text injector: corrections the GUI thread would type are refused at once.
        coordinator = std::make_shared<SpellCheckCoordinator>(tracker, nullptr, nullptr, executor,
                                                              manager, *smart, settings, exclusions,
                                                              sounds, [](bool) {});
    }
    ~BoundaryEnvironment()
    {
        // Checks not started yet find the coordinator gone and do nothing; those running use
        // the dictionaries, which go with this object.
        coordinator.reset();
        waitForTaskRunners(-1);
    }
    bool ready() const { return coordinator && manager->hasDictionaries(); }
};

// The dispatcher's spell-checking calls for a key-down that ends a word (the tracker already
// holds the word and its boundary).
bool boundaryKey(BoundaryEnvironment& env, const KeyEvent& key, const std::string& tokenBefore)
{
    SpellCheckCoordinator& c = *env.coordinator;
    c.expireStaleState();
    c.countKeystroke();
    if (c.isUndoKey(key) && c.handleSmartUndoKey(key, KeyboardLayout::English, tokenBefore))
        return true;
    if (c.handleSmartUndoKey(key, KeyboardLayout::English, tokenBefore))
        return true;
    return c.handleTrackedTextBoundary(env.tracker->tokenText(), KeyboardLayout::English);
}

void measureBoundaries(benchmark::State& state, BoundaryEnvironment& env,
                       const std::vector<std::string>& words)
{
    const KeyEvent comma{0xBC,  0x33,  true,  false, false, false, false,
                         false, false, false, false, false, true};
    std::vector<double> micros;
    micros.reserve(1 << 18);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& word = words[i];
        env.tracker->setTokenFromText(word + ",", KeyboardLayout::English);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(boundaryKey(env, comma, word));
        const auto end = std::chrono::steady_clock::now();
        if (micros.size() < micros.capacity())
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        if (++i == words.size())
            i = 0;
        if (i % 64 == 0) {
            // The GUI thread's turn, outside the measured part: queued records are worked off
            // (and refused by the executor, which has no injector) so that the list stays short.
            QCoreApplication::processEvents();
            env.coordinator->reset();
        }
    }
    state.SetItemsProcessed(state.iterations());
    tolvin::bench::reportLatencies(state, micros);
}

void BM_WordBoundary_CachedCorrection(benchmark::State& state)
{
    BoundaryEnvironment env;
    if (!env.ready()) {
        state.SkipWithError("bin/dictionaries is missing");
        return;
    }
    const auto words = misspell(commonWords(env.dir + "/en_US.dic", 200, 5));
    std::vector<std::string> cached;
    for (const std::string& w : words)
        if (env.manager->findCorrection(w, "en_US"))
            cached.push_back(w);
    measureBoundaries(state, env, cached);
}
BENCHMARK(BM_WordBoundary_CachedCorrection);

void BM_WordBoundary_KnownWord(benchmark::State& state)
{
    BoundaryEnvironment env;
    if (!env.ready()) {
        state.SkipWithError("bin/dictionaries is missing");
        return;
    }
    std::vector<std::string> words;
    for (const auto& w : commonWords(env.dir + "/en_US.dic", 500, 5))
        words.push_back(utf32ToUtf8(w));
    for (const std::string& w : words)
        env.manager->isCorrect(w, "en_US"); // now in the known-word cache
    measureBoundaries(state, env, words);
}
BENCHMARK(BM_WordBoundary_KnownWord);

void BM_WordBoundary_BackgroundCheck(benchmark::State& state)
{
    BoundaryEnvironment env;
    if (!env.ready()) {
        state.SkipWithError("bin/dictionaries is missing");
        return;
    }
    // Words the caches do not know: each boundary posts a check to the task runner.
    const auto words = misspell(commonWords(env.dir + "/en_US.dic", 3000, 6));
    measureBoundaries(state, env, words);
}
BENCHMARK(BM_WordBoundary_BackgroundCheck)->Iterations(2000);

void bestSuggestionLatency(benchmark::State& state, const std::string& lang)
{
    const std::string dir = dictionaryDir();
    if (dir.empty()) {
        state.SkipWithError("bin/dictionaries is missing");
        return;
    }
    static std::unique_ptr<SpellCheckEngine> engine;
    if (!engine) {
        engine = std::make_unique<SpellCheckEngine>();
        for (const char* l : {"ru_RU", "en_US"})
            engine->loadDictionary(l, dir + "/" + l + ".aff", dir + "/" + l + ".dic");
        waitFor(
            [&] { return engine->isLanguageReady("ru_RU") && engine->isLanguageReady("en_US"); },
            300);
    }
    // More distinct words than the suggestion cache holds, so none is answered from it.
    const auto words = misspell(commonWords(dir + "/" + lang + ".dic", 1200, 5));
    // The engine writes one line per request; they go to /dev/null while measuring.
    std::fflush(stderr);
    const int savedStderr = dup(2);
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0)
        dup2(devNull, 2);
    std::vector<double> micros;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(engine->bestSuggestion(words[i], lang, 2));
        const auto end = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        if (++i == words.size())
            i = 0;
    }
    std::fflush(stderr);
    if (savedStderr >= 0) {
        dup2(savedStderr, 2);
        close(savedStderr);
    }
    if (devNull >= 0)
        close(devNull);
    state.SetItemsProcessed(state.iterations());
    tolvin::bench::reportLatencies(state, micros);
}

void BM_BestSuggestion_Russian(benchmark::State& state)
{
    bestSuggestionLatency(state, "ru_RU");
}
BENCHMARK(BM_BestSuggestion_Russian)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_BestSuggestion_English(benchmark::State& state)
{
    bestSuggestionLatency(state, "en_US");
}
BENCHMARK(BM_BestSuggestion_English)->Iterations(300)->Unit(benchmark::kMillisecond);

} // namespace
