/*
 * Plans comma, full stop and letter case changes for a dictated Russian text and returns them with
 * a flag that tells whether the text is only a fragment. The text is split into tokens once, and
 * the passes share per-token arrays of deletions, lower-cased forms and flags. Hesitations go
 * first, then the marks before very short sentences, then a left-to-right walk settles the mark
 * and the case at each Cyrillic word. The order matters, because each pass skips what earlier ones
 * deleted. Edits are collected as token replacements and applied in one go at the end, so the
 * passes keep reading the original tokens.
 */
#include "speech/text/CommaPlacement.h"

#include "core/Utf8.h"
#include "speech/text/FoldedWord.h"
#include "speech/text/WordSet.h"
#include "speech/text/WordTokens.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tolvin::speech {

namespace {

// Words that may need a comma before them. conjunctionWantsComma has exceptions for some; a word
// added here without a branch there gets a comma after any previous word. Entries must be lower
// case, because look-ups use the lower-cased token.
const WordSet& commaConjunctions()
{
    static const WordSet set{"а",        "но",       "однако",  "зато",     "что",     "чтобы",
                             "если",     "где",      "когда",   "куда",     "откуда",  "зачем",
                             "отчего",   "хотя",     "который", "которая",  "которое", "которые",
                             "которого", "которой",  "которых", "которому", "которым", "которую",
                             "котором",  "которыми", "как"};
    return set;
}

// Used in three ways: these words are lower-cased inside a sentence, a full stop right after one
// is taken out, and one standing before a "котор" word keeps the comma away, as in "дом, в
// котором".
const WordSet& prepositions()
{
    static const WordSet set{"в",     "на",    "с",   "к",   "о",     "у",   "из",  "от",
                             "по",    "за",    "до",  "без", "для",   "про", "при", "об",
                             "между", "через", "над", "под", "перед", "ко",  "во",  "со"};
    return set;
}

const WordSet& particles()
{
    static const WordSet set{"же",    "ли",      "бы",   "то",  "даже",
                             "разве", "неужели", "ведь", "вот", "вон"};
    return set;
}

// A greeting shortly before a comma protects the capital of the word after it: in "Добрый день,
// Иван" the name stays as it is.
const WordSet& greetingWords()
{
    static const WordSet set{"привет", "здравствуй", "здравствуйте", "добрый",   "доброе",
                             "доброй", "уважаемый",  "уважаемая",    "уважаемые"};
    return set;
}

// Words that carry no content of their own for isFragment. English words are listed too, since
// Latin tokens are counted there. The walk does not test this group.
const WordSet& functionWords()
{
    static const WordSet set{
        "в",     "на",   "с",    "к",    "о",   "у",     "из",    "от",  "по",  "за",    "до",
        "без",   "для",  "про",  "при",  "об",  "между", "через", "над", "под", "перед", "ко",
        "во",    "со",   "и",    "а",    "но",  "или",   "да",    "что", "как", "если",  "чтобы",
        "когда", "пока", "хотя", "либо", "то",  "не",    "ни",    "бы",  "ли",  "же",    "вот",
        "вон",   "ведь", "уж",   "ка",   "a",   "an",    "the",   "in",  "on",  "at",    "to",
        "of",    "for",  "and",  "or",   "but", "not",   "is",    "it",  "by"};
    return set;
}

// Previous words that form a unit with "что", such as "потому что" or "так что", or that govern
// it, as in "за что". Both "еще" and "ещё" are listed so that either spelling matches.
const WordSet& noCommaBeforeChto()
{
    static const WordSet set{"потому", "так",    "пока", "оттого", "только", "разве", "почти",
                             "чуть",   "мало",   "во",   "на",     "за",     "про",   "через",
                             "обо",    "просто", "все",  "или",    "а",      "но",    "да",
                             "ну",     "еще",    "ещё",  "и"};
    return set;
}

// "того" covers "для того чтобы" and "вместо того чтобы": only the one word before "чтобы" is
// compared.
const WordSet& noCommaBeforeChtoby()
{
    static const WordSet set{"того", "для", "вместо", "без", "ради", "и"};
    return set;
}

const WordSet& noCommaBeforeKak()
{
    static const WordSet set{"почти",  "совсем", "вроде", "именно", "прямо", "так",
                             "просто", "только", "а",     "или",    "не",    "и"};
    return set;
}

const WordSet& noCommaBeforeWhere()
{
    static const WordSet set{"там",    "туда", "оттуда", "тогда", "только", "даже",
                             "просто", "и",    "или",    "а",     "но"};
    return set;
}

const WordSet& noCommaBeforeEsli()
{
    static const WordSet set{"даже", "только", "особенно", "а", "но", "и"};
    return set;
}

// What a lower-cased word is for the walk, found with one look-up per token.
enum WordFlag : std::uint8_t {
    kConjunction = 1,  // commaConjunctions
    kPreposition = 2,  // prepositions
    kParticle = 4,     // particles
    kCoordinating = 8, // и, или, либо
    kFunction = 16,    // functionWords
    kGreeting = 32,    // greetingWords
};

// Merges the word groups into one bit mask per word. A word in several groups gets the bits of
// each: "как" is both kConjunction and kFunction, so its mask is 1 + 16 = 17.
class WordFlags
{
public:
    WordFlags()
    {
        add(commaConjunctions(), kConjunction);
        add(prepositions(), kPreposition);
        add(particles(), kParticle);
        add(WordSet{"и", "или", "либо"}, kCoordinating);
        add(functionWords(), kFunction);
        add(greetingWords(), kGreeting);
    }

