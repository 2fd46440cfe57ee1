#include "spell/SuggestionRanking.h"

#include "core/Utf8.h"
#include "dictionary/WordBoundary.h"
#include "spell/CodePoints.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace tolvin {

namespace {

const std::u32string& latinAlphabet()
{
    static const std::u32string letters = [] {
        std::u32string out;
        for (char32_t c = U'a'; c <= U'z'; ++c)
            out.push_back(c);
        return out;
    }();
    return letters;
}

const std::u32string& cyrillicAlphabet()
{
    static const std::u32string letters = [] {
        std::u32string out;
        for (char32_t c = 0x0430; c <= 0x044F; ++c)
            out.push_back(c);
        out.push_back(0x0451);
        return out;
    }();
    return letters;
}

bool hasCyrillic(std::u32string_view word)
{
    return std::any_of(word.begin(), word.end(), isCyrillicCodePoint);
}

} // namespace

std::vector<std::string> editCandidates(const WordIndex& index, std::string_view word, int maxEdits)
{
    std::vector<std::string> out;
    const WordFormFilter* filter = index.formFilter.get();
    if (!filter || maxEdits <= 0)
        return out;
    const std::u32string w = utf8ToUtf32(word);
    const std::u32string& alphabet = hasCyrillic(w) ? cyrillicAlphabet() : latinAlphabet();
    std::unordered_set<std::string> seen;
    const auto consider = [&](const std::u32string& variant) {
        std::string bytes = utf32ToUtf8(variant);
        if (bytes == word || !seen.insert(bytes).second)
            return;
        if (filter->mayContain(bytes))
            out.push_back(std::move(bytes));
    };
    for (std::size_t i = 0; i < w.size(); ++i) {
        std::u32string v = w;
        v.erase(i, 1);
        consider(v);
    }
    for (std::size_t i = 0; i <= w.size(); ++i)
        for (char32_t letter : alphabet) {
            std::u32string v = w;
            v.insert(v.begin() + static_cast<std::ptrdiff_t>(i), letter);
            consider(v);
        }
    for (std::size_t i = 0; i < w.size(); ++i)
        for (char32_t letter : alphabet) {
            if (letter == w[i])
                continue;
            std::u32string v = w;
            v[i] = letter;
            consider(v);
        }
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
        std::u32string v = w;
        std::swap(v[i], v[i + 1]);
        consider(v);
    }
    return out;
}

std::vector<std::string> repCandidates(const WordIndex& index, std::string_view word)
{
    std::vector<std::string> out;
    const WordFormFilter* filter = index.formFilter.get();
    if (!filter)
        return out;
    std::unordered_set<std::string> seen;
    for (const RepPair& pair : index.repPairs) {
        if (pair.from.empty())
            continue;
        for (std::size_t at = word.find(pair.from); at != std::string_view::npos;
             at = word.find(pair.from, at + 1)) {
            std::string variant(word.substr(0, at));
            variant += pair.to;
            variant += word.substr(at + pair.from.size());
            if (variant == word || !seen.insert(variant).second)
                continue;
            if (filter->mayContain(variant))
                out.push_back(std::move(variant));
        }
    }
    return out;
}

int osaDistance(std::u32string_view a, std::u32string_view b)
{
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    if (n == 0)
        return static_cast<int>(m);
    if (m == 0)
        return static_cast<int>(n);
    std::vector<int> d((n + 1) * (m + 1));
    const auto at = [&](std::size_t i, std::size_t j) -> int& { return d[i * (m + 1) + j]; };
    for (std::size_t i = 0; i <= n; ++i)
        at(i, 0) = static_cast<int>(i);
    for (std::size_t j = 0; j <= m; ++j)
        at(0, j) = static_cast<int>(j);
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j) {
            int best = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1,
                                 at(i - 1, j - 1) + (a[i - 1] != b[j - 1] ? 1 : 0)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                best = std::min(best, at(i - 2, j - 2) + 1);
            at(i, j) = best;
        }
    return at(n, m);
}

bool isAdjacentTransposition(std::u32string_view a, std::u32string_view b)
{
    if (a.size() != b.size())
        return false;
    std::vector<std::size_t> diff;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            diff.push_back(i);
            if (diff.size() > 2)
                return false;
        }
    return diff.size() == 2 && diff[1] == diff[0] + 1 && b[diff[0]] == a[diff[1]] &&
           b[diff[1]] == a[diff[0]];
}

