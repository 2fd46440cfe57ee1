// How often typing through spell correction gets a misspelling right, how often it leaves
// another wrong word, and how often it changes a word that was right, on the shipped
// dictionaries with the autocorrection's own path at sensitivity Medium: cachedCorrection,
// then shouldCheckWord, isKnownWordFast, isCorrect and findCorrection, as a word boundary runs
// them.
// - Misspelling sets (reference data read by path: TOLVIN_TYPOS_DIR, see CMakeLists.txt):
//   English test sets 1 and 2 together, the Russian sample. Reported per set: right (the
//   correction is the intended word), wrong (another word), precision = right / (right +
//   wrong), and for comparison plain Hunspell: its first suggestion right, the right word
//   anywhere in its list.
// - Running text: the Russian and English documentation text the build reads for its word
//   counts, typed word by word; every word the path changes counts as a correct word changed.
// - Synthetic keyboard typos of frequent dictionary words (swap, dropped letter, doubled
//   letter, neighbouring key): precision per kind.
#include "core/CachedSettings.h"
#include "core/Utf8.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/WordBoundary.h"
#include "spell/AutoCorrectionManager.h"
#include "spell/CodePoints.h"
#include "spell/SpellCheckEngine.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tolvin;

namespace {

std::string binDir()
{
    return TOLVIN_BENCH_BIN_DIR;
}

std::string typosDir()
{
    // An empty TOLVIN_TYPOS_DIR counts as unset, so it falls back to the folder compiled in
    // instead of producing paths that start at the root.
    if (const char* env = std::getenv("TOLVIN_TYPOS_DIR"); env && *env)
        return env;
    return TOLVIN_TYPOS_DIR;
}

// Returns false only when the file cannot be opened, and then leaves out as it was.
bool readAll(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    // For an empty file this insertion moves no characters and sets failbit on s; str() still
    // gives an empty string, so the function returns true.
    s << in.rdbuf();
    out = s.str();
    return true;
}

// The engine writes a line per request; quiet while measuring.
class QuietStderr
{
public:
    // Works on file descriptor 2, not on a stream object, so it silences the whole process,
    // including lines that other threads write. The flush comes first so that text already
    // buffered still reaches the real stderr.
    QuietStderr()
    {
        std::fflush(stderr);
        m_saved = dup(2);
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            // Descriptor 2 now refers to /dev/null by itself, which is why devNull can be closed
            // at once.
            dup2(devNull, 2);
            close(devNull);
        }
    }
    ~QuietStderr()
    {
        // Flushed while descriptor 2 still points at /dev/null; after the dup2 below, leftover
        // buffered lines would appear on the real stderr.
        std::fflush(stderr);
        if (m_saved >= 0) {
            dup2(m_saved, 2);
            close(m_saved);
        }
    }

private:
    int m_saved = -1;
};

// One mistake with its target, both UTF-8. A word with several known mistakes appears in several
// pairs and so weighs more in the percentages.
struct Pair
{
    std::string typed;
    std::string intended;
};

// 'correct': 'mistake mistake', ... as the English sets write them.
std::vector<Pair> readEnglishSet(const std::string& path)
{
    std::string text;
    std::vector<Pair> out;
    if (!readAll(path, text))
        return out;
    // Group 1 is the right word, group 2 the mistakes separated by spaces. The text 'their': 'ther
    // thier' gives the pairs (ther, their) and (thier, their); an entry with an empty second part
    // gives none. Being static, the expression is compiled once for both sets.
    static const std::regex entry(R"('([^']+)'\s*:\s*'([^']*)')");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry);
         it != std::sregex_iterator(); ++it) {
        std::istringstream mistakes((*it)[2].str());
        std::string m;
        while (mistakes >> m)
            out.push_back({m, (*it)[1].str()});
    }
    return out;
}

// CORRECT;MISTAKE;WEIGHT
std::vector<Pair> readRussianSample(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<Pair> out;
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto a = line.find(';');
        // If the first search failed, a + 1 wraps round to 0 and this search also finds nothing,
        // so the test below skips the line.
        const auto b = line.find(';', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            continue;
        // The columns are stored in reverse: "корова;карова;1" becomes typed "карова", intended
        // "корова". The weight is dropped, so each row counts once.
        out.push_back({line.substr(a + 1, b - a - 1), line.substr(0, a)});
    }
    return out;
}

