// The settings pages: opening each page (construction until its first paint) and the
// dictionary page's filter over 100,000 words, one keystroke at a time. Own main: widgets need
// a QApplication, and the settings and user dictionary live in a temporary home.
#include "BenchSupport.h"
#include "FirstPaint.h"

#include "core/ExclusionService.h"
#include "cloud/PromptManager.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/UserDictionaryFile.h"
#include "input/HotkeyManager.h"
#include "ui/FluentStyle.h"
#include "ui/pages/DictionaryEditorTab.h"
#include "ui/pages/PagedSettingsWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace tolvin;

// 100,000 distinct words "tolv" + four letters.
std::vector<std::string> manyWords()
{
    // Writes i as four base-26 digits, lowest digit first, each inserted in front of the one
    // before, so the words come out in alphabetical order. For i = 27 the digits are 1, 1, 0, 0
    // and the word is "tolvaabb". Four letters give 456,976 combinations, so 100,000 words stay
    // distinct.
    std::vector<std::string> words;
    words.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        std::string word = "tolv";
        for (int n = i, k = 0; k < 4; ++k, n /= 26)
            word.insert(word.begin() + 4, static_cast<char>('a' + n % 26));
        words.push_back(word);
    }
    return words;
}

// A speech history of 200 dictations (the coordinator's limit), for the voice input page.
class HistoryOf200 : public ui::IHistoryStore
{
public:
    // The records are made once here, so load() costs a copy of the list and not the building of
    // its texts.
    HistoryOf200()
    {
        for (int i = 0; i < 200; ++i) {
            ui::HistoryRecord record;
            record.id = std::to_string(i);
            record.timestamp = std::chrono::system_clock::now();
            record.processedText = "Продиктованный текст номер " + std::to_string(i) +
                                   ", в нём несколько слов и знаки препинания.";
            m_records.push_back(record);
        }
    }
    std::vector<ui::HistoryRecord> load() const override { return m_records; }
    // Both calls refuse, and the list stays at 200 records for every page that reads it.
    bool removeItem(const std::string&) override { return false; }
    bool clearAll() override { return false; }

private:
    std::vector<ui::HistoryRecord> m_records;
};

// The objects the pages work over, shared by all benchmarks of this program.
struct Services
{
    HistoryOf200 history;
    ExclusionService exclusions;
    DictionaryManager dictionary;
    HotkeyManager hotkeys;
    PromptManager prompts;
};

Services& services()
{
    // Built on the first call, not at program start. main makes that call after it has set the
    // temporary home and the application names, and an earlier call would build the services
    // without them.
    static Services s;
    return s;
}

// Replaces the user dictionary file with the first `count` words, then reloads the manager, which
// would otherwise go on with the words it had before.
void fillDictionary(std::size_t count)
{
    std::vector<std::string> words = manyWords();
    // `count` must not exceed 100,000: a larger value would pad the list with empty words. Zero
    // leaves no words.
    words.resize(count);
    UserDictionaryFile(services().dictionary.userDictionaryPath()).replaceWords(words);
    services().dictionary.reload();
}

// The window's own page factory, as a click on a section runs it.
class OpeningWindow : public ui::PagedSettingsWindow
{
public:
    using PagedSettingsWindow::PagedSettingsWindow;
    QWidget* make(int index) { return createPage(index); }
};

void BM_PageOpen(benchmark::State& state)
{
    // The first benchmark argument is the page index, the second the number of words in the user
    // dictionary.
    const int index = static_cast<int>(state.range(0));
    fillDictionary(static_cast<std::size_t>(state.range(1)));
    Services& s = services();
    // This window is not shown here; it serves as the factory of the pages, and one window serves
    // all iterations.
    OpeningWindow window(nullptr, nullptr, nullptr, &s.prompts, s.exclusions, s.dictionary, nullptr,
                         s.hotkeys, nullptr, nullptr, nullptr, nullptr);
    window.setSpeechHistory(&s.history, nullptr);
    std::vector<double> micros;
    for (auto _ : state) {
        const auto [page, elapsed] = bench::timeToFirstPaint([&] {
            QWidget* made = window.make(index);
            // The same size for every page keeps the painted area equal, so the pages can be
            // compared.
            made->resize(550, 480);
            made->show();
            return made;
        });
        micros.push_back(elapsed);
        // The page is destroyed with the clock stopped, so a sample never includes the removal of
        // the page before it.
        state.PauseTiming();
        delete page;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    bench::reportLatencies(state, micros);
}
// The dictionary page runs with 1,000 and with 100,000 words to show how its opening time grows
// with the list; the other pages run with no user words.
BENCHMARK(BM_PageOpen)
    ->ArgNames({"page", "words"})
    ->Args({ui::PagedSettingsWindow::GeneralPage, 0})
    ->Args({ui::PagedSettingsWindow::VoiceInputPage, 0})
    ->Args({ui::PagedSettingsWindow::ExclusionPage, 0})
    ->Args({ui::PagedSettingsWindow::SymbolReplacementPage, 0})
    ->Args({ui::PagedSettingsWindow::PromptPage, 0})
    ->Args({ui::PagedSettingsWindow::DictionaryPage, 1000})
    ->Args({ui::PagedSettingsWindow::DictionaryPage, 100000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// Typing "tolvabc" into the search field and deleting it again, letter by letter: each step
// filters 100,000 words and repaints the list.
void BM_DictionaryFilter100k(benchmark::State& state)
{
    // Filling the dictionary and first showing the page happen before the loop, so only filtering
    // and repainting are timed.
    fillDictionary(100000);
    Services& s = services();
    ui::DictionaryEditorTab page(s.dictionary, nullptr, s.hotkeys);
    page.resize(550, 900);
    page.show();
    QCoreApplication::processEvents();
    const QString typed = QStringLiteral("tolvabc");
    std::vector<QString> steps;
    for (int i = 1; i <= typed.size(); ++i)
        steps.push_back(typed.left(i));
    // Together with the seven growing prefixes this makes 14 steps: "t" to "tolvabc", then
    // "tolvab" back down to the empty text.
    for (int i = typed.size() - 1; i >= 0; --i)
        steps.push_back(typed.left(i));
    std::vector<double> micros;
    std::size_t step = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // The index wraps after 14 steps, so the 140 iterations type and delete the word ten
        // times.
        page.setFilterText(steps[step++ % steps.size()]);
        // Paints at once, so that the sample includes drawing the filtered rows.
        page.view()->viewport()->repaint();
        micros.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    // The row count after the last step. Iteration 140 uses step index 139 % 14 = 13, the empty
    // text, so this is the count with the filter cleared.
    state.counters["shown"] = page.filterModel()->rowCount();
    bench::reportLatencies(state, micros);
}
BENCHMARK(BM_DictionaryFilter100k)->Unit(benchmark::kMillisecond)->Iterations(140);

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Lives until main returns, and its destructor then removes the directory. The two variables
    // below must be set before any settings or data path is looked up, or the benchmark would work
    // on the user's own files.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvin"));
    QCoreApplication::setApplicationName(QStringLiteral("tolvin-bench"));
    tolvin::ui::applyFluentStyle();
    // Loaded before the benchmarks start, so the first sample does not pay for it.
    services().dictionary.load();
    services().prompts.loadPrompts();
    return tolvin::bench::runBenchmarks(&argc, argv);
}
