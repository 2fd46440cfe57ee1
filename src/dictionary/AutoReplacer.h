#pragma once

#include "dictionary/DictionaryMatch.h"
#include "dictionary/Fnv1aHash.h"
#include "dictionary/PlannedReplacement.h"
#include "dictionary/WordAnalysisCache.h"
#include "input/KeyboardLayout.h"
#include "input/TypedChar.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tolvin {

class DictionaryManager;
class ReplacementExecutor;

// What the short-word table says about a word of at most three letters. Without replace (or
// without a layout) the word stays as typed.
struct ShortWordDecision
{
    std::optional<KeyboardLayout> layout;
    std::string replacement;
    bool replace = false;

    friend bool operator==(const ShortWordDecision&, const ShortWordDecision&) = default;
};

// Decides, for the word being typed, whether it was typed in the wrong keyboard layout or is a
// symbol-replacement trigger, and what has to be erased and typed instead. Holds at most one
// plan and hands it to the replacement executor when asked to.
//
// Planning, the predicates and execution run on the input thread; handleDictionariesReload on
// whichever thread changed the dictionaries; the short-word table is built on a loader thread
// of its own. Lock order: the plan mutex, then the cache's mutex.
class AutoReplacer : public std::enable_shared_from_this<AutoReplacer>
{
public:
    using Completion =
        std::function<void(bool ok, const std::string& typedText, const std::string& replacement)>;

    // Hands a plan to the executor: erase eraseCount code points, switch to the layout, type
    // the text and press Left caretBack times; `done` gets the outcome and must always be
    // called. By default the plan goes to ReplacementExecutor::replaceTextForPlan.
    using PlanSubmitter = std::function<void(
        ReplacementExecutor& executor, std::size_t eraseCount, const std::string& text,
        KeyboardLayout layout, std::size_t caretBack, std::function<void(bool ok)> done)>;

    using ShortWordTable =
        std::unordered_map<std::string, ShortWordDecision, Fnv1aHash, std::equal_to<>>;

    // Starts building the short-word table when the dictionaries answer already.
    explicit AutoReplacer(DictionaryManager& dictionaries);
    ~AutoReplacer();
    AutoReplacer(const AutoReplacer&) = delete;
    AutoReplacer& operator=(const AutoReplacer&) = delete;

    // Kept as a weak reference.
    void setReplacementExecutor(const std::shared_ptr<ReplacementExecutor>& executor);
    void setPlanSubmitter(PlanSubmitter submitter);

    // The word just ended by a space: the short-word table, then the exact-mode rule.
    bool planWordReplacement(std::string_view word);
    // A trigger of the map (exact bytes). A miss returns false and keeps the current plan.
    bool planSymbolReplacement(std::string_view token,
                               const std::unordered_map<std::string, std::string>& triggers,
                               bool appendSpace, KeyboardLayout layout);
    // The word so far, from its third letter on: prefix-mode rules. A word after an opening
    // bracket, a double quote, "<" or "@" is a name, a command, a handle or markup as often as a
    // word typed in the wrong layout, and its beginning says too little: it is left to the space.
    // Latin letters wait as well when they spell an abbreviation in capitals, when three make no
    // whole Russian word, and when more end in the beginning of an English word ("pthr").
    bool planBoundaryWord(std::string_view word);
    // A word typed in the wrong layout whose last key types punctuation on the other layout.
    bool planWordWithTrailingSymbol(std::string_view word);
    // The word retyped in `target` without asking the dictionaries.
    bool planOppositeLayout(std::string_view word, KeyboardLayout target);

    void applyStickyShiftFixToPlan(std::span<const TypedChar> typedChars);
    void capitalizePlannedReplacement();

    // Carries the plan out, erasing extraErase more (or fewer) code points than planned.
    void executePlannedReplacement(int extraErase, Completion done);

    std::optional<KeyboardLayout> plannedLayout() const;
    std::optional<std::string> plannedReplacementText() const;
    bool plannedOriginalEndsWithSpace() const;
    std::optional<PlannedReplacement> plannedReplacement() const;
    // Set by planBoundaryWord when neither the word's beginning nor its conversion is known.
    bool lastConversionUnknown() const;
    void clearPlannedReplacement();
    // Forgets the plan and a running execution (focus change, mouse click).
    void reset();