// One code point in U+0400 to U+04FF is enough, so a word mixing both alphabets is treated as
// Russian. This choice decides which dictionary a word is checked against.
bool hasCyrillic(const std::string& word)
{
    for (char32_t c : utf8ToUtf32(word))
        if (c >= 0x0400 && c <= 0x04FF)
            return true;
    return false;
}

// The dictionaries and correction manager shared by the benchmarks. Callers must test ready first:
// when a dictionary file is missing the constructor returns early and manager stays null, which
// type() would dereference.
struct Environment
{
    // Declared first and therefore destroyed last, so the temporary folder outlives the managers
    // that are pointed at it.
    QTemporaryDir appData;
    std::unique_ptr<DictionaryManager> dictionaries;
    std::shared_ptr<CachedSettings> settings = std::make_shared<CachedSettings>();
    std::shared_ptr<AutoCorrectionManager> manager;
    bool ready = false;

    Environment()
    {
        const std::string dir = binDir() + "/dictionaries";
        for (const char* name : {"/ru_RU.aff", "/ru_RU.dic", "/en_US.aff", "/en_US.dic"})
            if (!QFile::exists(QString::fromStdString(dir + name)))
                return;
        // The user dictionary goes to a fresh data folder.
        qputenv("XDG_DATA_HOME", appData.path().toUtf8());
        dictionaries = std::make_unique<DictionaryManager>();
        dictionaries->load();
        settings->spellCheckEnabled = true;
        settings->spellCheckSensitivity = SpellCheckSensitivity::Medium;
        manager = std::make_shared<AutoCorrectionManager>(*dictionaries, settings);
        manager->setDictionaryFolder(dir);
        manager->applySpellCheckSetting();
        // Readiness is polled every 20 ms because the word indexes may come after the loading
        // itself. The 300-second limit keeps a failed load from hanging the run.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while ((manager->isLoading() || !manager->engine()->isLanguageReady("ru_RU") ||
                !manager->engine()->isLanguageReady("en_US")) &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Tested again because the loop also ends on the time limit; ready then stays false and
        // the benchmarks skip themselves.
        ready = manager->hasDictionaries() && manager->engine()->isLanguageReady("ru_RU") &&
                manager->engine()->isLanguageReady("en_US");
    }

    // What a word boundary after `word` leaves on the screen: the correction, or none.
    std::optional<std::string> type(const std::string& word)
    {
        const std::string lang = hasCyrillic(word) ? "ru_RU" : "en_US";
        // A cached correction is returned before any other test, so for such a word the checks
        // below do not run.
        if (const auto hit = manager->cachedCorrection(word))
            return hit->correctedWord;
        // No value can mean a word that is not to be checked, a word taken as correct, or a
        // misspelling without a fix. Callers treat the three alike: the text stays as typed.
        if (!manager->shouldCheckWord(word) || manager->isKnownWordFast(word))
            return std::nullopt;
        if (manager->isCorrect(word, lang))
            return std::nullopt;
        if (const auto fix = manager->findCorrection(word, lang))
            return fix->correctedWord;
        return std::nullopt;
    }
};

Environment& environment()
{
    // Built on the first call and kept until the process ends, so the dictionaries load once. The
    // benchmarks call this before their timing loop, which keeps the load out of the measured
    // time.
    static Environment env;
    return env;
}

// Pairs that are neither right nor wrong were left as typed. With total 200, right 120 and wrong
// 30, right_pct is 60, wrong_pct is 15, precision is 0.8 and 50 pairs stayed unchanged. A right
// first suggestion also counts as listed, so hunspellListed is never below hunspellFirst.
struct Outcome
{
    std::size_t total = 0;
    std::size_t right = 0;
    std::size_t wrong = 0;
    std::size_t hunspellFirst = 0;
    std::size_t hunspellListed = 0;
    std::vector<std::string> wrongExamples;

