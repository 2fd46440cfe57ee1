// Opening the settings window: construction until the first paint of the frame has been
// delivered. This benchmark has its own main, because widgets need a QApplication.
#include "BenchSupport.h"

#include "app/ExclusionService.h"
#include "dictionary/DictionaryManager.h"
#include "input/HotkeyManager.h"
#include "ui/FluentStyle.h"
#include "ui/SettingsWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPaintEvent>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace tolvin;

// Notes the first paint of any widget of the window.
class PaintWatcher : public QObject
{
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

void BM_SettingsWindowOpen(benchmark::State& state)
{
    ExclusionService exclusions;
    DictionaryManager dictionary;
    HotkeyManager hotkeys;
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        PaintWatcher watcher;
        qApp->installEventFilter(&watcher);
        auto* window = new ui::SettingsWindow(nullptr, nullptr, nullptr, nullptr, exclusions,
                                              dictionary, nullptr, hotkeys, nullptr, nullptr,
                                              nullptr, nullptr);
        window->showAndActivate();
        while (!watcher.painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        micros.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
        qApp->removeEventFilter(&watcher);
        state.PauseTiming();
        delete window;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    bench::reportLatencies(state, micros);
}
BENCHMARK(BM_SettingsWindowOpen)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvin"));
    QCoreApplication::setApplicationName(QStringLiteral("tolvin-bench"));
    tolvin::ui::applyFluentStyle();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