    // The dictionaries changed: forget every decision and rebuild the short-word table.
    void handleDictionariesReload();

    // Whether a text typed in one layout is a known word (or word beginning) in the other.
    bool isConvertedWordKnown(std::string_view text) const;
    // The same for a text ending in a word-boundary character.
    bool checkWordEndingWithBoundary(std::string_view text) const;
    // Whether the text's conversion is a Russian word or word beginning.
    bool isConvertedWordRussian(std::string_view text) const;

    bool isShortWordTableLoaded() const;
    std::optional<ShortWordDecision> shortWordDecision(std::string_view word) const;
    // Waits until the short-word table is built or the time is up; whether it is built.
    bool waitForShortWordTable(std::chrono::milliseconds timeout) const;
    const WordAnalysisCache& decisionCache() const { return m_decisionCache; }

    // Reads a plain word list: trimmed lines, "#" comments and empty lines skipped, lower-cased,
    // letters-only words of at most three letters kept. An unreadable file gives no words.
    static std::vector<std::string> readShortWordList(const std::filesystem::path& path);

private:
    struct BoundaryDecision
    {
        enum class Kind { None, Keep, Replace };
        Kind kind = Kind::None;
        std::string typedText;
        std::string replacement;
        KeyboardLayout layout = KeyboardLayout::English;
    };

    struct Conversion
    {
        std::string text;
        KeyboardLayout target = KeyboardLayout::English;
    };

    Conversion convertWord(std::string_view word) const;
    WordAnalysis analyzeWord(std::string_view word);
    static PlannedReplacement makePlannedReplacement(std::string_view typed,
                                                     std::string_view replacementText,
                                                     KeyboardLayout layout, bool appendSpace);
    // The mutex is held by the callers of these.
    bool planForWord(std::string_view word);
    // Whether the word stands as typed, whatever its conversion would be: a word of the layout
    // it was typed on after a quote or before punctuation ("it." is no "шею", "\"he" no "Эру"), or
    // an abbreviation typed in capitals ("RFC" is no "КАС"). In prefix mode a beginning of such a
    // word counts as well.
    bool isKeptAsTyped(std::string_view word, bool prefixMode) const;
    // Whether the word so far waits for its end (see planBoundaryWord).
    static bool waitsForItsEnd(std::string_view word);
    // Whether a word typed in Latin letters says too little yet for a decision in prefix mode:
    // an abbreviation in capitals waits for its end; three letters wait unless they make a whole
    // Russian word, and longer ones while they end in the beginning of an English word.
    bool latinWaitsForMoreLetters(std::string_view word) const;
    BoundaryDecision evaluateBoundaryWord(std::string_view word, DictionaryMatch match);
    BoundaryDecision decideFromAnalysis(std::string_view word);
    bool dropPlan();

    void startLoader(std::uint64_t generation);
    void loadWordLists(std::uint64_t generation);
    ShortWordTable precomputeShortWords(const std::vector<std::string>& englishWords,
                                        const std::vector<std::string>& russianWords,
                                        const std::vector<std::string>& userWords) const;
    void clearDecisionCache();

    mutable std::mutex m_mutex;
    bool m_executing = false;
    DictionaryManager& m_dictionaries;
    std::weak_ptr<ReplacementExecutor> m_executor;
    PlanSubmitter m_submitPlan;
    std::optional<PlannedReplacement> m_plan;
    WordAnalysisCache m_decisionCache;
    ShortWordTable m_shortWordTable;
    // Lower-cased forms of the words written only in capitals, and all their beginnings.
    std::unordered_set<std::string> m_capitalWords;
    std::unordered_set<std::string> m_capitalPrefixes;
    bool m_lastConversionUnknown = false;
    bool m_shortWordsLoaded = false;
    // Bumped by every reload; a loader publishes its table only while its number is current.
    std::uint64_t m_loadGeneration = 0;
    mutable std::condition_variable m_loadedChanged;

    // Serialises reloads around the loader thread object.
    std::mutex m_loaderControl;
    std::thread m_loaderThread;
};

} // namespace tolvin
