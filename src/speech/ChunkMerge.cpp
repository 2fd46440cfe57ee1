/*
 * Joins the transcripts of successive audio chunks into one growing text without repeating the
 * words that both chunks heard. The words at the end of the merged text are compared with those at
 * the start of the next one, by spelling or Russian stem and by their timestamps. If some are
 * shared, the next text is appended from behind them; otherwise it is appended whole. Either way
 * the punctuation and the capital letter at the seam are adjusted so that an unfinished sentence
 * reads on. Chunks have to be merged in order, since only the end of the merged text is compared.
 */
#include "speech/ChunkMerge.h"

#include "core/Utf8.h"
#include "speech/text/SentenceFinishing.h"

#include <algorithm>
#include <cmath>

namespace tolvin::speech {

namespace {

// Tried in this order; the list repeats some endings, which changes nothing.
constexpr std::string_view kRussianEndings[] = {
    "иями",   "ями",  "ами",   "ого",    "ему",   "ыми",    "ими",   "ания", "анию",  "ание",
    "анием",  "ании", "аниях", "аниями", "ению",  "ение",   "ением", "ении", "ениях", "ениями",
    "ация",   "ации", "ацию",  "ацией",  "ациях", "ациями", "ость",  "ости", "остью", "остях",
    "остями", "ого",  "его",   "ому",    "ему",   "ыми",    "ими",   "ая",   "яя",    "ое",
    "ее",     "ые",   "ие",    "ый",     "ий",    "ой",     "ую",    "юю",   "ами",   "ями",
    "ах",     "ях",   "ов",    "ев",     "ей",    "ом",     "ем",    "ам",   "ям",    "ою",
    "ею",     "ой",   "ей",    "ою",     "ею",    "а",      "я",     "ы",    "и",     "у",
    "ю",      "е",    "о"};
// Adding or removing an ending breaks the build until this count is changed too.
static_assert(std::size(kRussianEndings) == 73);

// The first two are in the unit of the word times; the ratio is a share of the shorter word's
// duration.
constexpr double kWindowSlack = 0.35;
constexpr double kMaxMidpointDistance = 0.5;
constexpr double kMinOverlapRatio = 0.3;
constexpr std::size_t kMaxOverlapWords = 6;

// The characters dropped at a seam. Tabs and line breaks are not among them, though `isBlank`
// counts them as blank.
bool isTrimChar(char c)
{
    return c == '.' || c == '!' || c == '?' || c == ',' || c == ' ';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Looks at the last visible character, so "Да. " counts as ended; empty or blank text does not.
bool endsSentence(std::string_view text)
{
    for (auto it = text.rbegin(); it != text.rend(); ++it)
        if (!isBlank(*it))
            return *it == '!' || *it == '.' || *it == '?';
    return false;
}

bool startsWithPunctuation(std::string_view text)
{
    for (char c : text)
        if (!isBlank(c))
            return c == '!' || c == ',' || c == '.' || c == '?';
    return false;
}

std::string lowercased(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size())
        appendUtf8CodePoint(out, toLowerCodePoint(decodeUtf8CodePoint(text, i)));
    return out;
}

// Counts letters rather than bytes: a Cyrillic letter takes two bytes in UTF-8, so `size()` would
// double the stem length.
std::size_t codePointCount(std::string_view text)
{
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        decodeUtf8CodePoint(text, i);
        ++count;
    }
    return count;
}

bool allCyrillic(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = decodeUtf8CodePoint(text, i);
        if (cp < 0x0400 || cp > 0x04FF)
            return false;
    }
    return true;
}

bool validWord(const WordTimestamp& w)
{
    return w.start < w.end;
}

// Both words lie in the window the two chunks share and sit at about the same time.
bool matchInTime(const WordTimestamp& pw, const WordTimestamp& cw, const ChunkMergeContext& c)
{
    if (!validWord(pw) || !validWord(cw) || !c.overlapsPrevious)
        return false;
    // The shared window runs from the later start to the earlier end: chunks 0-10 and 8-18 share
    // 8-10. With the slack, a word must touch 7.65-10.35.
    const double s = std::max(c.previousSourceStart, c.currentSourceStart);
    const double e = std::min(c.previousSourceEnd, c.currentSourceEnd);
    if (!(s < e))
        return false;
    const double ps = pw.start, pe = pw.end, cs = cw.start, ce = cw.end;
    if (pe < s - kWindowSlack || ps > e + kWindowSlack || ce < s - kWindowSlack ||
        cs > e + kWindowSlack)
        return false;
    const double midpointDistance = std::fabs((ps + pe) / 2 - (cs + ce) / 2);
    if (midpointDistance <= kMaxMidpointDistance)
        return true;
    // Long words may have distant midpoints and still coincide: 8.0-9.6 and 9.2-10.0 are 0.8 apart
    // at the middle, but share 0.4 of the shorter 0.8, a ratio of 0.5.
    const double shorter = std::min(pe - ps, ce - cs);
    const double ratio =
        shorter > 0 ? std::max(std::min(pe, ce) - std::max(ps, cs), 0.0) / shorter : 0.0;
    return ratio >= kMinOverlapRatio;
}

