/*
 * Finds an en_US Hunspell dictionary, loads it on first use, and turns its raw suggestions into at
 * most one correction per word. A checker call takes the mutex, passes through ensureLoaded() and
 * then asks Hunspell; bestCorrection() hands the suggestions on to pickBestSuggestion(), which
 * ranks them by bounded edit distance. When no dictionary can be loaded, words count as correct
 * and no suggestions are given, so text stays unchanged. File paths travel as UTF-8 strings and
 * become native paths just before the files are opened.
 */
#include "speech/post/SpellChecker.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <hunspell.hxx>

namespace tolvin::speech {

namespace {

const std::string kEnglish = "en_US";

// A char8_t string makes std::filesystem decode the bytes as UTF-8; a plain char string would be
// read in the platform's narrow encoding, which breaks non-ASCII folders on Windows.
std::filesystem::path utf8Path(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The folder the relative dictionary candidates hang from: the program's folder, or the current
// folder when no application object exists.
std::filesystem::path programFolder()
{
    if (QCoreApplication::instance() != nullptr)
        return std::filesystem::path(QCoreApplication::applicationDirPath().toStdU16String());
    return std::filesystem::current_path();
}

// Digits, spaces, dots and bytes of multi-byte characters are refused, so a suggestion that splits
// the word, such as "a lot", is never chosen.
bool isSuggestionByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'' || c == '-';
}

} // namespace

std::string toLowerAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    return out;
}

std::size_t boundedLevenshtein(std::string_view a, std::string_view b, std::size_t bound)
{
    // The length difference is the least possible number of edits, so a pair too far apart in
    // length is rejected without filling a table.
    const std::size_t diff = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (diff > bound)
        return bound + 1;
    if (a.empty())
        return b.size();
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> current(b.size() + 1);
    // Row 0: turning an empty prefix into j bytes takes j insertions. Two rows are enough because
    // a cell depends on its own row and the one before.
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        std::size_t rowMin = current[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
            rowMin = std::min(rowMin, current[j]);
        }
        // The minimum of a row never falls in later rows, so once it exceeds the bound the final
        // distance must exceed it too.
        if (rowMin > bound)
            return bound + 1;
        // The finished row becomes `previous`, which is why the result is read from there after
        // the loop.
        std::swap(previous, current);
    }
    return previous[b.size()];
}

SpellCorrection pickBestSuggestion(const std::string& word,
                                   const std::vector<std::string>& suggestions,
                                   std::size_t maxDistance)
{
    SpellCorrection best;
    // Starting one past the limit lets the first acceptable suggestion win. For "teh" with limit
    // 2, "the" (distance 2) is taken first, then "tech" (distance 1) displaces it with confidence
    // 1 - 1/3, about 0.67.
    std::size_t bestDistance = maxDistance + 1;
    bool bestFirstDiffers = true;
    for (const std::string& suggestion : suggestions) {
        if (suggestion.empty() ||
            !std::all_of(suggestion.begin(), suggestion.end(), isSuggestionByte))
            continue;
        if (std::none_of(suggestion.begin(), suggestion.end(),
                         [](char c) { return c != '\'' && c != '-'; }))
            continue;
        const std::string lowered = toLowerAscii(suggestion);
        // A suggestion that differs only in case is no correction here: "english" is not replaced
        // by "English".
        if (lowered == word)
            continue;
        const std::size_t d = boundedLevenshtein(word, lowered, maxDistance);
        if (d > maxDistance)
            continue;
        const bool differs = word.empty() || lowered.empty() || word[0] != lowered[0];
        // With "cat", the suggestions "bat" and "cut" both have distance 1; "cut" displaces "bat"
        // because it keeps the first letter, and a later "car" no longer displaces "cut".
        if (d < bestDistance || (d == bestDistance && bestFirstDiffers && !differs)) {
            best.text = suggestion;
            best.found = true;
            best.distance = static_cast<int>(d);
            // The share of the word left unedited: 2 edits in 8 letters give 0.75. The max()
            // avoids division by zero for an empty word.
            best.confidence = 1.0f - static_cast<float>(d) /
                                         static_cast<float>(std::max<std::size_t>(word.size(), 1));
            bestDistance = d;
            bestFirstDiffers = differs;
        }
    }
    return best;
}