    std::uint8_t of(std::string_view word) const
    {
        const auto it = m_flags.find(word);
        return it == m_flags.end() ? 0 : it->second;
    }

private:
    void add(const WordSet& words, std::uint8_t flag)
    {
        words.forEach([&](std::string_view w) { m_flags[w] |= flag; });
    }

    std::unordered_map<std::string_view, std::uint8_t> m_flags;
};

// Built on the first call and shared afterwards; the language guarantees a single initialisation
// even when several threads arrive at once.
const WordFlags& wordFlags()
{
    static const WordFlags flags;
    return flags;
}

// "х" followed by one or more "м" ("хм", "хммм").
bool isHmm(std::string_view w)
{
    constexpr std::string_view kH = "х";
    constexpr std::string_view kM = "м";
    // Sizes are in bytes and each of these letters takes two in UTF-8, so the shortest match is
    // four bytes and a lone "х" is refused.
    if (w.size() < kH.size() + kM.size() || !w.starts_with(kH))
        return false;
    for (std::size_t i = kH.size(); i < w.size(); i += kM.size()) {
        if (w.substr(i, kM.size()) != kM)
            return false;
    }
    return true;
}

// Ё (0x0401) lies outside the run from А to Я and needs its own test, as does ё (0x0451) in the
// lower-case twin.
bool isCasedUpper(char32_t cp)
{
    return (cp >= U'A' && cp <= U'Z') || (cp >= 0x0410 && cp <= 0x042F) || cp == 0x0401;
}
bool isCasedLower(char32_t cp)
{
    return (cp >= U'a' && cp <= U'z') || (cp >= 0x0430 && cp <= 0x044F) || cp == 0x0451;
}

// First cased letter upper case, every later cased letter lower case.
bool isCapitalised(std::string_view word)
{
    // Characters without case are skipped. "Дверь" and "Я" pass, while "НДС" fails at its second
    // letter and "iPhone" at its first; a token with no cased letter gives false.
    bool seenFirst = false;
    std::size_t i = 0;
    while (i < word.size()) {
        const char32_t cp = decodeUtf8CodePoint(word, i);
        const bool upper = isCasedUpper(cp);
        if (!upper && !isCasedLower(cp))
            continue;
        if (!seenFirst) {
            if (!upper)
                return false;
            seenFirst = true;
        } else if (upper) {
            return false;
        }
    }
    return seenFirst;
}

// Holds the state of one text for one run(). The text is kept as a view, so the caller's
// characters must outlive the object; placeCommas does this by finishing within a single
// expression.
class CommaPlacer
{
public:
    CommaPlacer(std::string_view text, bool sentenceStart)
        : m_text(text), m_sentenceStart(sentenceStart), m_tokens(tokenizeWords(text)),
          m_deleted(m_tokens.size(), 0), m_lower(m_tokens.size()), m_lowerDone(m_tokens.size(), 0),
          m_removedMark(m_tokens.size(), 0), m_shortSentenceStart(m_tokens.size(), 0),
          m_flags(m_tokens.size(), 0)
    {}