bool areNeighbourKeys(char32_t a, char32_t b)
{
    struct Key
    {
        float x;
        int row;
    };
    static const std::unordered_map<char32_t, Key> keys = [] {
        std::unordered_map<char32_t, Key> out;
        const std::u32string rows[2][3] = {{U"qwertyuiop", U"asdfghjkl", U"zxcvbnm"},
                                           {U"йцукенгшщзхъ", U"фывапролджэ", U"ячсмитьбю"}};
        const float shift[3] = {0.0f, 0.25f, 0.75f};
        for (const auto& layout : rows)
            for (int r = 0; r < 3; ++r)
                for (std::size_t i = 0; i < layout[r].size(); ++i)
                    out[layout[r][i]] = {static_cast<float>(i) + shift[r], r};
        return out;
    }();
    const auto ka = keys.find(a);
    const auto kb = keys.find(b);
    if (ka == keys.end() || kb == keys.end() || a == b)
        return false;
    const bool sameLayout = (a < 0x80) == (b < 0x80);
    const float dx = ka->second.x - kb->second.x;
    const int dy = ka->second.row - kb->second.row;
    return sameLayout && dx * dx + static_cast<float>(dy * dy) < 1.6f;
}

namespace {

// Letters that are written for one another by ear: vowels, and consonants that differ only
// in voice.
bool soundsAlike(char32_t a, char32_t b)
{
    static const std::u32string pairs[] = {
        U"ао", U"еи", U"ея", U"иы", U"её", U"юу", U"ьъ", U"зс", U"бп", U"вф", U"гк", U"дт", U"жш",
        U"ei", U"ae", U"ao", U"iy", U"ou", U"eo", U"au", U"io"};
    for (const std::u32string& p : pairs)
        if ((p[0] == a && p[1] == b) || (p[0] == b && p[1] == a))
            return true;
    return false;
}

// A compound typed small ("po-debconf") or a word that running text also writes small now and
// then ("debian" of package names beside "Debian") is no name typed without its capital.
bool isAlsoWrittenSmall(const WordCounts& wordCounts, const std::u32string& word)
{
    if (word.find(U'-') != std::u32string::npos)
        return true;
    const auto count = wordCounts.find(utf32ToUtf8(word));
    return count != wordCounts.end() && count->second.small >= 2 &&
           count->second.small * 20 >= count->second.total;
}

bool isDoubled(std::u32string_view s, std::size_t i)
{
    return (i > 0 && s[i] == s[i - 1]) || (i + 1 < s.size() && s[i] == s[i + 1]);
}

} // namespace

float typingDistance(std::u32string_view a, std::u32string_view b)
{
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    std::vector<float> d((n + 1) * (m + 1));
    const auto at = [&](std::size_t i, std::size_t j) -> float& { return d[i * (m + 1) + j]; };
    const auto gapA = [&](std::size_t i) { return isDoubled(a, i) ? 0.5f : 1.0f; };
    const auto gapB = [&](std::size_t j) { return isDoubled(b, j) ? 0.5f : 1.0f; };
    at(0, 0) = 0.0f;
    for (std::size_t i = 1; i <= n; ++i)
        at(i, 0) = at(i - 1, 0) + gapA(i - 1);
    for (std::size_t j = 1; j <= m; ++j)
        at(0, j) = at(0, j - 1) + gapB(j - 1);
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j) {
            const char32_t x = a[i - 1];
            const char32_t y = b[j - 1];
            const float change = x == y                                               ? 0.0f
                                 : areNeighbourKeys(x, y) || soundsAlike(x, y) ? 0.6f
                                                                                 : 1.0f;
            float best = std::min({at(i - 1, j) + gapA(i - 1), at(i, j - 1) + gapB(j - 1),
                                   at(i - 1, j - 1) + change});
            if (i > 1 && j > 1 && x == b[j - 2] && a[i - 2] == y)
                best = std::min(best, at(i - 2, j - 2) + 0.7f);
            at(i, j) = best;
        }
    return at(n, m);
}

