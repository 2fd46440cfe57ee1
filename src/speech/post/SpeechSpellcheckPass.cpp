/*
 * Corrects misspelt Latin words in recognised text against an English dictionary. run splits the
 * text into tokens, passes over those its filters exclude, and weighs joining each word with its
 * neighbour (findCompound) against checking the two separately (checkWord); the chosen
 * replacements are gathered and applied together at the end. Options, checkers and the word cache
 * share one non-recursive mutex. findCompound, checkWord and options lock it themselves, while
 * englishChecker and storeLocked expect it to be held.
 */
#include "speech/post/SpeechSpellcheckPass.h"

#include <algorithm>
#include <cstdio>

namespace tolvin::speech {

namespace {

const std::string kEnglish = "en_US";

bool hasUpperAscii(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool hasLowerAscii(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The "%.*s" format takes its length as an int; it prints a token by length, without relying on a
// terminating null.
int len(std::string_view text)
{
    return static_cast<int>(text.size());
}

// matchWordCase of the replacement; no replacement left when that is the word itself.
void finishReplacement(SpeechWordCheck& answer, std::string_view word, bool sentenceStart)
{
    if (!answer.hasReplacement)
        return;
    // Answers are cached without the case of one occurrence, which is added here: a stored "the"
    // becomes "The" at a sentence start and stays "the" elsewhere.
    answer.replacement = SpeechSpellcheckPass::matchWordCase(answer.replacement, sentenceStart);
    if (answer.replacement == word)
        answer.hasReplacement = false;
}

// The word holds a capital that is not just the capital of a sentence start: the recognizer
// wrote a name or a term as it is spelt ("Python", "TypeScript", "Visual Studio").
bool givenWithCapitals(std::string_view word, bool sentenceStart)
{
    // At a sentence start the first letter is ignored: "Python" there counts as plain, but in
    // mid-sentence as a name, while "TypeScript" is a name in both places. The word must not be
    // empty at a sentence start, as substr(1) would throw.
    return hasUpperAscii(sentenceStart ? word.substr(1) : word);
}

// The text is the word with spaces or hyphens put in ("web pack" of "webpack").
bool splitsWord(std::string_view key, std::string_view text)
{
    std::string joined;
    bool split = false;
    for (char c : text) {
        if (c == ' ' || c == '-')
            split = true;
        else
            joined.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    }
    // Requiring a separator keeps the word itself from counting as its own split. For the key
    // "webpack", "web-pack" matches and "web packs" does not.
    return split && joined == key;
}

// A correction the pass may apply to `key` (lower case): it splits no word into two, and one that
// changes the first letter is a single edit away ("yandex" is not "spandex").
bool isAcceptableCorrection(std::string_view key, std::string_view text, std::size_t maxDist)
{
    // A space or hyphen in the correction is refused only when the key has none of its own.
    if (text.find_first_of(" -") != std::string_view::npos &&
        key.find_first_of(" -") == std::string_view::npos)
        return false;
    const std::string lowered = toLowerAscii(text);
    // "yandex" to "spandex" needs two edits and is refused; "kat" to "cat" needs one and passes.
    // With equal first letters the distance is not tested here, and an empty text passes, so
    // callers test for that themselves.
    if (!key.empty() && !lowered.empty() && lowered[0] != key[0])
        return boundedLevenshtein(key, lowered, maxDist) <= 1;
    return true;
}

} // namespace

// The initializer reads m_options, so that member has to be declared before m_ownChecker in the
// class.
SpeechSpellcheckPass::SpeechSpellcheckPass()
    : m_ownChecker(std::make_shared<LazyEnglishHunspellSpellChecker>(m_options))
{}

void SpeechSpellcheckPass::setOptions(const SpeechSpellcheckOptions& options)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_options = options;
    m_ownChecker = std::make_shared<LazyEnglishHunspellSpellChecker>(options);
    // Cached answers depend on maxDist and on the checker that gave them, so both setters drop
    // them.
    m_wordCache.clear();
}

void SpeechSpellcheckPass::setInjectedChecker(std::shared_ptr<ISpellChecker> checker)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_injectedChecker = std::move(checker);
    m_wordCache.clear();
}

// Returns a copy made under the lock. Calling it with m_mutex already held would deadlock, which
// is why findCompound fetches the options before locking.
SpeechSpellcheckOptions SpeechSpellcheckPass::options()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_options;
}