std::optional<std::pair<std::string, std::string>>
findDictionaryDirectory(const SpeechSpellcheckOptions& options)
{
    // Explicit paths count only as a pair and are returned without checking that the files exist;
    // ensureLoaded() finds that out when it opens them.
    if (!options.affPath.empty() && !options.dicPath.empty())
        return std::make_pair(options.affPath, options.dicPath);
    std::vector<std::filesystem::path> candidates;
    if (const char* env = std::getenv("TOLVIN_HUNSPELL_DICT_DIR"))
        candidates.push_back(utf8Path(env));
    const std::filesystem::path base = programFolder();
    // The dictionaries the program ships beside itself, which spell checking while typing reads
    // too: dictation finds them even while that is switched off.
    candidates.push_back(base / "dictionaries");
    const std::filesystem::path relative = utf8Path("Resources/Hunspell Dictionary");
    candidates.push_back(base / relative);
    candidates.push_back(base / ".." / relative);
    candidates.push_back(base / ".." / ".." / relative);
    for (const auto& folder : candidates) {
        const auto aff = folder / "en_US.aff";
        const auto dic = folder / "en_US.dic";
        // exists() throws on errors other than a missing file or folder: the load fails loudly.
        if (std::filesystem::exists(aff) && std::filesystem::exists(dic)) {
            // Converted back to UTF-8 because ensureLoaded() passes these strings through
            // utf8Path() again.
            const auto u8aff = aff.u8string();
            const auto u8dic = dic.u8string();
            return std::make_pair(std::string(u8aff.begin(), u8aff.end()),
                                  std::string(u8dic.begin(), u8dic.end()));
        }
    }
    return std::nullopt;
}

LazyEnglishHunspellSpellChecker::LazyEnglishHunspellSpellChecker(SpeechSpellcheckOptions options)
    : m_options(std::move(options))
{}

// Defined here, where hunspell.hxx makes Hunspell a complete type; the header only declares it,
// and unique_ptr cannot delete an incomplete type.
LazyEnglishHunspellSpellChecker::~LazyEnglishHunspellSpellChecker() = default;

bool LazyEnglishHunspellSpellChecker::ensureLoaded()
{
    if (m_loaded)
        return true;
    if (m_loadAttempted)
        return false;
    // Set before the attempt, so that every way of failing counts, including an exception thrown
    // by the search below, which lies outside the try block.
    m_loadAttempted = true;
    const auto paths = findDictionaryDirectory(m_options);
    if (!paths)
        return false;
    try {
        const std::string aff = utf8Path(paths->first).string();
        const std::string dic = utf8Path(paths->second).string();
        // Hunspell makes an empty dictionary of files it cannot open, which would call every
        // word misspelled: such a load fails here.
        if (!std::ifstream(aff).is_open() || !std::ifstream(dic).is_open())
            return false;
        m_hunspell = std::make_unique<Hunspell>(aff.c_str(), dic.c_str());
    } catch (...) {
        return false;
    }
    m_loaded = true;
    return true;
}

// Not a cheap query: the first call for English loads the dictionary while holding the mutex.
bool LazyEnglishHunspellSpellChecker::isAvailable(const std::string& language)
{
    if (language != kEnglish)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    return ensureLoaded();
}

bool LazyEnglishHunspellSpellChecker::isCorrectFast(const std::string& word,
                                                    const std::string& language, SpellPriority)
{
    // The priority is ignored. isCorrect() takes the lock itself, so none may be held here.
    return isCorrect(word, language);
}

bool LazyEnglishHunspellSpellChecker::isCorrect(const std::string& word,
                                                const std::string& language)
{
    if (language != kEnglish)
        return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without a dictionary nothing is known about the word, and calling it wrong would invite a
    // replacement.
    if (!ensureLoaded())
        return true;
    return m_hunspell->spell(word);
}

std::vector<std::string> LazyEnglishHunspellSpellChecker::suggest(const std::string& word,
                                                                  const std::string& language)
{
    if (language != kEnglish)
        return {};
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!ensureLoaded())
        return {};
    return m_hunspell->suggest(word);
}

SpellCorrection LazyEnglishHunspellSpellChecker::bestCorrection(const std::string& word,
                                                                const std::string& language,
                                                                int maxDistance)
{
    if (language != kEnglish)
        return {};
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!ensureLoaded())
        return {};
    // Hunspell is asked directly because suggest() would lock the same non-recursive mutex again.
    // A negative maxDistance becomes 0 instead of wrapping to a huge unsigned value; with 0
    // nothing is accepted, since identical words are skipped.
    return pickBestSuggestion(word, m_hunspell->suggest(word),
                              static_cast<std::size_t>(std::max(maxDistance, 0)));
}

// Reports success for any language without loading anything; the dictionary still loads on first
// use.
bool LazyEnglishHunspellSpellChecker::prepareLanguage(const std::string&, int)
{
    return true;
}

} // namespace tolvin::speech