    CommaPlacementResult run()
    {
        removeHesitations();
        glueShortSentences();
        walkCommas();
        CommaPlacementResult result;
        result.isFragment = isFragment();
        // With nothing recorded the text field is left as it was constructed, so the caller can
        // tell an unchanged text from a rewritten one.
        if (!m_replacements.empty())
            result.text = applyTokenReplacements(m_text, m_tokens, m_replacements);
        return result;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // A bit that no WordFlag uses. It marks a cached entry as filled, so that a word in no group
    // is not looked up again on every visit.
    static constexpr std::uint8_t kFlagsKnown = 0x80;

    std::size_t size() const { return m_tokens.size(); }
    WordTokenKind kind(std::size_t i) const { return m_tokens[i].kind; }
    bool is(std::size_t i, std::string_view x) const { return m_tokens[i].text == x; }
    bool deleted(std::size_t i) const { return m_deleted[i] != 0; }
    bool isWord(std::size_t i) const
    {
        return kind(i) == WordTokenKind::Cyrillic || kind(i) == WordTokenKind::Latin ||
               kind(i) == WordTokenKind::Number;
    }
    bool isSentenceMark(std::size_t i) const { return is(i, ".") || is(i, "!") || is(i, "?"); }

    // Lower-cases a token on first use. The cache never changes its size after construction, so
    // returned references and views stay valid while other tokens are being filled in.
    const std::string& lower(std::size_t i)
    {
        if (!m_lowerDone[i]) {
            m_lower[i] = lowerWord(m_tokens[i].text);
            m_lowerDone[i] = 1;
        }
        return m_lower[i];
    }

    std::uint8_t flags(std::size_t i)
    {
        if (!(m_flags[i] & kFlagsKnown))
            m_flags[i] = static_cast<std::uint8_t>(wordFlags().of(lower(i)) | kFlagsKnown);
        return m_flags[i];
    }

    // An empty string deletes the token, and later scans skip it. Any other text leaves the token
    // visible with its original characters, so a "." turned into "," still reads as "."
    // afterwards. Entries follow the order of the passes, not of the tokens.
    void record(std::size_t i, std::string s)
    {
        if (i >= size())
            return;
        m_deleted[i] = s.empty() ? 1 : 0;
        m_replacements.push_back({i, std::move(s)});
    }

    // A Punctuation token whose last character is ".", "!" or "?".
    bool endsSentenceToken(std::size_t i) const
    {
        if (kind(i) != WordTokenKind::Punctuation)
            return false;
        // Only the last byte is compared, so "?!" counts as a sentence end but the single
        // character "…" does not. The token text must not be empty.
        const char last = m_tokens[i].text.back();
        return last == '.' || last == '!' || last == '?';
    }

    // The dot in "3.5" touches a number on both sides and must not split the sentence; in "3. 5"
    // the gap makes it an ordinary full stop.
    bool isDecimalDot(std::size_t i) const
    {
        if (i == 0 || i + 1 >= size() || deleted(i - 1) || deleted(i + 1) || !is(i, "."))
            return false;
        return kind(i - 1) == WordTokenKind::Number && kind(i + 1) == WordTokenKind::Number &&
               m_tokens[i - 1].end == m_tokens[i].start && m_tokens[i].end == m_tokens[i + 1].start;
    }

    // Looks back over at most three words, without crossing a sentence end. For the second comma
    // of "Привет, Иван, Как дела" it passes "Иван" and finds "привет".
    bool precededByGreeting(std::size_t comma)
    {
        int words = 0;
        for (std::size_t k = comma; k-- > 0;) {
            if (deleted(k))
                continue;
            if (endsSentenceToken(k))
                return false;
            if (!isWord(k))
                continue;
            if (flags(k) & kGreeting)
                return true;
            if (++words == 3)
                return false;
        }
        return false;
    }

    // Deletes "э", chains such as "э-э-э" and "хм" together with one neighbouring comma and the
    // spaces that would be left double. "да, э, нет" loses the first comma, the space and "э",
    // which gives "да, нет".
    void removeHesitations()
    {
        std::size_t p = 0;
        while (p < size()) {
            if (deleted(p) || kind(p) != WordTokenKind::Cyrillic) {
                ++p;
                continue;
            }
            const std::string& w = lower(p);
            std::size_t last = p;
            if (w == "э") {
                // Each round takes one hyphen and one more "э", with spaces allowed around the
                // hyphen. A hyphen followed by anything else is left outside the chain.
                while (last + 2 < size()) {
                    std::size_t h = last + 1;
                    while (h < size() && !deleted(h) && kind(h) == WordTokenKind::Space)
                        ++h;
                    if (h >= size() || deleted(h) || !is(h, "-"))
                        break;
                    std::size_t e = h + 1;
                    while (e < size() && !deleted(e) && kind(e) == WordTokenKind::Space)
                        ++e;
                    if (e >= size() || deleted(e) || kind(e) != WordTokenKind::Cyrillic ||
                        lower(e) != "э")
                        break;
                    last = e;
                }
            } else if (!isHmm(w)) {
                ++p;
                continue;
            }

            std::size_t rangeStart = p;
            std::size_t rangeEnd = last;
            bool commaBefore = false;
            // A comma before the hesitation is preferred. Dashes and similar marks are passed over
            // in the search, but a word or a sentence mark ends it.
            for (std::size_t k = p; k-- > 0;) {
                if (deleted(k))
                    continue;
                const WordTokenKind kk = kind(k);
                if (kk == WordTokenKind::Space || kk == WordTokenKind::Mixed ||
                    kk == WordTokenKind::Other)
                    continue;
                if (kk == WordTokenKind::Punctuation) {
                    if (is(k, ",")) {
                        rangeStart = k;
                        commaBefore = true;
                        break;
                    }
                    if (isSentenceMark(k))
                        break;
                    continue;
                }
                break; // a word
            }
            // The comma after is taken only when there was none before; taking both would leave
            // the words on either side with no comma between them.
            if (!commaBefore) {
                for (std::size_t k = rangeEnd + 1; k < size(); ++k) {
                    const WordTokenKind kk = kind(k);
                    if (deleted(k) || kk == WordTokenKind::Space || kk == WordTokenKind::Mixed ||
                        kk == WordTokenKind::Other)
                        continue;
                    if (kk == WordTokenKind::Punctuation && is(k, ","))
                        rangeEnd = k;
                    break;
                }
            }
            // The spaces before the range go with it and those after it stay, so one gap remains:
            // "ну э да" becomes "ну да". At the start of the text there is nothing on the left to
            // separate, so the spaces after it go instead.
            while (rangeStart > 0 && !deleted(rangeStart - 1) &&
                   kind(rangeStart - 1) == WordTokenKind::Space)
                --rangeStart;
            if (rangeStart == 0) {
                while (rangeEnd + 1 < size() && !deleted(rangeEnd + 1) &&
                       kind(rangeEnd + 1) == WordTokenKind::Space)
                    ++rangeEnd;
            } else if (rangeEnd + 1 < size()) {
                const std::size_t before = rangeStart - 1;
                const std::size_t after = rangeEnd + 1;
                // When a whole sentence was a hesitation, its own mark must go too: "Да. Хм. Нет"
                // becomes "Да. Нет" and not "Да.. Нет".
                if (kind(before) == WordTokenKind::Punctuation && isSentenceMark(before) &&
                    kind(after) == WordTokenKind::Punctuation && isSentenceMark(after))
                    ++rangeEnd;
            }
            for (std::size_t k = rangeStart; k <= rangeEnd; ++k)
                record(k, std::string());
            p = rangeEnd + 1;
        }
    }

    // Joins a sentence of one or two words to the one before it: "Я приду завтра. Наверное
    // вечером." becomes "Я приду завтра наверное вечером." A text with fewer than three words in
    // total is left alone, since there it would join short answers.
    void glueShortSentences()
    {
        std::size_t words = 0;
        for (std::size_t i = 0; i < size() && words < 3; ++i) {
            if (!deleted(i) && isWord(i))
                ++words;
        }
        if (words < 3)
            return;

        std::size_t count = 0;
        std::size_t firstWord = kNone;
        std::size_t lastMark = kNone;
        // Decides about the mark before the sentence just finished, not the one that ends it. The
        // first sentence has no such mark, and a stretch without words keeps its mark.
        auto closeSentence = [&] {
            if ((count == 1 || count == 2) && lastMark != kNone) {
                m_removedMark[lastMark] = 1;
                if (firstWord != kNone)
                    m_shortSentenceStart[firstWord] = 1;
            }
        };
        for (std::size_t i = 0; i < size(); ++i) {
            if (deleted(i))
                continue;
            if (isWord(i)) {
                ++count;
                if (firstWord == kNone)
                    firstWord = i;
            } else if (endsSentenceToken(i) && !isDecimalDot(i)) {
                closeSentence();
                count = 0;
                firstWord = kNone;
                lastMark = i;
            }
        }
        // Handles a last sentence without a closing mark. After a closing mark the count is zero
        // and nothing happens.
        closeSentence();

        for (std::size_t i = 0; i < size(); ++i) {
            if (!m_removedMark[i])
                continue;
            // Neighbours are looked for past deleted tokens, so that a mark whose neighbour
            // went with a hesitation does not leave two spaces.
            std::size_t after = i + 1;
            while (after < size() && deleted(after))
                ++after;
            std::size_t before = i;
            while (before > 0 && deleted(before - 1))
                --before;
            const bool spaceAfter = after < size() && kind(after) == WordTokenKind::Space;
            const bool spaceBefore = before > 0 && kind(before - 1) == WordTokenKind::Space;
            // Without a space on either side the mark becomes one, so "да.нет" turns into "да нет"
            // and the words do not run together.
            record(i, spaceAfter || spaceBefore ? std::string() : std::string(" "));
        }
    }

    // Whether a comma belongs before the conjunction or relative word at p.
    bool conjunctionWantsComma(std::size_t p)
    {
        std::string_view prev;
        // Finds the nearest word to the left, passing over numbers and existing commas. Any other
        // mark stops the search with prev empty, which matches no exception, so the answer is then
        // yes.
        for (std::size_t k = p; k-- > 0;) {
            const WordTokenKind kk = kind(k);
            if (deleted(k) || kk == WordTokenKind::Number || kk == WordTokenKind::Space ||
                kk == WordTokenKind::Mixed || kk == WordTokenKind::Other || is(k, ","))
                continue;
            if (kk == WordTokenKind::Cyrillic || kk == WordTokenKind::Latin)
                prev = lower(k);
            break;
        }
        const std::string& w = lower(p);
        if (w == "что")
            return !noCommaBeforeChto().contains(prev);
        if (w == "чтобы")
            return !noCommaBeforeChtoby().contains(prev);
        if (w == "как")
            return !noCommaBeforeKak().contains(prev);
        if (w.starts_with("котор"))
            return !prepositions().contains(prev);
        if (w == "где" || w == "когда" || w == "куда" || w == "откуда")
            return !noCommaBeforeWhere().contains(prev);
        if (w == "если")
            return !noCommaBeforeEsli().contains(prev);
        return true; // а, но, однако, зато, зачем, отчего, хотя
    }

    // For each Cyrillic word, decides whether a comma is wanted and whether the word loses its
    // capital, then looks back as far as the previous word or number to reuse, replace or drop the
    // mark found there. Latin words and numbers are not edited and leave the sentence state as it
    // was.
    void walkCommas()
    {
        bool atSentenceStart = m_sentenceStart;
        bool firstWordPending = true;
        int andCount = 0;

        for (std::size_t p = 0; p < size(); ++p) {
            if (deleted(p))
                continue;
            // A mark that glueShortSentences turned into a space is not deleted and still reads as
            // a full stop, hence the separate m_removedMark test.
            if (endsSentenceToken(p) && !isDecimalDot(p) && !m_removedMark[p]) {
                atSentenceStart = true;
                andCount = 0;
                continue;
            }
            if (kind(p) != WordTokenKind::Cyrillic)
                continue;

            const std::string w = lower(p);
            const std::uint8_t f = flags(p);
            bool conj = (f & kConjunction) != 0;
            bool coord = (f & kCoordinating) != 0;
            bool minor = (f & (kPreposition | kParticle)) != 0;
            // In "что-то" or "как-нибудь" the first half is part of a longer word, so it must not
            // be treated as a conjunction or particle.
            const bool hyphenBound =
                p + 1 < size() && !deleted(p + 1) && kind(p + 1) == WordTokenKind::Punctuation &&
                m_tokens[p + 1].text.starts_with("-") && m_tokens[p + 1].start == m_tokens[p].end;
            if (hyphenBound)
                conj = coord = minor = false;

            bool wantComma = false;
            if (conj) {
                wantComma = conjunctionWantsComma(p);
            } else if (w == "и") {
                // The second "и" of a sentence and each later one ask for a comma: "кофе и чай и
                // сок" becomes "кофе и чай, и сок". "или" and "либо" never ask for one.
                ++andCount;
                wantComma = andCount >= 2;
            }
            bool conjLike;
            // The word that opens the text at a sentence start has nothing to be joined to, so it
            // gets no comma and keeps its case. When the text continues an earlier one, a leading
            // conjunction is handled like any other.
            if (firstWordPending && atSentenceStart) {
                wantComma = conj = false;
                conjLike = false;
            } else {
                conjLike = conj || coord;
            }

            bool lowerIt = m_shortSentenceStart[p] != 0;
            if (conjLike) {
                // A conjunction is lower-cased even after a full stop, because that mark is
                // replaced or dropped below and the two sentences become one.
                lowerIt = lowerIt || !firstWordPending || wantComma;
            } else if (minor) {
                lowerIt = lowerIt || !atSentenceStart;
            }

            std::string_view prevWord;
            std::size_t prevIndex = kNone;
            std::size_t nearestMark = kNone;
            std::size_t endMark = kNone;
            // Passes spaces and mixed tokens and remembers the nearest mark and the nearest
            // sentence end. A number also stops the search but leaves prevWord empty, so it never
            // counts as a function word.
            for (std::size_t k = p; k-- > 0;) {
                if (deleted(k))
                    continue;
                const WordTokenKind kk = kind(k);
                if (kk == WordTokenKind::Cyrillic || kk == WordTokenKind::Latin) {
                    prevWord = lower(k);
                    prevIndex = k;
                    break;
                }
                if (kk == WordTokenKind::Number) {
                    prevIndex = k;
                    break;
                }
                if (kk == WordTokenKind::Punctuation && !m_removedMark[k]) {
                    if (nearestMark == kNone)
                        nearestMark = k;
                    if (endMark == kNone && endsSentenceToken(k))
                        endMark = k;
                }
            }

            // A capital after a plain comma is lowered: "Мы вошли, Дверь закрылась" gets "дверь".
            // Abbreviations such as "НДС" are not capitalised in this sense and keep their
            // letters.
            if (endMark == kNone && !atSentenceStart && !hyphenBound && nearestMark != kNone &&
                is(nearestMark, ",") && isCapitalised(m_tokens[p].text) &&
                !precededByGreeting(nearestMark))
                lowerIt = true;

            bool prevFunction = false;
            if (!prevWord.empty()) {
                // The "то" of "кто-то" is listed as a particle, but as the second half of a
                // hyphenated word it can end a sentence, so the full stop after it stays.
                const bool secondHalf = prevIndex > 0 && !deleted(prevIndex - 1) &&
                                        is(prevIndex - 1, "-") &&
                                        m_tokens[prevIndex - 1].end == m_tokens[prevIndex].start;
                prevFunction =
                    !secondHalf && (flags(prevIndex) &
                                    (kPreposition | kParticle | kConjunction | kCoordinating)) != 0;
            }

            // A sentence cannot end on a preposition or conjunction, so the mark goes: "Мы поехали
            // на. Дачу всей семьёй" becomes "Мы поехали на дачу всей семьёй". The mark and the
            // wish for a comma are cleared because both are settled here, and the steps below
            // would otherwise act on them again.
            if (endMark != kNone && prevFunction) {
                record(endMark, wantComma ? "," : "");
                lowerIt = true;
                if (nearestMark == endMark)
                    nearestMark = kNone;
                endMark = kNone;
                wantComma = false;
            }
            // Takes out a comma that splits a fixed pair: in "потому, что" the look-back passes
            // the comma, finds "потому" and wants none. A comma before "и" stays, since "и" is not
            // in the conjunction group.
            if (!wantComma && conj && nearestMark != kNone && is(nearestMark, ","))
                record(nearestMark, std::string());

            const std::string& own = lowerIt ? w : std::string(m_tokens[p].text);
            bool wordWritten = false;
            if (conjLike) {
                // "Я пришёл домой. Но никого нет" becomes "Я пришёл домой, но никого нет". A first
                // "и" wants no comma, so before it the full stop is just deleted.
                if (endMark != kNone) {
                    record(endMark, wantComma ? "," : "");
                } else if (wantComma && nearestMark == kNone) {
                    // The comma replaces the space before the word. With no space token there, as
                    // at the start of a continued text, it is written with the word itself: "Но
                    // потом" becomes ", но потом". If another mark, such as a dash, already stands
                    // there, nothing is added.
                    if (p != 0 && !deleted(p - 1) && kind(p - 1) == WordTokenKind::Space) {
                        record(p - 1, ", ");
                    } else {
                        record(p, ", " + own);
                        wordWritten = true;
                    }
                }
            }
            // Skipped when the word was already written with its comma, so the token does not get
            // a second replacement, and when the case is already right, so an unchanged text
            // records nothing.
            if (!wordWritten && lowerIt && m_tokens[p].text != w)
                record(p, w);

            atSentenceStart = false;
            firstWordPending = false;
        }
    }

    // True when at most one number or content word is left, as in "в Москве" or an empty text. It
    // must run after the deletions, so that hesitations are not counted.
    bool isFragment()
    {
        int count = 0;
        for (std::size_t i = 0; i < size() && count < 2; ++i) {
            if (deleted(i))
                continue;
            if (kind(i) == WordTokenKind::Number)
                ++count;
            else if ((kind(i) == WordTokenKind::Cyrillic || kind(i) == WordTokenKind::Latin) &&
                     !(flags(i) & kFunction))
                ++count;
        }
        return count <= 1;
    }

    std::string_view m_text;
    bool m_sentenceStart;
    // Must stay declared ahead of the arrays below: members are initialised in this order, and the
    // arrays take their size from the tokens.
    std::vector<WordToken> m_tokens;
    std::vector<char> m_deleted;
    std::vector<std::string> m_lower;
    std::vector<char> m_lowerDone;
    std::vector<char> m_removedMark;
    // Set on the first word of a sentence joined to the one before it. The walk reads it to lower
    // that word, and only for Cyrillic ones, so a Latin name keeps its capital.
    std::vector<char> m_shortSentenceStart;
    std::vector<std::uint8_t> m_flags;
    std::vector<TokenReplacement> m_replacements;
};

} // namespace

CommaPlacementResult placeCommas(std::string_view text, bool sentenceStart)
{
    return CommaPlacer(text, sentenceStart).run();
}

} // namespace tolvin::speech