// A text with any capital of its own is returned unchanged, so a dictionary name keeps its
// spelling. Otherwise only the first letter is raised, and only at a sentence start and when it is
// an ASCII letter.
std::string SpeechSpellcheckPass::matchWordCase(const std::string& text, bool sentenceStart)
{
    if (hasUpperAscii(text))
        return text;
    if (sentenceStart && !text.empty() && text[0] >= 'a' && text[0] <= 'z') {
        std::string out = text;
        out[0] = static_cast<char>(out[0] - 32);
        return out;
    }
    return text;
}

// Walks back over spaces to the nearest other token, which alone decides: in "Yes. then" the word
// "then" starts a sentence, in "Yes, then" and "Yes then" it does not. With nothing but spaces
// before it, the word counts as a start.
bool SpeechSpellcheckPass::isSentenceStart(const std::vector<WordToken>& tokens, std::size_t index)
{
    if (index == 0)
        return true;
    std::size_t i = index;
    while (i > 0) {
        --i;
        if (tokens[i].kind == WordTokenKind::Space)
            continue;
        if (tokens[i].kind != WordTokenKind::Punctuation)
            return false;
        return tokens[i].text.find_first_of(".!?") != std::string_view::npos;
    }
    return true;
}

// Applies to both words of a possible pair the length and all-caps filters that run applies to
// single words. Length is in bytes. A single capital such as "I" is not treated as all caps, so
// only minLen can exclude it.
bool SpeechSpellcheckPass::isEligibleWord(const WordToken& token,
                                          const SpeechSpellcheckOptions& options)
{
    if (token.kind != WordTokenKind::Latin || token.text.size() < options.minLen)
        return false;
    return !(options.skipAllCaps && token.text.size() > 1 && !hasLowerAscii(token.text));
}

// The caller holds m_mutex. An injected checker wins while it offers English; otherwise the own
// one is loaded on first need. Its mutex is taken inside m_mutex, and that order must be kept to
// avoid a deadlock. Returns null when neither is usable.
std::shared_ptr<ISpellChecker> SpeechSpellcheckPass::englishChecker()
{
    if (m_injectedChecker && m_injectedChecker->isAvailable(kEnglish))
        return m_injectedChecker;
    if (m_ownChecker) {
        std::lock_guard<std::mutex> own(m_ownChecker->mutex());
        if (m_ownChecker->ensureLoaded())
            return m_ownChecker;
    }
    return nullptr;
}

void SpeechSpellcheckPass::storeLocked(const std::string& key, const SpeechWordCheck& answer)
{
    if (m_options.cacheLimit == 0)
        return;
    // A full cache is emptied whole instead of evicting single entries: with a limit of 3, the
    // fourth distinct word clears it and is then the only entry. A limit of 0 turns caching off.
    if (m_wordCache.size() >= m_options.cacheLimit)
        m_wordCache.clear();
    m_wordCache[key] = answer;
}

