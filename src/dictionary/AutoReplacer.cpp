/*
 * Works out whether typed keys were meant for the other keyboard layout and keeps the single
 * pending replacement that follows from it. The planning methods convert the word, ask the
 * dictionaries about the typed and the converted reading and put the outcome in m_plan; the
 * sticky-shift and capital fixes may then edit its text, and executePlannedReplacement submits a
 * copy and clears the plan when the completion reports back. m_mutex guards the plan, the
 * executing flag, the decision cache and the word tables. A loader thread builds the short-word
 * decisions without that mutex and swaps them in under it, unless a later reload has overtaken its
 * generation.
 */
#include "dictionary/AutoReplacer.h"

#include "dictionary/ReplacementExecutor.h"

#include "core/Utf8.h"
#include "dictionary/DictionaryManager.h"
#include "dictionary/ReplacementText.h"
#include "dictionary/StickyShift.h"
#include "dictionary/WordBoundary.h"
#include "input/LayoutMaps.h"

#include <algorithm>
#include <fstream>

namespace tolvin {

namespace {

// Counted in characters, not bytes, so Cyrillic words get the same limit as Latin ones. It bounds
// both what the word lists contribute and what planForWord remembers.
constexpr std::size_t kShortWordMaxLength = 3;
// Below this many characters the beginning of a word fits too many dictionary words to tell a
// language.
constexpr std::size_t kBoundaryMinLength = 3;

// Both is left out on purpose: a word found in the two dictionaries cannot choose a target layout.
bool isLanguage(DictionaryMatch match)
{
    return match == DictionaryMatch::English || match == DictionaryMatch::Russian;
}

// Everything except Russian maps to English, so callers establish isLanguage(match) first.
KeyboardLayout layoutOf(DictionaryMatch language)
{
    return language == DictionaryMatch::Russian ? KeyboardLayout::Russian : KeyboardLayout::English;
}

// A single Cyrillic letter is enough, so a word of mixed alphabets counts as Cyrillic.
bool hasCyrillic(std::string_view text)
{
    std::size_t index = 0;
    while (index < text.size()) {
        const auto [cp, length] = decodeUtf8CodePointChecked(text, index);
        if (isCyrillicCodePoint(cp))
            return true;
        index += length;
    }
    return false;
}

// The text without the characters before its first letter and after its last one.
std::string_view letterCore(std::string_view text)
{
    // Only the ends are trimmed: "(ghbdtn)," becomes "ghbdtn", while a sign between two letters
    // stays. The result is a view into the argument and must not outlive it.
    while (!text.empty() && !isLayoutLetter(firstCodePoint(text))) {
        std::size_t next = 0;
        decodeUtf8CodePoint(text, next);
        text.remove_prefix(next);
    }
    while (!text.empty() && !isLayoutLetter(lastCodePoint(text))) {
        // The last character is encoded again just to learn how many bytes to cut off.
        std::string last;
        appendUtf8CodePoint(last, lastCodePoint(text));
        text.remove_suffix(last.size());
    }
    return text;
}

// The word lists are opened in binary mode, so a line from a file with CRLF endings still carries
// its '\r' here.
std::string_view trimLine(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' ||
                             line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    return line;
}

} // namespace

// The default submitter forwards to the executor's replaceTextForPlan; setPlanSubmitter can put
// another function in its place.
AutoReplacer::AutoReplacer(DictionaryManager& dictionaries)
    : m_dictionaries(dictionaries),
      m_submitPlan([](ReplacementExecutor& executor, std::size_t eraseCount,
                      const std::string& text, KeyboardLayout layout, std::size_t caretBack,
                      std::function<void(bool)> done) {
          executor.replaceTextForPlan(eraseCount, text, layout, caretBack, false,
                                      std::move(done));
      })
{
    // The probe word only tells whether the dictionaries answer yet. If they don't, no loader
    // starts here and the short-word table stays unloaded until handleDictionariesReload.
    if (m_dictionaries.classifyWord("test", false) != DictionaryMatch::NotLoaded) {
        std::lock_guard control(m_loaderControl);
        startLoader(0);
    }
}

// The loader thread works on this object's members, so destruction waits for a running load to
// end.
AutoReplacer::~AutoReplacer()
{
    std::lock_guard control(m_loaderControl);
    if (m_loaderThread.joinable())
        m_loaderThread.join();
}

// Only a weak reference is kept, so the executor's owner decides its lifetime. Once it is gone,
// executePlannedReplacement reports failure instead of submitting.
void AutoReplacer::setReplacementExecutor(const std::shared_ptr<ReplacementExecutor>& executor)
{
    std::lock_guard lock(m_mutex);
    m_executor = executor;
}

// An empty submitter is accepted; execution then drops the plan and reports failure.
void AutoReplacer::setPlanSubmitter(PlanSubmitter submitter)
{
    std::lock_guard lock(m_mutex);
    m_submitPlan = std::move(submitter);
}

// ---------------------------------------------------------------------------------------------
// Analysis

AutoReplacer::Conversion AutoReplacer::convertWord(std::string_view word) const
{
    const LayoutMaps maps;
    // The source layout is read from the word's own letters, so the caller need not know which
    // layout was on when it was typed.
    const KeyboardLayout source =
        maps.russianLetterRatio(word) ? KeyboardLayout::Russian : KeyboardLayout::English;
    Conversion conversion;
    conversion.target = otherLayout(source);
    conversion.text = maps.convertTextLayout(word, source, conversion.target);
    return conversion;
}

// Both readings are looked up in prefix mode, because the word may still be growing: "ghb" is
// judged by whether "при" begins a Russian word. Takes no lock itself; the planners call it with
// m_mutex held.
WordAnalysis AutoReplacer::analyzeWord(std::string_view word)
{
    if (auto cached = m_decisionCache.find(word))
        return std::move(*cached);
    WordAnalysis analysis;
    analysis.converted = convertWord(word).text;
    analysis.originalMatch = m_dictionaries.classifyWord(word, true);
    analysis.convertedMatch = m_dictionaries.classifyWord(analysis.converted, true);
    // An answer given before the dictionaries were loaded is no decision about the word.
    if (analysis.originalMatch != DictionaryMatch::NotLoaded &&
        analysis.convertedMatch != DictionaryMatch::NotLoaded)
        m_decisionCache.store(word, analysis);
    return analysis;
}

void AutoReplacer::clearDecisionCache()
{
    m_decisionCache.clear();
}

// Builds the plan for a word or a trigger. With appendSpace the space that ended the word is
// erased and typed again: "ghbdtn" gives typedText "ghbdtn ", eraseLength 7 and replacement
// "привет ".
PlannedReplacement AutoReplacer::makePlannedReplacement(std::string_view typed,
                                                        std::string_view replacementText,
                                                        KeyboardLayout layout, bool appendSpace)
{
    CaretMarkerText parsed = parseCaretMarker(replacementText);
    PlannedReplacement plan;
    plan.typedText = std::string(typed);
    // Erasing goes character by character, so the length is in code points; the six letters of
    // "привет" are 12 bytes but count as 6.
    plan.eraseLength = static_cast<int>(utf8Length(typed));
    if (appendSpace) {
        plan.typedText.push_back(' ');
        ++plan.eraseLength;
    }
    plan.replacement = std::move(parsed.text);
    // A text with a caret marker gets no space after it, though the typed space is still erased;
    // caretBack then tells how far the caret goes back from the end.
    if (appendSpace && !parsed.hasMarker)
        plan.replacement.push_back(' ');
    plan.targetLayout = layout;
    plan.caretBack = parsed.hasMarker ? parsed.caretBack : 0;
    return plan;
}

// Returns false so that a planner can refuse and forget an older plan in one statement. The caller
// holds m_mutex.
bool AutoReplacer::dropPlan()
{
    m_plan.reset();
    return false;
}

// ---------------------------------------------------------------------------------------------
// The space key

bool AutoReplacer::planWordReplacement(std::string_view word)
{
    std::lock_guard lock(m_mutex);
    // While a replacement runs, the text in the document is changing, so no new plan is made on
    // top of it.
    if (word.empty() || m_executing)
        return dropPlan();
    if (m_shortWordsLoaded && utf8Length(word) <= kShortWordMaxLength) {
        // The lookup uses the word exactly as typed. The loader stores lower-case keys, so "Yt"
        // misses an entry "yt", goes through planForWord and is remembered under its own spelling.
        const auto found = m_shortWordTable.find(word);
        if (found != m_shortWordTable.end()) {
            const ShortWordDecision& decision = found->second;
            // An entry without a replacement is a decision too: the word stays as typed and the
            // dictionaries are not asked again.
            if (!decision.replace || !decision.layout)
                return dropPlan();
            m_plan = makePlannedReplacement(word, decision.replacement, *decision.layout, true);
            return true;
        }
    }
    return planForWord(word);
}

// Tells whether the typed text should stand because it is a listed capitals word, or a known word
// once its quotes and trailing punctuation are taken off. In prefix mode the beginning of such a
// word is enough. Needs m_mutex held, since the loader replaces the capitals sets.
bool AutoReplacer::isKeptAsTyped(std::string_view word, bool prefixMode) const
{
    // An opening quote (its key types "э" or "Э" on the Russian layout) and the punctuation
    // after the word are no part of it.
    std::string_view core = word;
    bool leading = false;
    while (!core.empty() && (core.front() == '"' || core.front() == '\'')) {
        core.remove_prefix(1);
        leading = true;
    }
    const WordAndBoundary parts = splitTrailingBoundary(core);
    const bool trailing = !parts.boundary.empty();
    if (parts.word.empty())
        return false;
    // Punctuation after the word shows it is finished, so it is looked up whole even in prefix
    // mode; so is a text of one or two characters, whose beginning would match almost anything.
    const bool exact = !prefixMode || trailing || utf8Length(parts.word) < kBoundaryMinLength;

    const char32_t first = firstCodePoint(parts.word);
    std::size_t second = 0;
    decodeUtf8CodePoint(parts.word, second);
    // Two leading capitals, or one capital alone, mark an abbreviation: "RTC" qualifies, "Rtc"
    // does not and is left to the ordinary lookup.
    const bool capitals =
        isLayoutCapital(first) &&
        (second >= parts.word.size() || isLayoutCapital(firstCodePoint(parts.word.substr(second))));
    if (capitals) {
        const std::string lower = toLowerUtf8(parts.word);
        if ((exact ? m_capitalWords : m_capitalPrefixes).contains(lower))
            return true;
    }
    // Nothing was stripped, so the callers' own lookup of the word already gives this answer.
    if (!leading && !trailing)
        return false;
    const DictionaryMatch match = m_dictionaries.classifyWord(parts.word, !exact);
    // The match must be in the alphabet actually typed. For "hello," the word "hello" has to be
    // found as English or in both dictionaries.
    const DictionaryMatch typedLanguage =
        hasCyrillic(parts.word) ? DictionaryMatch::Russian : DictionaryMatch::English;
    return match == typedLanguage || match == DictionaryMatch::Both;
}

// These signs may open a quotation or a bracket, or be a letter of the other layout: "[jhjij" is
// "хорошо" typed on the English layout. planBoundaryWord therefore leaves such words alone, and
// planForWord settles them at the space.
bool AutoReplacer::waitsForItsEnd(std::string_view word)
{
    const char32_t first = firstCodePoint(word);
    return first == U'(' || first == U'[' || first == U'{' || first == U'<' || first == U'@' ||
           first == U'"';
}

// Holds back a conversion in mid-word that planBoundaryWord has already found possible. Returning
// true only delays it: later keys or the space ask again with more letters.
bool AutoReplacer::latinWaitsForMoreLetters(std::string_view word) const
{
    if (hasCyrillic(word))
        return false;
    // Digits and signs are not counted, so "RTC5" still has three letters, all of them capitals.
    std::size_t letters = 0;
    std::size_t capitals = 0;
    std::size_t index = 0;
    while (index < word.size()) {
        const char32_t cp = decodeUtf8CodePoint(word, index);
        letters += isLayoutLetter(cp);
        capitals += isLayoutCapital(cp);
    }
    // An abbreviation ("RTC", "DDTP"): decided at the word's end, as a whole.
    if (capitals >= 2 && capitals == letters)
        return true;
    // Three Latin keys that begin a Russian word ("dpk" of "dpkg" is "взл"): a command or a
    // handle begins like that as often as Russian typed on the English layout, unless they
    // make a whole Russian word ("ghb" is "при").
    if (utf8Length(word) <= kBoundaryMinLength)
        return m_dictionaries.classifyWord(convertWord(word).text, false) !=
               DictionaryMatch::Russian;
    // Letters that end in the beginning of an English word ("pthr", "kfre", "wtyp") read as a
    // technical compound; Russian typed on the English layout seldom does ("ghbd", "cjrt").
    std::size_t start = 0;
    // The tails start at the second character. For "pthr" only "thr" is looked up; the next one,
    // "hr", is under three characters and ends the loop.
    decodeUtf8CodePoint(word, start);
    for (; start < word.size(); decodeUtf8CodePoint(word, start)) {
        const std::string_view tail = word.substr(start);
        if (utf8Length(tail) < kBoundaryMinLength)
            break;
        const DictionaryMatch match = m_dictionaries.classifyWord(tail, true);
        if (match == DictionaryMatch::English || match == DictionaryMatch::Both)
            return true;
    }
    return false;
}

// Decides a finished word, so the typed and converted forms are looked up whole, not as
// beginnings. The caller holds m_mutex.
bool AutoReplacer::planForWord(std::string_view word)
{
    const DictionaryMatch typedMatch = m_dictionaries.classifyWord(word, false);
    ShortWordDecision decision;
    // A word in both dictionaries, or one typed before they were loaded, gives no reason to change
    // it; the decision stays empty and the plan is dropped.
    if (typedMatch != DictionaryMatch::NotLoaded && typedMatch != DictionaryMatch::Both &&
        !isKeptAsTyped(word, false)) {
        const std::string converted = convertWord(word).text;
        // A user word matching the converted text supplies its stored spelling, which is then what
        // gets typed.
        const std::string target = m_dictionaries.lookupUserWord(converted).value_or(converted);
        const DictionaryMatch targetMatch = m_dictionaries.classifyWord(target, false);
        // Replacement needs evidence on both sides: the typed form is unknown and the converted
        // one belongs to exactly one language.
        if (typedMatch == DictionaryMatch::NotFound && isLanguage(targetMatch)) {
            decision = {layoutOf(targetMatch), target, true};
        } else if (typedMatch == DictionaryMatch::NotFound && waitsForItsEnd(word)) {
            // A word behind an opening sign, often with punctuation after it: its letters
            // decide, on both sides of the conversion.
            const DictionaryMatch coreMatch = m_dictionaries.classifyWord(letterCore(word), false);
            // A view into converted, which must stay alive and unchanged while it is used.
            const std::string_view convertedLetters = letterCore(converted);
            const DictionaryMatch convertedCore =
                m_dictionaries.classifyWord(convertedLetters, false);
            // Every Latin letter is an English word: one says nothing. The letters must change
            // their alphabet ("(т." is no "(тю").
            const bool tellsLanguage =
                utf8Length(convertedLetters) > 1 || convertedCore == DictionaryMatch::Russian;
            if (coreMatch == DictionaryMatch::NotFound && isLanguage(convertedCore) &&
                tellsLanguage && hasCyrillic(letterCore(word)) != hasCyrillic(convertedLetters))
                decision = {layoutOf(convertedCore), converted, true};
        }
    }
    // A word typed before the dictionaries answered is not remembered as decided.
    if (typedMatch != DictionaryMatch::NotLoaded && utf8Length(word) <= kShortWordMaxLength)
        m_shortWordTable.insert_or_assign(std::string(word), decision);
    if (!decision.replace)
        return dropPlan();
    m_plan = makePlannedReplacement(word, decision.replacement, *decision.layout, true);
    return true;
}

bool AutoReplacer::planSymbolReplacement(
    std::string_view token, const std::unordered_map<std::string, std::string>& triggers,
    bool appendSpace, KeyboardLayout layout)
{
    // A miss returns without touching m_plan, unlike the word planners, which drop it.
    std::lock_guard lock(m_mutex);
    const auto found = triggers.find(std::string(token));
    if (found == triggers.end())
        return false;
    // A trigger says nothing about a language, so the plan takes the layout the caller passes in.
    // The trigger is matched whole and case-sensitively.
    m_plan = makePlannedReplacement(found->first, found->second, layout, appendSpace);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Keys inside a word

bool AutoReplacer::planBoundaryWord(std::string_view word)
{
    std::lock_guard lock(m_mutex);
    // Cleared before the early exits, so lastConversionUnknown speaks only of the latest call.
    m_lastConversionUnknown = false;
    if (m_executing || utf8Length(word) < kBoundaryMinLength || waitsForItsEnd(word) ||
        isKeptAsTyped(word, true))
        return dropPlan();
    // More letters may follow, so the word is matched as a beginning, and the plan made below
    // neither erases nor adds a space.
    const DictionaryMatch match = m_dictionaries.classifyWord(word, true);
    BoundaryDecision decision = evaluateBoundaryWord(word, match);
    if (decision.kind == BoundaryDecision::Kind::Replace && latinWaitsForMoreLetters(word))
        return dropPlan();
    if (decision.kind == BoundaryDecision::Kind::Replace) {
        m_plan = makePlannedReplacement(decision.typedText, decision.replacement, decision.layout,
                                        false);
        return true;
    }
    // Records that the converted text begins no known word in either language. Keep results and
    // unloaded dictionaries do not set the flag, since they say nothing of the kind.
    if (decision.kind == BoundaryDecision::Kind::None &&
        (isLanguage(match) || match == DictionaryMatch::NotFound) &&
        analyzeWord(word).convertedMatch == DictionaryMatch::NotFound)
        m_lastConversionUnknown = true;
    return dropPlan();
}

// Weighs the typed beginning first. None leaves the word open and lets planBoundaryWord record an
// unknown conversion; Keep settles for the typed text at this key.
AutoReplacer::BoundaryDecision AutoReplacer::evaluateBoundaryWord(std::string_view word,
                                                                  DictionaryMatch match)
{
    switch (match) {
    case DictionaryMatch::English:
    case DictionaryMatch::Russian: {
        const WordAnalysis analysis = analyzeWord(word);
        const std::size_t length = utf8Length(word);
        // A typed beginning that is already valid is normally left alone. Only a conversion that
        // changes the number of characters opens the question again, and not yet at three
        // characters.
        if (isLanguage(analysis.convertedMatch) && utf8Length(analysis.converted) != length) {
            if (length == kBoundaryMinLength)
                return {BoundaryDecision::Kind::Keep, {}, {}, {}};
            return decideFromAnalysis(word);
        }
        return {};
    }
    case DictionaryMatch::Both: return {BoundaryDecision::Kind::Keep, {}, {}, {}};
    case DictionaryMatch::NotFound: return decideFromAnalysis(word);
    case DictionaryMatch::NotLoaded: break;
    }
    return {};
}

// Chooses by the converted reading alone; callers have already weighed the typed one. For "ghb" it
// gives "при" and the Russian layout when that begins a Russian word.
AutoReplacer::BoundaryDecision AutoReplacer::decideFromAnalysis(std::string_view word)
{
    const WordAnalysis analysis = analyzeWord(word);
    // The user's own word comes before the prefix result, and its stored spelling is classified
    // whole because it is complete.
    if (const auto stored = m_dictionaries.lookupUserWord(analysis.converted)) {
        const DictionaryMatch storedMatch = m_dictionaries.classifyWord(*stored, false);
        if (isLanguage(storedMatch))
            return {BoundaryDecision::Kind::Replace, std::string(word), *stored,
                    layoutOf(storedMatch)};
    }
    switch (analysis.convertedMatch) {
    case DictionaryMatch::English:
    case DictionaryMatch::Russian:
        return {BoundaryDecision::Kind::Replace, std::string(word), analysis.converted,
                layoutOf(analysis.convertedMatch)};
    case DictionaryMatch::Both: return {BoundaryDecision::Kind::Keep, {}, {}, {}};
    // Not found and not loaded both leave the word undecided.
    default: return {};
    }
}

bool AutoReplacer::planWordWithTrailingSymbol(std::string_view word)
{
    // Handles a last key that is a letter on the layout in use but punctuation on the other:
    // "руддщб" converts to "hello,". The plan then erases 6 characters, types "hello," and
    // switches to English.
    std::lock_guard lock(m_mutex);
    // Two typed letters say too little: every single Latin letter is an English word, so "об"
    // (the start of "область") would become "j,".
    if (word.empty() || m_executing || utf8Length(word) < kBoundaryMinLength)
        return dropPlan();
    const std::string converted = convertWord(word).text;
    const WordAndBoundary convertedParts = splitTrailingBoundary(converted);
    // Exactly one punctuation character must follow a non-empty word, and the lengths must agree,
    // so that each typed key stands for one converted character.
    if (convertedParts.word.empty() || utf8Length(convertedParts.boundary) != 1 ||
        utf8Length(converted) != utf8Length(word))
        return dropPlan();
    // The typed text may end in punctuation of its own; it is cut off so that the word itself is
    // checked.
    const std::string typed = splitTrailingBoundary(word).word;
    if (typed.empty() || isKeptAsTyped(typed, false))
        return dropPlan();
    // The dictionary spelling replaces the word part only; the punctuation is put back when the
    // plan is made.
    const std::string spelled =
        m_dictionaries.lookupUserWord(convertedParts.word).value_or(convertedParts.word);
    const DictionaryMatch spelledMatch = m_dictionaries.classifyWord(spelled, false);
    if (!isLanguage(spelledMatch))
        return dropPlan();
    // A beginning of fewer than 3 letters says nothing in prefix mode, so it is looked up as a
    // whole word: "то" of "то," is a word, and "nj?" is not what was meant.
    const bool shortTyped = utf8Length(typed) < kBoundaryMinLength;
    const DictionaryMatch typedMatch = m_dictionaries.classifyWord(typed, !shortTyped);
    // A typed text that is a word, or begins one, wins over the converted reading.
    if (typedMatch != DictionaryMatch::NotLoaded && typedMatch != DictionaryMatch::NotFound)
        return dropPlan();
    m_plan = makePlannedReplacement(word, spelled + convertedParts.boundary, layoutOf(spelledMatch),
                                    false);
    return true;
}

// Asks no dictionary: the caller supplies the target and vouches for the language. The only
// conditions are that every character converts to a letter and the length stays the same.
bool AutoReplacer::planOppositeLayout(std::string_view word, KeyboardLayout target)
{
    std::lock_guard lock(m_mutex);
    if (word.empty() || m_executing)
        return dropPlan();
    const std::string converted = LayoutMaps{}.convertTextLayout(word, otherLayout(target), target);
    if (utf8Length(converted) != utf8Length(word) || !isLettersOnlyWord(converted))
        return dropPlan();
    m_plan = makePlannedReplacement(word, converted, target, false);
    return true;
}

// Belongs between planning and execution. Only the text to be typed changes; typedText and
// eraseLength still describe what is in the document.
void AutoReplacer::applyStickyShiftFixToPlan(std::span<const TypedChar> typedChars)
{
    std::lock_guard lock(m_mutex);
    if (!m_plan)
        return;
    if (isStickyShiftToken(typedChars) || hasStickyShiftPattern(typedChars, m_plan->replacement))
        m_plan->replacement = fixStickyShiftWord(m_plan->replacement);
}

void AutoReplacer::capitalizePlannedReplacement()
{
    std::lock_guard lock(m_mutex);
    if (!m_plan || m_plan->replacement.empty())
        return;
    std::string& text = m_plan->replacement;
    const auto [first, length] = decodeUtf8CodePointChecked(text, 0);
    // A replacement that starts with a digit, a sign or a capital is left as it is, so "(привет"
    // gets no capital.
    if (!isLayoutLetter(first) || isLayoutCapital(first))
        return;
    std::string upper;
    appendUtf8CodePoint(upper, layoutToUpper(first));
    // The old first letter is cut by its byte length, so the upper-case form may take a different
    // number of bytes.
    text.replace(0, length, upper);
}

// ---------------------------------------------------------------------------------------------
// Execution

void AutoReplacer::executePlannedReplacement(int extraErase, Completion done)
{
    PlannedReplacement plan;
    std::shared_ptr<ReplacementExecutor> executor;
    PlanSubmitter submit;
    {
        std::unique_lock lock(m_mutex);
        if (!m_plan) {
            lock.unlock();
            if (done)
                done(false, {}, {});
            return;
        }
        // From here on the work uses copies, so clearing the plan meanwhile does not change what
        // is submitted.
        plan = *m_plan;
        m_executing = true;
        executor = m_executor.lock();
        submit = m_submitPlan;
        if (!executor || !submit) {
            m_executing = false;
            m_plan.reset();
            lock.unlock();
            if (done)
                done(false, {}, {});
            return;
        }
    }

    // extraErase corrects for keys that differ from the plan. A plan for "ghbdtn " erases 7; with
    // the space withheld from the document, -1 makes it 6. The sum is kept from going below zero.
    const int erase = std::max(0, plan.eraseLength + extraErase);
    // Holding self in the completion keeps this object alive until the executor has finished. It
    // is null when no shared_ptr owns the object, and then the owner must outlive the execution.
    auto self = weak_from_this().lock();
    auto finished = [this, self, typedText = plan.typedText, replacement = plan.replacement,
                     done](bool ok) {
        {
            std::lock_guard lock(m_mutex);
            // The state is cleared before done runs, so the callback can plan or start the next
            // replacement.
            m_executing = false;
            m_plan.reset();
        }
        if (done)
            done(ok, typedText, replacement);
    };
    try {
        submit(*executor, static_cast<std::size_t>(erase), plan.replacement, plan.targetLayout,
               plan.caretBack, std::move(finished));
    } catch (...) {
        // Never leave the replacer believing an execution still runs.
        std::lock_guard lock(m_mutex);
        m_executing = false;
        m_plan.reset();
        // The caller learns of the failure from the exception; done is not called on this path.
        throw;
    }
}

std::optional<KeyboardLayout> AutoReplacer::plannedLayout() const
{
    std::lock_guard lock(m_mutex);
    if (!m_plan)
        return std::nullopt;
    return m_plan->targetLayout;
}

std::optional<std::string> AutoReplacer::plannedReplacementText() const
{
    std::lock_guard lock(m_mutex);
    if (!m_plan)
        return std::nullopt;
    return m_plan->replacement;
}

// True for plans made with appendSpace, where the space that ended the word is part of the text
// being replaced.
bool AutoReplacer::plannedOriginalEndsWithSpace() const
{
    std::lock_guard lock(m_mutex);
    return m_plan && !m_plan->typedText.empty() && m_plan->typedText.back() == ' ';
}

// Returns a copy, so later edits to the plan do not show in it.
std::optional<PlannedReplacement> AutoReplacer::plannedReplacement() const
{
    std::lock_guard lock(m_mutex);
    return m_plan;
}

bool AutoReplacer::lastConversionUnknown() const
{
    std::lock_guard lock(m_mutex);
    return m_lastConversionUnknown;
}

// Leaves the executing flag alone: a submitted replacement still blocks new word plans until its
// completion.
void AutoReplacer::clearPlannedReplacement()
{
    std::lock_guard lock(m_mutex);
    m_plan.reset();
}

// Also lifts the executing flag, so planning can resume at once. It does not call back a
// replacement already submitted, whose completion still runs.
void AutoReplacer::reset()
{
    std::lock_guard lock(m_mutex);
    m_executing = false;
    m_plan.reset();
}

// ---------------------------------------------------------------------------------------------
// Predicates

bool AutoReplacer::isConvertedWordKnown(std::string_view text) const
{
    if (text.empty())
        return false;
    const std::string converted = convertWord(text).text;
    // All characters must turn into letters, one for one; a conversion that leaves punctuation in
    // the word is not counted as known.
    if (utf8Length(converted) != utf8Length(text) || !isLettersOnlyWord(converted))
        return false;
    switch (m_dictionaries.classifyWord(converted, true)) {
    case DictionaryMatch::English:
    case DictionaryMatch::Russian:
    case DictionaryMatch::Both: return true;
    case DictionaryMatch::NotFound: return false;
    case DictionaryMatch::NotLoaded: break;
    }
    // Before the dictionaries load, two or more characters that convert to letters get the benefit
    // of the doubt; a single one does not.
    return utf8Length(text) > 1;
}

bool AutoReplacer::checkWordEndingWithBoundary(std::string_view text) const
{
    // Picks out punctuation that is a letter on the other layout: "hf," ends in a comma, yet it
    // converts to "раб", the beginning of "работа".
    if (text.empty() || !isWordBoundaryChar(lastCodePoint(text)))
        return false;
    return isConvertedWordKnown(text);
}

bool AutoReplacer::isConvertedWordRussian(std::string_view text) const
{
    if (text.empty())
        return false;
    // Stricter than isConvertedWordKnown: the conversion must contain Cyrillic, and unloaded
    // dictionaries give false.
    const std::string converted = convertWord(text).text;
    if (utf8Length(converted) != utf8Length(text) || !isLettersOnlyWord(converted) ||
        !hasCyrillic(converted))
        return false;
    const DictionaryMatch match = m_dictionaries.classifyWord(converted, true);
    return match == DictionaryMatch::Russian || match == DictionaryMatch::Both;
}

// ---------------------------------------------------------------------------------------------
// The short-word table

bool AutoReplacer::isShortWordTableLoaded() const
{
    std::lock_guard lock(m_mutex);
    return m_shortWordsLoaded;
}

std::optional<ShortWordDecision> AutoReplacer::shortWordDecision(std::string_view word) const
{
    // Reads the table even while a load is running, so it can return decisions planForWord stored
    // meanwhile.
    std::lock_guard lock(m_mutex);
    const auto found = m_shortWordTable.find(word);
    if (found == m_shortWordTable.end())
        return std::nullopt;
    return found->second;
}

bool AutoReplacer::waitForShortWordTable(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // Returns at once when the table is already loaded, and false if the time runs out first. The
    // mutex is released while waiting, which lets the loader publish its result.
    return m_loadedChanged.wait_for(lock, timeout, [this] { return m_shortWordsLoaded; });
}

// Discards everything decided with the old dictionaries and loads again. The caller waits here for
// a load still in progress.
void AutoReplacer::handleDictionariesReload()
{
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        m_shortWordsLoaded = false;
        // Raising the generation before the join makes the old load drop its result when it
        // reaches the end.
        generation = ++m_loadGeneration;
        clearDecisionCache();
        m_shortWordTable.clear();
    }
    // m_mutex is already released here: the old loader needs it to finish, so joining with it held
    // would deadlock.
    std::lock_guard control(m_loaderControl);
    if (m_loaderThread.joinable())
        m_loaderThread.join();
    startLoader(generation);
}

// The caller holds m_loaderControl and has joined the previous thread; assigning over a joinable
// std::thread ends the process.
void AutoReplacer::startLoader(std::uint64_t generation)
{
    m_loaderThread = std::thread([this, generation] { loadWordLists(generation); });
}

// Returns lower-case words of at most three letters. Empty lines, lines starting with '#' and
// longer or non-letter entries are skipped; a file that cannot be opened gives an empty list.
std::vector<std::string> AutoReplacer::readShortWordList(const std::filesystem::path& path)
{
    std::vector<std::string> words;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return words;
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view trimmed = trimLine(line);
        if (trimmed.empty() || trimmed.front() == '#')
            continue;
        std::string word = toLowerUtf8(trimmed);
        if (utf8Length(word) <= kShortWordMaxLength && isLettersOnlyWord(word))
            words.push_back(std::move(word));
    }
    return words;
}