// One word matched only by stem still joins adjacent chunks: the previous chunk ends just
// after it and the next begins just before its twin.
bool matchAtAdjacentSeam(const WordTimestamp& pw, const WordTimestamp& cw,
                         const ChunkMergeContext& c)
{
    if (!validWord(pw) || !validWord(cw))
        return false;
    // For example, chunks that meet at 10.0 and 10.3 with words ending at 9.8 and starting at
    // 10.6: the gap is 0.3, the word gap 0.8, and the words lie 0.2 and 0.3 from their chunk
    // edges, so all limits hold.
    const double gap = c.currentSourceStart - c.previousSourceEnd;
    const double wordGap = double(cw.start) - double(pw.end);
    return gap >= -0.1 && gap <= 0.9 && wordGap >= -0.2 && wordGap <= 1.2 &&
           c.previousSourceEnd - pw.end <= 1.2 && cw.start - c.currentSourceStart <= 1.2;
}

std::string_view cut(std::string_view text, std::size_t from, std::size_t to)
{
    // Clamping makes an offset past the end give an empty view, where `substr` would throw.
    from = std::min(from, text.size());
    to = std::clamp(to, from, text.size());
    return text.substr(from, to - from);
}

// Keeps the merged text's copy of the shared words and takes from `next` only what follows them.
// "Мы пошли домой." and "Домой и легли спать" give "Мы пошли домой и легли спать": the full stop
// lies behind the last shared word and is cut off with the rest.
void joinAtOverlap(std::string& merged, std::string_view next, const WordToken& lastMerged,
                   const WordToken& lastShared)
{
    std::string left(cut(merged, 0, lastMerged.end));
    std::string right(cut(next, lastShared.end, next.size()));
    while (!left.empty() && isTrimChar(left.back()))
        left.pop_back();
    std::size_t skip = 0;
    while (skip < right.size() && isTrimChar(right[skip]))
        ++skip;
    right.erase(0, skip);
    if (!endsSentence(left) && !startsWithPunctuation(right))
        lowercaseFirstLetter(right);
    merged = !left.empty() && !right.empty() ? left + " " + right : left + right;
}

// Keeps all of `merged` up to its trailing spaces, including a final full stop, which decides the
// case of the next letter: "Привет." and "Мир" give "Привет. Мир", but "Мы пошли" and "Домой" give
// "Мы пошли домой".
void joinPlainly(std::string& merged, std::string_view next)
{
    const bool sentenceEnded = endsSentence(merged);
    std::size_t skip = 0;
    while (skip < next.size() && isTrimChar(next[skip]))
        ++skip;
    std::string rest(next.substr(skip));
    const bool punctuationFirst = startsWithPunctuation(rest);
    if (!sentenceEnded && !punctuationFirst)
        lowercaseFirstLetter(rest);
    // Checked on `next` because the trimming above has already removed the comma from `rest`. It
    // is put back directly after the last word: "да " and ", но" give "да, но".
    const auto firstVisible = std::find_if_not(next.begin(), next.end(), isBlank);
    if (firstVisible != next.end() && *firstVisible == ',') {
        while (!merged.empty() && merged.back() == ' ')
            merged.pop_back();
        merged += ", ";
        merged += rest;
        return;
    }
    if (!merged.empty() && merged.back() != ' ' && !rest.empty() && rest.front() != ' ' &&
        !punctuationFirst)
        merged += ' ';
    merged += rest;
}

} // namespace

std::vector<WordToken> mergeWordTokens(std::string_view text)
{
    std::vector<WordToken> tokens = tokenizeWords(text);
    // Only the list shrinks; the remaining tokens keep their offsets into `text`, which
    // `joinAtOverlap` uses for cutting.
    std::erase_if(tokens, [](const WordToken& t) {
        return t.kind != WordTokenKind::Cyrillic && t.kind != WordTokenKind::Latin;
    });
    return tokens;
}