std::string SpeechSpellcheckPass::run(const std::string& text)
{
    const auto tokens = tokenizeWords(text);
    if (tokens.empty())
        return text;
    // One copy serves the whole loop, so its filters do not change midway, and the mutex is not
    // held between words.
    const SpeechSpellcheckOptions opts = options();
    std::fprintf(stderr,
                 "[SpeechSpellcheck] start textBytes=%zu minLen=%zu maxDist=%zu skipAllCaps=%d\n",
                 text.size(), opts.minLen, opts.maxDist, opts.skipAllCaps ? 1 : 0);
    std::vector<TokenReplacement> records;
    // Marks tokens used up by a joined pair, so that its second word is not checked again on its
    // own.
    std::vector<bool> done(tokens.size(), false);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const WordToken& token = tokens[i];
        if (done[i] || token.kind != WordTokenKind::Latin)
            continue;
        if (token.text.size() < opts.minLen) {
            std::fprintf(stderr,
                         "[SpeechSpellcheck] skip word='%.*s' reason=too_short bytes=%zu "
                         "minLen=%zu\n",
                         len(token.text), token.text.data(), token.text.size(), opts.minLen);
            continue;
        }
        if (opts.skipAllCaps && token.text.size() > 1 && !hasLowerAscii(token.text)) {
            std::fprintf(stderr, "[SpeechSpellcheck] skip word='%.*s' reason=all_caps\n",
                         len(token.text), token.text.data());
            continue;
        }
        // Capitals inside a word, or at its front in mid-sentence, mark a deliberate spelling that
        // the dictionary must not touch.
        if (givenWithCapitals(token.text, isSentenceStart(tokens, i))) {
            std::fprintf(stderr, "[SpeechSpellcheck] skip word='%.*s' reason=capitals\n",
                         len(token.text), token.text.data());
            continue;
        }
        if (const auto compound = findCompound(tokens, i)) {
            // The index is in range: findCompound returns a value only when a gap and a second
            // word follow.
            const WordToken& secondToken = tokens[i + 2];
            const SpeechWordCheck first = checkWord(token.text, isSentenceStart(tokens, i));
            // The second word follows the first across a plain space, so it cannot start a
            // sentence.
            const SpeechWordCheck second = checkWord(secondToken.text, false);
            // The pair scores the mean of its words, and the joined form gets a 0.2 bonus. Scores
            // of 1.0 and 0.0 give 0.5: a joined confidence of 0.4 counts as 0.6 and wins, one of
            // 0.25 counts as 0.45 and loses. A tie goes to the joined form.
            const float separateScore = (first.score + second.score) * 0.5f;
            const float compoundScore = compound->score + 0.2f;
            // When all three distances are 0 there is no misspelling to repair, and the two words
            // stay apart whatever the scores.
            const bool fixesRecognition =
                compound->distance > 0 || first.distance > 0 || second.distance > 0;
            std::fprintf(stderr,
                         "[SpeechSpellcheck] compound_compare first='%.*s' second='%.*s' "
                         "replacement='%s' compoundScore=%.3f separateScore=%.3f "
                         "fixesRecognition=%d\n",
                         len(token.text), token.text.data(), len(secondToken.text),
                         secondToken.text.data(), compound->replacement.c_str(),
                         static_cast<double>(compoundScore), static_cast<double>(separateScore),
                         fixesRecognition ? 1 : 0);
            if (fixesRecognition && separateScore <= compoundScore) {
                // The joined word takes the place of the first token; the gap and the second word
                // are replaced by nothing, so no stray space is left.
                records.push_back({i, compound->replacement});
                records.push_back({i + 1, std::string()});
                records.push_back({i + 2, std::string()});
                done[i] = done[i + 1] = done[i + 2] = true;
                std::fprintf(stderr,
                             "[SpeechSpellcheck] compound_replace first='%.*s' second='%.*s' "
                             "replacement='%s'\n",
                             len(token.text), token.text.data(), len(secondToken.text),
                             secondToken.text.data(), compound->replacement.c_str());
                continue;
            }
            if (!fixesRecognition) {
                std::fprintf(stderr,
                             "[SpeechSpellcheck] compound_reject first='%.*s' second='%.*s' "
                             "replacement='%s' reason=separate_words_correct\n",
                             len(token.text), token.text.data(), len(secondToken.text),
                             secondToken.text.data(), compound->replacement.c_str());
            }
        }
        // Reached also after a rejected pair. The first word's answer then normally comes from the
        // cache, and the second word gets its own turn later in the loop, where it may pair with
        // the word after it.
        const SpeechWordCheck answer = checkWord(token.text, isSentenceStart(tokens, i));
        if (answer.hasReplacement) {
            std::fprintf(stderr, "[SpeechSpellcheck] replace word='%.*s' replacement='%s'\n",
                         len(token.text), token.text.data(), answer.replacement.c_str());
            records.push_back({i, answer.replacement});
        }
    }
    if (records.empty()) {
        std::fprintf(stderr, "[SpeechSpellcheck] finish modified=0 replacements=0\n");
        return text;
    }
    // The count is of tokens, so one joined pair adds three.
    std::fprintf(stderr, "[SpeechSpellcheck] finish modified=1 replacements=%zu\n", records.size());
    return applyTokenReplacements(text, tokens, records);
}