    double precision() const
    {
        // Without any correction there is no wrong one either, so the result is 1.0 and not 0/0.
        // Read it together with right_pct, since a path that never corrects also scores 1.0.
        return right + wrong == 0 ? 1.0 : double(right) / double(right + wrong);
    }
    void report(benchmark::State& state) const
    {
        // At least 1, so an empty set reports zeros instead of dividing by zero.
        const double n = std::max<double>(1.0, double(total));
        state.counters["pairs"] = double(total);
        state.counters["right_pct"] = 100.0 * double(right) / n;
        state.counters["wrong_pct"] = 100.0 * double(wrong) / n;
        state.counters["precision"] = precision();
        state.counters["hunspell_first_pct"] = 100.0 * double(hunspellFirst) / n;
        state.counters["hunspell_listed_pct"] = 100.0 * double(hunspellListed) / n;
    }
};

// Applied to both sides of a comparison, so a result that differs from the intended word only in
// capitals still counts as right.
std::string lower(const std::string& s)
{
    return utf32ToUtf8(foldCase(utf8ToUtf32(s)));
}

Outcome measurePairs(const std::vector<Pair>& pairs)
{
    Environment& env = environment();
    Outcome o;
    QuietStderr quiet;
    for (const Pair& p : pairs) {
        ++o.total;
        const std::string lang = hasCyrillic(p.typed) ? "ru_RU" : "en_US";
        // Asked of the engine directly, so the comparison figures also cover words that the
        // correction path leaves alone.
        const std::vector<std::string> list = env.manager->engine()->suggest(p.typed, lang);
        if (!list.empty() && lower(list.front()) == lower(p.intended))
            ++o.hunspellFirst;
        for (const std::string& s : list)
            if (lower(s) == lower(p.intended)) {
                ++o.hunspellListed;
                break;
            }
        const std::optional<std::string> shown = env.type(p.typed);
        // An unchanged misspelling counts in total only; it lowers right_pct but not precision.
        if (!shown)
            continue;
        if (lower(*shown) == lower(p.intended)) {
            ++o.right;
        } else {
            ++o.wrong;
            if (o.wrongExamples.size() < 25)
                o.wrongExamples.push_back(p.typed + " -> " + *shown + " (" + p.intended + ")");
        }
    }
    return o;
}

void printExamples(const char* title, const std::vector<std::string>& lines)
{
    std::cout << title << ":";
    for (const std::string& l : lines)
        std::cout << "\n  " << l;
    std::cout << std::endl;
}

// Skips the whole set if one file is absent, so the percentages never describe only part of it.
// The files are read before the loop and stay out of the measured time.
void misspellingSet(benchmark::State& state, const std::vector<std::string>& files, bool russian)
{
    if (!environment().ready) {
        state.SkipWithError("bin/dictionaries is missing");
        return;
    }
    std::vector<Pair> pairs;
    for (const std::string& f : files) {
        const std::string path = typosDir() + "/" + f;
        if (!QFile::exists(QString::fromStdString(path))) {
            state.SkipWithError(("not available: " + path).c_str());
            return;
        }
        const auto more = russian ? readRussianSample(path) : readEnglishSet(path);
        pairs.insert(pairs.end(), more.begin(), more.end());
    }
    Outcome o;
    // Each pass replaces the outcome instead of adding to it, so the counters describe one pass
    // over the pairs.
    for (auto _ : state)
        o = measurePairs(pairs);
    o.report(state);
    printExamples(russian ? "ru wrong fixes" : "en wrong fixes", o.wrongExamples);
}

void BM_MisspellingsEnglish(benchmark::State& state)
{
    misspellingSet(state, {"en-spell-testset1.txt", "en-spell-testset2.txt"}, false);
}
BENCHMARK(BM_MisspellingsEnglish)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MisspellingsRussian(benchmark::State& state)
{
    misspellingSet(state, {"ru-kartaslov-sample.csv"}, true);
}
BENCHMARK(BM_MisspellingsRussian)->Iterations(1)->Unit(benchmark::kMillisecond);