void mergeChunkTranscript(std::string& merged, std::string_view next,
                          const ChunkMergeContext& context)
{
    if (merged.empty()) {
        merged = std::string(next);
        return;
    }
    if (next.empty())
        return;
    const std::vector<WordToken> mergedTokens = mergeWordTokens(merged);
    const std::vector<WordToken> nextTokens = mergeWordTokens(next);
    const std::size_t n = findTimedOverlap(mergedTokens, nextTokens, context);
    // `n` never exceeds either token count, so both token accesses are valid.
    if (n >= 1)
        joinAtOverlap(merged, next, mergedTokens.back(), nextTokens[n - 1]);
    else
        joinPlainly(merged, next);
}

// Returns how many words at the end of the merged text are repeated at the start of the next, or
// 0. Tokens and timestamps are paired by their position counted from the seam, so both lists must
// end, or begin, with the same words.
std::size_t findTimedOverlap(const std::vector<WordToken>& mergedTokens,
                             const std::vector<WordToken>& nextTokens,
                             const ChunkMergeContext& context)
{
    if (!context.hasPrevious || !context.previousWords || !context.currentWords)
        return 0;
    const auto& previousWords = *context.previousWords;
    const auto& currentWords = *context.currentWords;
    if (previousWords.empty() || currentWords.empty() || mergedTokens.empty() || nextTokens.empty())
        return 0;
    // Taking the smallest of all four sizes keeps every index below in range.
    const std::size_t k = std::min({kMaxOverlapWords, mergedTokens.size(), nextTokens.size(),
                                    previousWords.size(), currentWords.size()});
    std::size_t best = 0;
    // Every length is tried, because a short one may fail where a longer one fits: for "a b"
    // followed by "a b", length 1 compares "b" with "a", while length 2 matches. The longest match
    // wins.
    for (std::size_t i = 1; i <= k; ++i) {
        bool matches = true;
        bool exactPair = false;
        int stemPairs = 0;
        for (std::size_t j = 0; j < i && matches; ++j) {
            const WordToken& p = mergedTokens[mergedTokens.size() - i + j];
            const WordToken& c = nextTokens[j];
            const WordTimestamp& pw = previousWords[previousWords.size() - i + j];
            const WordTimestamp& cw = currentWords[j];
            const int r = compareMergeTokens(p, c);
            // One pair per length may match by stem only; a second one rejects that length.
            if (r == 0 || (r == 1 && ++stemPairs > 1)) {
                matches = false;
                break;
            }
            if (r == 2)
                exactPair = true;
            if (matchInTime(pw, cw, context))
                continue;
            // Only a single stem match gets this second chance. An identical word that does not
            // match in time is kept as a real repetition.
            if (i == 1 && r == 1 && matchAtAdjacentSeam(pw, cw, context))
                continue;
            matches = false;
        }
        if (matches && (i == 1 || exactPair))
            best = i;
    }
    return best;
}

// Gives 2 for the same word ignoring case, 1 for the same Russian stem and 0 otherwise.
// "компьютера" and "компьютером" both reduce to "компьютер" and give 1; Latin words can only give
// 2 or 0.
int compareMergeTokens(const WordToken& a, const WordToken& b)
{
    const std::string la = lowercased(a.text);
    const std::string lb = lowercased(b.text);
    if (la == lb)
        return 2;
    if (a.kind != WordTokenKind::Cyrillic || b.kind != WordTokenKind::Cyrillic ||
        !allCyrillic(la) || !allCyrillic(lb))
        return 0;
    const auto sa = stripRussianEnding(la);
    const auto sb = stripRussianEnding(lb);
    return sa && sb && *sa == *sb ? 1 : 0;
}

// The first ending in the list that leaves at least five letters wins. For "книгами", "ами" would
// leave the four letters "книг", so the search goes on to "и" and returns "книгам". Empty when no
// ending fits. Expects lowercase input, as the endings are lowercase.
std::optional<std::string> stripRussianEnding(std::string_view word)
{
    for (std::string_view ending : kRussianEndings) {
        if (word.size() <= ending.size() || !word.ends_with(ending))
            continue;
        const std::string_view stem = word.substr(0, word.size() - ending.size());
        if (codePointCount(stem) > 4)
            return std::string(stem);
    }
    return std::nullopt;
}

// Changes at most one letter, Latin or Cyrillic, skipping digits, quotes and other signs before
// it: "5 Домов" becomes "5 домов". A first letter that is already lowercase ends the search, so
// later capitals stay.
void lowercaseFirstLetter(std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        const char32_t cp = decodeUtf8CodePoint(text, i);
        const bool letter = (cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z') ||
                            (cp >= 0x0400 && cp <= 0x04FF);
        if (!letter)
            continue;
        const char32_t lower = toLowerCodePoint(cp);
        if (lower != cp) {
            std::string encoded;
            appendUtf8CodePoint(encoded, lower);
            text.replace(at, i - at, encoded);
        }
        return;
    }
}

} // namespace tolvin::speech