// Looks for a correction of the word at index and the next one written together. Returns nothing
// when the pair is not eligible, no checker is available, or no correction is acceptable.
std::optional<SpeechWordCheck>
SpeechSpellcheckPass::findCompound(const std::vector<WordToken>& tokens, std::size_t index)
{
    if (index + 2 >= tokens.size())
        return std::nullopt;
    const SpeechSpellcheckOptions opts = options();
    const WordToken& first = tokens[index];
    const WordToken& gap = tokens[index + 1];
    const WordToken& second = tokens[index + 2];
    // A line break in the gap keeps words of different lines apart, and a capitalised name on
    // either side rules the pair out.
    if (!isEligibleWord(first, opts) || gap.kind != WordTokenKind::Space ||
        gap.text.find_first_of("\r\n") != std::string_view::npos || !isEligibleWord(second, opts) ||
        givenWithCapitals(first.text, isSentenceStart(tokens, index)) ||
        givenWithCapitals(second.text, false))
        return std::nullopt;
    const std::string joined = toLowerAscii(first.text) + toLowerAscii(second.text);
    if (joined.size() < opts.minLen)
        return std::nullopt;

    std::lock_guard<std::mutex> lock(m_mutex);
    const auto checker = englishChecker();
    if (!checker)
        return std::nullopt;
    // Only a misspelt joined form is of interest: if the dictionary knows "notebook", "note book"
    // is left as two words.
    if (checker->isCorrect(joined, kEnglish))
        return std::nullopt;
    const int maxDist = static_cast<int>(m_options.maxDist);
    SpellCorrection candidate = checker->bestCorrection(joined, kEnglish, maxDist);
    // The checker's own best correction comes first; the suggestion list is the fallback. The same
    // test is repeated below because the fallback's pick has not passed it yet.
    if (!candidate.found || candidate.text.empty() ||
        !isAcceptableCorrection(joined, candidate.text, m_options.maxDist))
        candidate =
            pickBestSuggestion(joined, checker->suggest(joined, kEnglish), m_options.maxDist);
    if (candidate.found && !candidate.text.empty() &&
        isAcceptableCorrection(joined, candidate.text, m_options.maxDist)) {
        const bool sentenceStart = isSentenceStart(tokens, index);
        SpeechWordCheck answer{true, matchWordCase(candidate.text, sentenceStart),
                               candidate.confidence, candidate.distance};
        std::fprintf(stderr,
                     "[SpeechSpellcheck] compound_candidate first='%.*s' second='%.*s' "
                     "joined='%s' replacement='%s' distance=%d confidence=%.3f "
                     "sentenceStart=%d\n",
                     len(first.text), first.text.data(), len(second.text), second.text.data(),
                     joined.c_str(), answer.replacement.c_str(), answer.distance,
                     static_cast<double>(answer.score), sentenceStart ? 1 : 0);
        return answer;
    }
    std::fprintf(
        stderr, "[SpeechSpellcheck] compound_none first='%.*s' second='%.*s' joined='%s'\n",
        len(first.text), first.text.data(), len(second.text), second.text.data(), joined.c_str());
    return std::nullopt;
}