AutoReplacer::ShortWordTable
AutoReplacer::precomputeShortWords(const std::vector<std::string>& englishWords,
                                   const std::vector<std::string>& russianWords,
                                   const std::vector<std::string>& userWords) const
{
    ShortWordTable table;
    table.reserve(englishWords.size() + russianWords.size() + userWords.size());
    // When a target is given, only a conversion into that language counts; user words pass none
    // and may go either way. In the English list, "yt" gets a replacement if it is no word itself
    // and "не" is Russian.
    const auto add = [&](const std::vector<std::string>& words,
                         std::optional<KeyboardLayout> target,
                         std::optional<DictionaryMatch> expected) {
        for (const std::string& word : words) {
            ShortWordDecision decision;
            if (m_dictionaries.classifyWord(word, false) == DictionaryMatch::NotFound) {
                std::string converted = convertWord(word).text;
                const DictionaryMatch match = m_dictionaries.classifyWord(converted, false);
                if (target && expected) {
                    if (match == *expected)
                        decision = {*target, std::move(converted), true};
                } else if (isLanguage(match)) {
                    decision = {layoutOf(match), std::move(converted), true};
                }
            }
            // Words without a replacement are stored too, as decisions to keep them. A word in
            // several lists takes the result of the last one, so user words override the others.
            table.insert_or_assign(word, std::move(decision));
        }
    };
    add(englishWords, KeyboardLayout::Russian, DictionaryMatch::Russian);
    add(russianWords, KeyboardLayout::English, DictionaryMatch::English);
    add(userWords, std::nullopt, std::nullopt);
    return table;
}