// Words of running text as the tracker ends them: runs between boundary characters; those
// the coordinator checks.
std::vector<std::string> wordsOf(const std::string& text)
{
    std::vector<std::string> out;
    std::string word;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        // Decoding moves i past the code point; this is what advances the loop, and start to i are
        // then its bytes.
        const char32_t c = decodeUtf8CodePoint(text, i);
        if (isWordBoundaryChar(c)) {
            // A word before an apostrophe is not checked ("doesn" of "doesn't").
            if (!word.empty() && c != U'\'')
                out.push_back(std::move(word));
            // Needed in both cases: after a move the string's content is unspecified, and a word
            // dropped before an apostrophe must not run into the next. "doesn't" thus leaves only
            // "t".
            word.clear();
        } else {
            word.append(text, start, i - start);
        }
    }
    // Text that ends without a boundary character still yields its last word.
    if (!word.empty())
        out.push_back(std::move(word));
    return out;
}

void runningText(benchmark::State& state, const std::string& file)
{
    if (!environment().ready) {
        state.SkipWithError("bin/dictionaries is missing");
        return;
    }
    std::string text;
    if (!readAll(TOLVIN_BENCH_WORDFREQ_DIR "/" + file, text)) {
        state.SkipWithError(("not available: " TOLVIN_BENCH_WORDFREQ_DIR "/" + file).c_str());
        return;
    }
    const std::vector<std::string> words = wordsOf(text);
    std::size_t changed = 0;
    // Keyed by the typed word and its replacement, so repeats of the same change are counted
    // together.
    std::map<std::string, std::size_t> changes;
    for (auto _ : state) {
        QuietStderr quiet;
        // Words are typed as often as they occur, so a frequent word that gets changed weighs
        // accordingly: 12 changes in 4000 words give 0.3 percent.
        for (const std::string& w : words)
            if (const auto shown = environment().type(w)) {
                ++changed;
                ++changes[w + " -> " + *shown];
            }
    }
    state.counters["word_tokens"] = double(words.size());
    state.counters["changed"] = double(changed);
    state.counters["changed_pct"] = 100.0 * double(changed) / std::max<double>(1.0, words.size());
    std::vector<std::string> lines;
    // The map is sorted by key, so the 40 lines printed are the first in byte order, not the most
    // frequent changes.
    for (const auto& [change, count] : changes)
        if (lines.size() < 40)
            lines.push_back(change + " x" + std::to_string(count));
    printExamples(("changed in " + file).c_str(), lines);
}

void BM_RunningTextRussian(benchmark::State& state)
{
    runningText(state, "ru-text.txt");
}
// The single iteration matters here: changed adds up over passes while word_tokens counts one
// pass, so a second pass would inflate changed_pct.
BENCHMARK(BM_RunningTextRussian)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RunningTextEnglish(benchmark::State& state)
{
    runningText(state, "en-text.txt");
}
BENCHMARK(BM_RunningTextEnglish)->Iterations(1)->Unit(benchmark::kMillisecond);

// Neighbouring keys of the two layouts' letter rows.
const std::vector<std::u32string>& keyRows(bool russian)
{
    static const std::vector<std::u32string> en = {U"qwertyuiop", U"asdfghjkl", U"zxcvbnm"};
    static const std::vector<std::u32string> ru = {U"йцукенгшщзхъ", U"фывапролджэ",
                                                   U"ячсмитьбю"};
    return russian ? ru : en;
}

// An even pick takes the key to the right, an odd one the key to the left; at the end of a row the
// other side is used. For "s", pick 0 gives "d" and pick 1 gives "a"; "p" gives "o" and "q" gives
// "w" for either.
char32_t neighbourKey(char32_t c, bool russian, std::size_t pick)
{
    const auto& rows = keyRows(russian);
    for (const std::u32string& row : rows) {
        const std::size_t at = row.find(c);
        if (at == std::u32string::npos)
            continue;
        if (pick % 2 == 0 && at + 1 < row.size())
            return row[at + 1];
        if (at > 0)
            return row[at - 1];
        // Reached only for the first key of a row; the rows all have more than one key, so the
        // index is valid.
        return row[at + 1];
    }
    // A character outside the rows, such as "ё", comes back unchanged, and the caller then skips
    // the typo.
    return c;
}