// Locks m_mutex, so it must not be called with it held. The cache key is in lower case, which lets
// "Teh" and "teh" share one entry; the case of the occurrence is put on afterwards.
SpeechWordCheck SpeechSpellcheckPass::checkWord(std::string_view word, bool sentenceStart)
{
    const std::string key = toLowerAscii(word);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (const auto hit = m_wordCache.find(key); hit != m_wordCache.end()) {
        // Works on a copy, so that finishReplacement does not write this occurrence's case into
        // the cache.
        SpeechWordCheck answer = hit->second;
        finishReplacement(answer, word, sentenceStart);
        std::fprintf(stderr,
                     "[SpeechSpellcheck] cache word='%s' hasReplacement=%d replacement='%s' "
                     "sentenceStart=%d\n",
                     key.c_str(), answer.hasReplacement ? 1 : 0,
                     answer.hasReplacement ? answer.replacement.c_str() : "",
                     sentenceStart ? 1 : 0);
        return answer;
    }
    const auto checker = englishChecker();
    if (!checker) {
        std::fprintf(stderr, "[SpeechSpellcheck] skip word='%s' reason=no_checker language=%s\n",
                     key.c_str(), kEnglish.c_str());
        // Without a checker the word gets the score and distance of a correct one, so run leaves
        // it as it is.
        const SpeechWordCheck answer{false, std::string(), 1.0f, 0};
        storeLocked(key, answer);
        return answer;
    }
    if (checker->isCorrect(key, kEnglish)) {
        // A correct word in lower case is left alone even at a sentence start; only one containing
        // capitals is compared with the form matchWordCase gives.
        const std::string normalized =
            hasUpperAscii(word) ? matchWordCase(key, sentenceStart) : key;
        const bool changedCase = normalized != word;
        std::fprintf(stderr,
                     "[SpeechSpellcheck] correct word='%s' language=%s normalized='%s' "
                     "changedCase=%d sentenceStart=%d\n",
                     key.c_str(), kEnglish.c_str(), normalized.c_str(), changedCase ? 1 : 0,
                     sentenceStart ? 1 : 0);
        storeLocked(key, {changedCase, key, 1.0f, 0});
        return {changedCase, changedCase ? normalized : key, 1.0f, 0};
    }
    const int maxDist = static_cast<int>(m_options.maxDist);
    SpeechWordCheck answer;
    const SpellCorrection best = checker->bestCorrection(key, kEnglish, maxDist);
    // Fetched even when a best correction exists, because the split form that protects a joined
    // name may appear only in this list.
    const std::vector<std::string> suggestions = checker->suggest(key, kEnglish);
    std::optional<std::string> split;
    // The split test has to come before any correction, or a name made of two words could be
    // replaced by a similar dictionary word.
    if (best.found && splitsWord(key, best.text)) {
        split = best.text;
    } else {
        for (const std::string& suggestion : suggestions) {
            if (splitsWord(key, suggestion)) {
                split = suggestion;
                break;
            }
        }
    }
    if (split) {
        // The word is two correct words written as one ("webpack"): a name, kept as it is.
        std::fprintf(stderr,
                     "[SpeechSpellcheck] keep word='%s' reason=joined_words suggestion='%s'\n",
                     key.c_str(), split->c_str());
        // Score 1.0 and distance 0 make run weigh the name as a correct word when it compares a
        // pair.
        answer = {false, key, 1.0f, 0};
    } else if (best.found && !best.text.empty() &&
               isAcceptableCorrection(key, best.text, m_options.maxDist)) {
        answer = {true, best.text, best.confidence, best.distance};
        std::fprintf(stderr,
                     "[SpeechSpellcheck] accept word='%s' replacement='%s' distance=%d "
                     "confidence=%.3f source=bestCorrection\n",
                     key.c_str(), best.text.c_str(), best.distance,
                     static_cast<double>(best.confidence));
    } else {
        std::fprintf(stderr,
                     "[SpeechSpellcheck] misspelled word='%s' language=%s suggestions=%zu "
                     "maxDist=%zu bestCorrection=none\n",
                     key.c_str(), kEnglish.c_str(), suggestions.size(), m_options.maxDist);
        SpellCorrection picked = pickBestSuggestion(key, suggestions, m_options.maxDist);
        // A pick that splits the word or changes its first letter too freely is dropped, and the
        // word then takes the no_replacement branch.
        if (picked.found && !isAcceptableCorrection(key, picked.text, m_options.maxDist))
            picked = {};
        for (const auto& suggestion : suggestions) {
            std::fprintf(stderr,
                         "[SpeechSpellcheck] suggestion word='%s' suggestion='%s' distance=%zu "
                         "accepted=%d\n",
                         key.c_str(), suggestion.c_str(),
                         boundedLevenshtein(key, toLowerAscii(suggestion), m_options.maxDist),
                         picked.found && picked.text == suggestion ? 1 : 0);
        }
        if (picked.found && !picked.text.empty()) {
            answer = {true, picked.text, picked.confidence, picked.distance};
            std::fprintf(stderr,
                         "[SpeechSpellcheck] accept word='%s' replacement='%s' distance=%d "
                         "confidence=%.3f source=suggestions\n",
                         key.c_str(), picked.text.c_str(), picked.distance,
                         static_cast<double>(picked.confidence));
        } else {
            const std::string normalized = matchWordCase(key, sentenceStart);
            const bool changedCase = normalized != word;
            // Score 0 pulls the pair's mean down in run, and a distance one past the limit, 3 for
            // a maxDist of 2, marks the word as misspelt, so that joining it with a neighbour can
            // win.
            answer = {changedCase, key, 0.0f, static_cast<int>(m_options.maxDist) + 1};
            std::fprintf(stderr,
                         "[SpeechSpellcheck] no_replacement word='%s' normalized='%s' "
                         "changedCase=%d sentenceStart=%d\n",
                         key.c_str(), normalized.c_str(), changedCase ? 1 : 0,
                         sentenceStart ? 1 : 0);
        }
    }
    // Stored before the case is applied. Were "The" cached from a sentence start, matchWordCase
    // would keep its capital in mid-sentence too.
    storeLocked(key, answer);
    finishReplacement(answer, word, sentenceStart);
    return answer;
}

} // namespace tolvin::speech
