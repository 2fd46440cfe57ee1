#include "spell/SuggestionRanking.h"

#include "spell/CodePoints.h"

#include <algorithm>
#include <cmath>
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

std::uint32_t rankOf(const WordRanks& ranks, const std::u32string& folded)
{
    const auto it = ranks.find(utf32ToUtf8(folded));
    return it == ranks.end() ? 100000u : it->second;
}

} // namespace

std::vector<std::string> editCandidates(const WordIndex& index, std::string_view word, int maxEdits)
{
    std::vector<std::string> out;
    const WordFormFilter* filter = index.formFilter.get();
    if (!filter || maxEdits <= 0)
        return out;
    const std::u32string w = utf8ToUtf32(word);
    const bool cyrillic =
        std::any_of(w.begin(), w.end(), [](char32_t c) { return c >= 0x0400 && c <= 0x04FF; });
    const std::u32string& alphabet = cyrillic ? cyrillicAlphabet() : latinAlphabet();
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

SpellSuggestion rankSuggestions(const WordRanks& wordRanks, std::string_view word,
                                const std::vector<std::string>& candidates, int maxDistance)
{
    const std::u32string w = foldCase(utf8ToUtf32(word));
    std::string best;
    std::u32string bestFolded;
    int bestDistance = 999999;
    std::size_t bestIndex = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::u32string c = foldCase(utf8ToUtf32(candidates[i]));
        const int d = osaDistance(w, c);
        bool take = false;
        if (d < bestDistance) {
            take = true;
        } else if (d == bestDistance) {
            const bool bestHyphen = best.find('-') != std::string::npos;
            const bool candHyphen = candidates[i].find('-') != std::string::npos;
            if (bestHyphen != candHyphen) {
                take = bestHyphen;
            } else {
                const bool tB = isAdjacentTransposition(w, bestFolded);
                const bool tC = isAdjacentTransposition(w, c);
                if (tB != tC) {
                    take = tC;
                } else {
                    const float sB = std::log(static_cast<float>(rankOf(wordRanks, bestFolded))) +
                                     1.5f * static_cast<float>(bestIndex);
                    const float sC = std::log(static_cast<float>(rankOf(wordRanks, c))) +
                                     1.5f * static_cast<float>(i);
                    take = sC < sB;
                }
            }
        }
        if (take) {
            best = candidates[i];
            bestFolded = c;
            bestDistance = d;
            bestIndex = i;
        }
    }
    if (best.empty() || bestDistance > maxDistance)
        return {};
    const float length = static_cast<float>(std::max<std::size_t>(w.size(), 1));
    return {best, 1.0f - static_cast<float>(bestDistance) / length, bestDistance};
}

} // namespace tolvin