void syntheticTypos(benchmark::State& state, bool russian)
{
    if (!environment().ready) {
        state.SkipWithError("bin/dictionaries is missing");
        return;
    }
    Environment& env = environment();
    const std::string lang = russian ? "ru_RU" : "en_US";
    std::ifstream freq(std::string(TOLVIN_BENCH_WORDFREQ_DIR) + (russian ? "/ru.tsv" : "/en.tsv"));
    std::vector<std::u32string> words;
    std::string line;
    {
        QuietStderr quiet;
        while (words.size() < 600 && std::getline(freq, line)) {
            const std::string w = line.substr(0, line.find('\t'));
            const std::u32string u = utf8ToUtf32(w);
            // Only words the engine accepts are kept, since the original must be a possible
            // correction. The minimum length also keeps the position formula below from taking a
            // remainder by zero.
            if (u.size() >= 5 && w.find('-') == std::string::npos &&
                w.find('\'') == std::string::npos && env.manager->engine()->isCorrect(w, lang))
                words.push_back(u);
        }
    }
    const char* kinds[] = {"swap", "drop", "double", "neighbour"};
    std::size_t right[4] = {};
    std::size_t wrong[4] = {};
    std::size_t total[4] = {};
    std::vector<std::string> examples;
    for (auto _ : state) {
        QuietStderr quiet;
        for (std::size_t i = 0; i < words.size(); ++i)
            for (int k = 0; k < 4; ++k) {
                std::u32string w = words[i];
                // Lies between 1 and size - 2, so the first letter keeps its place and at + 1 is
                // still inside the word. For "house" at i = 4 the positions are 2, 3, 1 and 2,
                // giving "hosue", "houe", "hoouse" and "hoise". Nothing is random, so the same
                // word list gives the same typos.
                const std::size_t at = 1 + (i + k) % (w.size() - 2);
                switch (k) {
                case 0: std::swap(w[at], w[at + 1]); break;
                case 1: w.erase(at, 1); break;
                case 2: w.insert(at, 1, w[at]); break;
                default: w[at] = neighbourKey(w[at], russian, i); break;
                }
                const std::string typed = utf32ToUtf8(w);
                // The word can come out unchanged, for example when two equal letters are swapped.
                // Such cases are left out before total is raised.
                if (w == words[i] || env.manager->engine()->isCorrect(typed, lang))
                    continue; // another word: not a misspelling
                ++total[k];
                const auto shown = env.type(typed);
                if (!shown)
                    continue;
                // Compared exactly, without the case folding that measurePairs uses.
                if (*shown == utf32ToUtf8(words[i])) {
                    ++right[k];
                } else {
                    ++wrong[k];
                    if (examples.size() < 20)
                        examples.push_back(typed + " -> " + *shown + " (" +
                                           utf32ToUtf8(words[i]) + ")");
                }
            }
    }
    std::size_t r = 0;
    std::size_t w = 0;
    std::size_t n = 0;
    for (int k = 0; k < 4; ++k) {
        // A kind in which nothing was corrected reports 1.0, as in Outcome::precision.
        state.counters[std::string(kinds[k]) + "_precision"] =
            right[k] + wrong[k] ? double(right[k]) / double(right[k] + wrong[k]) : 1.0;
        r += right[k];
        w += wrong[k];
        n += total[k];
    }
    state.counters["typos"] = double(n);
    // Divides by all typos, including those left alone, while precision below looks only at
    // changed ones: 2000 typos with 1500 right and 100 wrong give 75 percent and 0.9375.
    state.counters["right_pct"] = 100.0 * double(r) / std::max<double>(1.0, n);
    state.counters["precision"] = r + w ? double(r) / double(r + w) : 1.0;
    printExamples(russian ? "ru synthetic wrong fixes" : "en synthetic wrong fixes", examples);
}

void BM_SyntheticTyposEnglish(benchmark::State& state)
{
    syntheticTypos(state, false);
}
BENCHMARK(BM_SyntheticTyposEnglish)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SyntheticTyposRussian(benchmark::State& state)
{
    syntheticTypos(state, true);
}
BENCHMARK(BM_SyntheticTyposRussian)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
