// Opening the settings window: construction until the first paint of the frame has been
// delivered. This benchmark has its own main, because widgets need a QApplication.
#include "BenchSupport.h"
#include "FirstPaint.h"

#include "core/ExclusionService.h"
#include "dictionary/DictionaryManager.h"
#include "input/HotkeyManager.h"
#include "ui/FluentStyle.h"
#include "ui/SettingsWindow.h"
#include "ui/SpeechHistoryModel.h"
#include "ui/SpeechHistoryPanelWidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPaintEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace tolvin;

// Each iteration builds a new window, so every sample includes the full construction as well as
// the first paint.
void BM_SettingsWindowOpen(benchmark::State& state)
{
    // One set of services serves all the windows, so creating the services is not part of the
    // measured time.
    ExclusionService exclusions;
    DictionaryManager dictionary;
    HotkeyManager hotkeys;
    std::vector<double> micros;
    for (auto _ : state) {
        const auto [window, elapsed] = bench::timeToFirstPaint([&] {
            auto* made =
                new ui::SettingsWindow(nullptr, nullptr, nullptr, nullptr, exclusions, dictionary,
                                       nullptr, hotkeys, nullptr, nullptr, nullptr, nullptr);
            made->showAndActivate();
            return made;
        });
        micros.push_back(elapsed);
        // Destroying the window and handling the events left over stay off the clock, and the old
        // window is gone before the next one is built.
        state.PauseTiming();
        delete window;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    bench::reportLatencies(state, micros);
}
BENCHMARK(BM_SettingsWindowOpen)->Unit(benchmark::kMillisecond)->Iterations(30);

// A history of 200 records read once.
class CountingHistory : public ui::IHistoryStore
{
public:
    // Mutable because load() is const. The scroll benchmark reports it as "store_loads".
    mutable int loads = 0;
    std::vector<ui::HistoryRecord> load() const override
    {
        ++loads;
        std::vector<ui::HistoryRecord> records;
        for (int i = 0; i < 200; ++i) {
            ui::HistoryRecord r;
            r.id = "id" + std::to_string(i);
            r.processedText = "Диктовка номер " + std::to_string(i) +
                              ": купить молоко, хлеб и позвонить маме вечером после работы.";
            r.timestamp = std::chrono::system_clock::now();
            // Even-numbered records also carry audio and an AI text, so the panel has to show two
            // kinds of record, 100 of each.
            if (i % 2 == 0) {
                r.originalAudioFilename = r.id + "_original.pcm";
                r.originalAudioDuration = 3.4;
                r.aiProcessedText = "Купить молоко и хлеб; вечером позвонить маме.";
            }
            records.push_back(r);
        }
        return records;
    }
    // Both calls report success but remove nothing: load() gives the same 200 records afterwards.
    bool removeItem(const std::string&) override { return true; }
    bool clearAll() override { return true; }
};

// Scrolling the page that holds a history panel with all 200 records shown: one step of 120 px
// until the panel has been painted and the store is not read again.
void BM_HistoryPanelScroll200(benchmark::State& state)
{
    // The scroll area takes ownership of the panel in setWidget. The store is declared before the
    // area, so it is destroyed after the panel that was given it.
    CountingHistory store;
    QScrollArea area;
    auto* panel = new ui::SpeechHistoryPanelWidget(store, nullptr);
    area.setWidget(panel);
    area.setWidgetResizable(true);
    area.resize(540, 480);
    area.show();
    QCoreApplication::processEvents();
    // Ends only when the visible count reaches the total, so showMore() has to make progress on
    // each call.
    while (panel->model()->visibleCount() < panel->model()->totalCount())
        panel->model()->showMore();
    // Layout work caused by the added rows is handled here and not in the first timed step.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    QScrollBar* bar = area.verticalScrollBar();
    std::vector<double> micros;
    int value = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // Wraps to the top instead of stopping at the end, where further steps would not move.
        // With a maximum of 1000 the values run 120, 240 and so on to 960, then 0.
        value = value + 120 > bar->maximum() ? 0 : value + 120;
        bar->setValue(value);
        // repaint() paints before it returns, so the timer includes the painting; update() would
        // only queue it.
        area.viewport()->repaint();
        micros.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    // Counts from the construction of the store, so it includes reads made while the panel was
    // built and filled.
    state.counters["store_loads"] = store.loads;
    state.counters["rows"] = panel->model()->visibleCount();
    bench::reportLatencies(state, micros);
}
BENCHMARK(BM_HistoryPanelScroll200)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before QApplication is constructed, which is when Qt picks its platform
    // plugin. A value from the environment wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvin"));
    QCoreApplication::setApplicationName(QStringLiteral("tolvin-bench"));
    tolvin::ui::applyFluentStyle();
    return tolvin::bench::runBenchmarks(&argc, argv);
}