// Runs on the loader thread. Files and dictionaries are read without m_mutex, so key handling is
// not held up; only the swap at the end takes it.
void AutoReplacer::loadWordLists(std::uint64_t generation)
{
    std::optional<ShortWordTable> table;
    std::unordered_set<std::string> capitalWords;
    std::unordered_set<std::string> capitalPrefixes;
    try {
        for (const char* lang : {"en", "ru"}) {
            const auto path = DictionaryManager::locateCapitalsListFile(lang);
            std::ifstream in = path ? std::ifstream(*path, std::ios::binary) : std::ifstream();
            std::string line;
            while (in && std::getline(in, line)) {
                const std::string word = toLowerUtf8(trimLine(line));
                if (word.empty() || word.front() == '#')
                    continue;
                // Collects every beginning of the word for prefix mode. A cut is made only where
                // the next byte is no UTF-8 continuation byte: a two-letter Cyrillic word of 4
                // bytes yields prefixes of 2 and 4 bytes.
                for (std::size_t end = 1; end <= word.size(); ++end) {
                    if (end == word.size() ||
                        (static_cast<unsigned char>(word[end]) & 0xC0) != 0x80)
                        capitalPrefixes.insert(word.substr(0, end));
                }
                capitalWords.insert(word);
            }
        }
        const auto englishList = DictionaryManager::locateShortWordListFile("en");
        const auto russianList = DictionaryManager::locateShortWordListFile("ru");
        if (!englishList || !russianList) {
            // An empty table still counts as loaded; short words are then decided by planForWord
            // as they are typed.
            table.emplace();
        } else {
            const std::vector<std::string> englishWords = readShortWordList(*englishList);
            const std::vector<std::string> russianWords = readShortWordList(*russianList);
            std::vector<std::string> userWords;
            // User words can have any length and case, so they get the same filter as the list
            // files.
            for (const std::string& word : m_dictionaries.userWords()) {
                std::string lower = toLowerUtf8(word);
                const std::size_t length = utf8Length(lower);
                if (length >= 1 && length <= kShortWordMaxLength && isLettersOnlyWord(lower))
                    userWords.push_back(std::move(lower));
            }
            table = precomputeShortWords(englishWords, russianWords, userWords);
        }
    } catch (...) {
        // Whatever went wrong, the words typed meanwhile keep their runtime decisions.
    }

    std::lock_guard lock(m_mutex);
    if (generation != m_loadGeneration)
        return; // a later reload owns the table now
    // Without a table, after an exception, the present one stays. Otherwise it is replaced whole,
    // including decisions remembered during the load.
    if (table)
        m_shortWordTable = std::move(*table);
    m_capitalWords = std::move(capitalWords);
    m_capitalPrefixes = std::move(capitalPrefixes);
    // Set even after a failed load, so waiters wake up and lookups begin to use whatever the table
    // holds.
    m_shortWordsLoaded = true;
    m_loadedChanged.notify_all();
}

} // namespace tolvin