SpellSuggestion rankSuggestions(const WordCounts& wordCounts, std::string_view word,
                                const std::vector<std::string>& candidates, int maxDistance)
{
    const std::u32string typed = utf8ToUtf32(word);
    const std::u32string w = foldCase(typed);
    const bool typedSplit =
        w.find(U' ') != std::u32string::npos || w.find(U'-') != std::u32string::npos;
    const bool typedCapital = !typed.empty() && typed.front() != w.front();
    const bool allCapitals = typed.size() > 1 && typed == utf8ToUtf32(toUpperUtf8(word));

    struct Scored
    {
        float cost;
        float typing;
        std::size_t index;
        int distance;
        bool split;
    };
    std::vector<Scored> scored;
    bool knownInOtherCapitals = false;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::u32string original = utf8ToUtf32(candidates[i]);
        const std::u32string c = foldCase(original);
        knownInOtherCapitals = knownInOtherCapitals || c == w;
        // A split ("го блин" for "гоблин", "Co upland" for "Coupland") is never typed, but one
        // that comes close to the best says the word may well be right as typed.
        const bool split =
            !typedSplit &&
            (c.find(U' ') != std::u32string::npos || c.find(U'-') != std::u32string::npos);
        const int d = osaDistance(w, c);
        if (d > maxDistance)
            continue;
        // A name for a word typed small only when it is that word with its capital, and never
        // an abbreviation ("ascii" stays).
        if (!typedCapital && original != c) {
            const bool acronym = original.size() > 1 && original[1] != c[1];
            if (c != w || acronym || isAlsoWrittenSmall(wordCounts, w))
                continue;
        }
        float typing = typingDistance(w, c);
        // The first letter is seldom the mistyped one ("cgroup" is no "group"), and letters
        // only added or dropped at the end are more often an ending the dictionary lacks
        // ("keyrings", "контекстах") than a slip.
        const bool firstSwapped = c.size() == w.size() && (areNeighbourKeys(c.front(), w.front()) ||
                                                           soundsAlike(c.front(), w.front()));
        if (!c.empty() && !w.empty() && c.front() != w.front() && !firstSwapped)
            typing += 1.0f;
        if (c != w && (c.starts_with(w) || w.starts_with(c)))
            typing += 0.5f;
        float cost = typing + 0.3f * static_cast<float>(i) + (split ? 1.0f : 0.0f);
        if (const auto count = wordCounts.find(utf32ToUtf8(c)); count != wordCounts.end())
            cost -= 0.3f * std::log1p(static_cast<float>(count->second.total));
        scored.push_back({cost, typing, i, d, split});
    }
    if (scored.empty())
        return {};
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Scored& x, const Scored& y) { return x.cost < y.cost; });
    const float lead = scored.size() > 1 ? scored[1].cost - scored[0].cost : 9.0f;
    // Russian words lie closer together than English ones (each has many forms a letter or
    // two apart), so a Russian candidate must lead by more.
    float gate = (maxDistance <= 1 ? 1.5f : maxDistance == 2 ? 1.1f : 0.7f) -
                 (hasCyrillic(w) ? 0.1f : 0.3f);
    if (w.size() < 7)
        gate += 0.2f * static_cast<float>(7 - w.size());
    if (typedCapital)
        gate += 0.5f;
    const Scored& best = scored.front();
    // A word the dictionary holds in other capitals ("ascii" for "ASCII") is that word, not a
    // slip for another one.
    if (knownInOtherCapitals && best.distance > 0)
        return {};
    // A word in capitals only is an abbreviation or a constant far more often than a slip
    // ("EAGAIN", "CPUID"): at most it becomes the word with only its first capital ("MOSCOW"),
    // never a mix of small letters and capitals ("US-ASCII" is no "us-ASCII").
    if (allCapitals) {
        if (best.distance > 0)
            return {};
        // The same letters as typed (distance 0): only the first may be a capital.
        const std::u32string chosen = utf8ToUtf32(candidates[best.index]);
        if (chosen.front() == w.front() || chosen.substr(1) != w.substr(1))
            return {};
    }
    // However clearly ahead of the others, a candidate that takes more than a slip or two of
    // the fingers to reach stays unused: the word may be right and unknown. A long word far
    // ahead of any other may take a third slip: few words lie that close to a long one.
    const float typingLimit = w.size() >= 9 && lead >= 2.0f ? 1.6f : 1.2f;
    if (best.split || lead < gate || best.typing > typingLimit)
        return {};
    const float length = static_cast<float>(std::max<std::size_t>(w.size(), 1));
    return {candidates[best.index], 1.0f - static_cast<float>(best.distance) / length,
            best.distance};
}

} // namespace tolvin
