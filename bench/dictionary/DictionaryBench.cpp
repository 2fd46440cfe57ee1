// Loading the shipped dictionaries (time to a usable snapshot, resident memory) and word
// classification over a mixed word list. Reads the dictionaries from bin/Dictionaries of the
// build; runs in a temporary data folder so that no user dictionary is touched.
#include "dictionary/DictionaryManager.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace tolvin;

namespace {

long residentKb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    if (!(statm >> pages >> resident))
        return 0;
    return resident * 4;
}

// Words as they are typed: English, Russian, typed in the wrong layout, capitalised, unknown.
const std::vector<std::string>& mixedWords()
{
    static const std::vector<std::string> words = {
        "hello",       "world",      "the",         "because",
        "information", "Computer",   "привет",      "мир",
        "дом",         "сегодня",    "Пожалуйста",  "информация",
        "ghbdtn",      "vbh",        "ljv",         "ctujlyz",
        "gj;fkeqcnf",  "byajhvfwbz", "руддщ",       "цщкдв",
        "еру",         "иусфгыу",    "штащкьфешщт", "сщьзгеук",
        "xyzzy",       "qwertyuiop", "asdfgh",      "ЁЛКА",
        "don't",       "2fa",        "programming", "программирование",
        "NASA",        "Москва",     "iPhone",      "кот",
    };
    return words;
}

struct Environment
{
    QTemporaryDir data;
    std::filesystem::path previousDir = std::filesystem::current_path();
    Environment()
    {
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        std::filesystem::current_path(TOLVIN_BENCH_BIN_DIR);
    }
    ~Environment() { std::filesystem::current_path(previousDir); }
};

void BM_LoadDictionaries(benchmark::State& state)
{
    Environment environment;
    if (!DictionaryManager::locateDictionaryFile("en") ||
        !DictionaryManager::locateDictionaryFile("ru")) {
        state.SkipWithError("bin/Dictionaries is missing");
        return;
    }
    const long before = residentKb();
    long afterLoad = before;
    for (auto _ : state) {
        DictionaryManager manager;
        manager.load();
        // Usable: the first classification of each language answers.
        benchmark::DoNotOptimize(manager.classifyWord("hello", false));
        benchmark::DoNotOptimize(manager.classifyWord("привет", false));
        afterLoad = residentKb();
    }
    state.counters["resident_kb_after_load"] = static_cast<double>(afterLoad - before);
}
BENCHMARK(BM_LoadDictionaries)->Unit(benchmark::kMillisecond);

void BM_ClassifyWord(benchmark::State& state)
{
    Environment environment;
    DictionaryManager manager;
    manager.load();
    const bool prefixMode = state.range(0) != 0;
    const auto& words = mixedWords();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(manager.classifyWord(words[i], prefixMode));
        if (++i == words.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["resident_kb"] = static_cast<double>(residentKb());
}
BENCHMARK(BM_ClassifyWord)->Arg(0)->Arg(1)->ArgName("prefix");

} // namespace

