// The soak: 100,000 key presses of running text of the Debian documentation typed into the
// whole program (app::Program on winsim, the loopback service, the synthetic speech model),
// paragraph by paragraph on the right layout and on the wrong one, with a dictation after every
// 20,000 keys. Reports the keys, the time, the words put right, the damaged paragraphs (a key
// lost, doubled or out of order), the dictations and the resident memory at the start and the
// end. Own main: the program needs a QApplication and folders of its own.
// TOLVIN_SOAK_KEYSTROKES sets another number of keys.
#include "BenchSupport.h"

#include "app/scenario/ProgramDesk.h"
#include "app/scenario/TypingSoak.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace tolvin;

void BM_TypingSoak(benchmark::State& state)
{
    test::SoakPlan plan;
    plan.keystrokes = 100000;
    if (const char* keys = std::getenv("TOLVIN_SOAK_KEYSTROKES"))
        plan.keystrokes = static_cast<std::size_t>(std::strtoull(keys, nullptr, 10));
    plan.keystrokesPerDictation = 20000;
    for (auto _ : state) {
        test::ScopedSettingsStore store;
        test::ScopedAppDataDir data;
        test::ProgramDesk desk;
        desk.start();
        const test::SoakFigures figures = test::runTypingSoak(desk, plan);
        desk.shutdown();
        if (!figures.corpusFound) {
            state.SkipWithError("the documentation text is missing (scripts/setup.sh)");
            return;
        }
        std::fprintf(stderr, "[TypingSoak] %s\n", test::describe(figures).c_str());
        state.counters["keystrokes"] = static_cast<double>(figures.keystrokes);
        state.counters["words"] = static_cast<double>(figures.words);
        state.counters["wrong_layout_words"] = static_cast<double>(figures.wrongLayoutWords);
        state.counters["converted"] = static_cast<double>(figures.wrongLayoutWordsConverted);
        state.counters["right_layout_converted"] =
            static_cast<double>(figures.rightLayoutWordsConverted);
        state.counters["damaged_paragraphs"] = static_cast<double>(figures.damagedParagraphs);
        state.counters["dictations"] = static_cast<double>(figures.dictations);
        state.counters["failed_dictations"] = static_cast<double>(figures.failedDictations);
        state.counters["stalls"] = static_cast<double>(figures.stalls);
        state.counters["state_clear"] = figures.stateClearAtEnd ? 1 : 0;
        state.counters["rss_start_kib"] = static_cast<double>(figures.residentBytesAtStart / 1024);
        state.counters["rss_end_kib"] = static_cast<double>(figures.residentBytesAtEnd / 1024);
        state.counters["keys_per_s"] = benchmark::Counter(
            static_cast<double>(figures.keystrokes) * 1000.0 /
            static_cast<double>(std::max<std::int64_t>(1, figures.duration.count())));
    }
}
BENCHMARK(BM_TypingSoak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("TOLVIN_TEST_BIN_DIR"))
        qputenv("TOLVIN_TEST_BIN_DIR", TOLVIN_SOAK_BIN_DIR);
    QTemporaryDir root;
    if (!root.isValid())
        return 2;
    tolvin::test::prepareTestProcess(root.path());
    QApplication app(argc, argv);
    tolvin::test::applyTestIdentity();
    return tolvin::bench::runBenchmarks(&argc, argv);
}
