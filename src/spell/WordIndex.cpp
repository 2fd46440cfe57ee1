#include "spell/WordIndex.h"

#include "spell/CodePoints.h"

#include <mimalloc.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <unordered_set>

namespace tolvin {

namespace {

constexpr double falsePositiveRate = 0.001;
constexpr std::uint32_t maxRankedWords = 100000;

// Reads '\n'-separated lines, dropping one '\r' at the end; an unopenable file has none.
class LineReader
{
public:
    explicit LineReader(const std::string& path) : m_in(pathFromUtf8(path), std::ios::binary) {}
    bool next(std::string& line)
    {
        if (!m_in || !std::getline(m_in, line))
            return false;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    }

private:
    std::ifstream m_in;
};

bool isTokenSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whitespace-separated tokens, as a stream extraction reads them.
std::vector<std::string_view> tokens(std::string_view line, std::size_t limit)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (out.size() < limit) {
        while (i < line.size() && isTokenSpace(line[i]))
            ++i;
        if (i >= line.size())
            break;
        const std::size_t start = i;
        while (i < line.size() && !isTokenSpace(line[i]))
            ++i;
        out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The decimal value a C integer conversion reads from the start of the text; none when it
// reads no digit or the value is outside the 32-bit range.
std::optional<std::uint32_t> decimalFlag(std::string_view text)
{
    const std::string copy(text);
    const char* begin = copy.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT_MIN || value > UINT_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::uint64_t bitsFor(std::uint64_t n)
{
    const double m = std::ceil(-static_cast<double>(n) * std::log(falsePositiveRate) /
                               (std::log(2.0) * std::log(2.0)));
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(m));
}

void returnMemoryToSystem()
{
    mi_collect(true);
}

} // namespace

std::filesystem::path pathFromUtf8(std::string_view utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string hunspellPathArgument(std::string_view utf8, bool windows)
{
    std::string out(utf8);
    if (!windows || out.starts_with("\\\\?\\"))
        return out;
    std::replace(out.begin(), out.end(), '/', '\\');
    if (out.starts_with("\\\\")) // a share: \\server\share -> \\?\UNC\server\share
        return "\\\\?\\UNC\\" + out.substr(2);
    return "\\\\?\\" + out;
}

bool isReadableFile(std::string_view utf8)
{
    std::ifstream in(pathFromUtf8(utf8), std::ios::binary);
    return in.good() && in.peek() != std::ifstream::traits_type::eof();
}

std::uint64_t murmurHash64A(const void* key, std::size_t length, std::uint64_t seed)
{
    constexpr std::uint64_t m = 0xc6a4a7935bd1e995ULL;
    constexpr int r = 47;
    std::uint64_t h = seed ^ (length * m);
    const auto* data = static_cast<const unsigned char*>(key);
    const std::size_t blocks = length / 8;
    for (std::size_t i = 0; i < blocks; ++i) {
        std::uint64_t k = 0;
        for (int b = 7; b >= 0; --b)
            k = k << 8 | data[i * 8 + static_cast<std::size_t>(b)];
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    const unsigned char* tail = data + blocks * 8;
    switch (length & 7) {
    case 7: h ^= std::uint64_t(tail[6]) << 48; [[fallthrough]];
    case 6: h ^= std::uint64_t(tail[5]) << 40; [[fallthrough]];
    case 5: h ^= std::uint64_t(tail[4]) << 32; [[fallthrough]];
    case 4: h ^= std::uint64_t(tail[3]) << 24; [[fallthrough]];
    case 3: h ^= std::uint64_t(tail[2]) << 16; [[fallthrough]];
    case 2: h ^= std::uint64_t(tail[1]) << 8; [[fallthrough]];
    case 1:
        h ^= std::uint64_t(tail[0]);
        h *= m;
        break;
    default: break;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

WordFormFilter::WordFormFilter(std::uint64_t expectedForms)
{
    const std::uint64_t n = std::max<std::uint64_t>(1, expectedForms);
    m_bitCount = bitsFor(n);
    m_probes = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::llround(static_cast<double>(m_bitCount) /
                                                   static_cast<double>(n) * std::log(2.0))));
    const std::size_t words = static_cast<std::size_t>((m_bitCount + 63) / 64);
    m_bits = std::make_unique<std::atomic<std::uint64_t>[]>(words);
    for (std::size_t i = 0; i < words; ++i)
        m_bits[i].store(0, std::memory_order_relaxed);
}

void WordFormFilter::add(std::string_view bytes)
{
    for (std::uint64_t j = 0; j < m_probes; ++j) {
        const std::uint64_t bit = murmurHash64A(bytes.data(), bytes.size(), j) % m_bitCount;
        m_bits[bit / 64].fetch_or(std::uint64_t(1) << (bit % 64), std::memory_order_relaxed);
    }
}

bool WordFormFilter::mayContain(std::string_view bytes) const
{
    for (std::uint64_t j = 0; j < m_probes; ++j) {
        const std::uint64_t bit = murmurHash64A(bytes.data(), bytes.size(), j) % m_bitCount;
        if (!(m_bits[bit / 64].load(std::memory_order_relaxed) & (std::uint64_t(1) << (bit % 64))))
            return false;
    }
    return true;
}

std::u32string foldCase(std::u32string text)
{
    for (char32_t& c : text) {
        if ((c >= U'A' && c <= U'Z') || (c >= 0x0410 && c <= 0x042F))
            c += 32;
        else if (c == 0x0401)
            c = 0x0451;
    }
    return text;
}

bool detectNumericFlags(const std::string& affPath)
{
    LineReader reader(affPath);
    std::string line;
    while (reader.next(line)) {
        const auto parts = tokens(line, 2);
        if (!parts.empty() && parts[0] == "FLAG")
            return parts.size() > 1 && parts[1] == "num";
    }
    return false;
}

void parseAffFile(WordIndex& index, const std::string& affPath, bool numericFlags,
                  std::vector<AffixRule>& suffixRules, std::vector<AffixRule>& prefixRules)
{
    std::unordered_map<std::uint32_t, bool> crossProducts;
    LineReader reader(affPath);
    std::string line;
    while (reader.next(line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto parts = tokens(line, 5);
        if (parts.empty())
            continue;
        if (parts[0] == "REP") {
            if (parts.size() >= 3)
                index.repPairs.push_back({std::string(parts[1]), std::string(parts[2])});
            continue;
        }
        const bool suffix = parts[0] == "SFX";
        if (!suffix && parts[0] != "PFX")
            continue;
        if (parts.size() < 2)
            continue;
        std::uint32_t flag = 0;
        if (numericFlags) {
            const auto value = decimalFlag(parts[1]);
            if (!value)
                continue;
            flag = *value;
        } else {
            const std::u32string cps = utf8ToUtf32(parts[1]);
            if (cps.empty())
                continue;
            flag = static_cast<std::uint32_t>(cps.front());
        }
        if (parts.size() < 3)
            continue;
        if (parts[2] == "Y" || parts[2] == "N") {
            crossProducts[flag] = parts[2] == "Y";
            continue;
        }
        AffixRule rule;
        rule.flag = flag;
        rule.strip = parts[2] == "0" ? std::string() : std::string(parts[2]);
        std::string affix = parts.size() > 3 ? std::string(parts[3]) : std::string();
        if (const auto slash = affix.find('/'); slash != std::string::npos)
            affix.erase(slash);
        rule.affix = affix == "0" ? std::string() : affix;
        rule.condition = parts.size() > 4 ? std::string(parts[4]) : std::string(".");
        const auto known = crossProducts.find(flag);
        rule.crossProduct = known != crossProducts.end() && known->second;
        (suffix ? suffixRules : prefixRules).push_back(std::move(rule));
    }
}

std::vector<std::uint32_t> parseFlagList(std::string_view flags, bool numericFlags)
{
    std::vector<std::uint32_t> out;
    if (flags.empty())
        return out;
    if (!numericFlags) {
        for (char32_t c : utf8ToUtf32(flags))
            out.push_back(static_cast<std::uint32_t>(c));
        return out;
    }
    std::size_t start = 0;
    while (start <= flags.size()) {
        std::size_t comma = flags.find(',', start);
        if (comma == std::string_view::npos)
            comma = flags.size();
        std::string_view piece = flags.substr(start, comma - start);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
            piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t'))
            piece.remove_suffix(1);
        if (!piece.empty())
            if (const auto value = decimalFlag(piece))
                out.push_back(*value);
        start = comma + 1;
    }
    return out;
}

bool affixConditionMatches(std::string_view word, std::string_view condition, bool atEnd)
{
    if (condition.empty() || condition == ".")
        return true;
    struct Item
    {
        enum Kind { Any, Literal, Class } kind = Any;
        bool negated = false;
        std::u32string chars;
    };
    const std::u32string cond = utf8ToUtf32(condition);
    std::vector<Item> items;
    for (std::size_t i = 0; i < cond.size();) {
        const char32_t c = cond[i];
        if (c == U'.') {
            items.push_back({Item::Any, false, {}});
            ++i;
        } else if (c == U'[' || (c == U'^' && i + 1 < cond.size() && cond[i + 1] == U'[')) {
            Item item{Item::Class, false, {}};
            i += c == U'[' ? 1 : 2;
            if (c == U'^')
                item.negated = true;
            else if (i < cond.size() && cond[i] == U'^') {
                item.negated = true;
                ++i;
            }
            while (i < cond.size() && cond[i] != U']')
                item.chars.push_back(cond[i++]);
            if (i < cond.size())
                ++i; // the closing bracket
            items.push_back(std::move(item));
        } else {
            items.push_back({Item::Literal, false, std::u32string(1, c)});
            ++i;
        }
    }
    const std::u32string w = utf8ToUtf32(word);
    if (w.size() < items.size())
        return false;
    const std::size_t offset = atEnd ? w.size() - items.size() : 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const char32_t c = w[offset + i];
        const Item& item = items[i];
        switch (item.kind) {
        case Item::Any: break;
        case Item::Literal:
            if (item.chars[0] != c)
                return false;
            break;
        case Item::Class:
            if ((item.chars.find(c) != std::u32string::npos) == item.negated)
                return false;
            break;
        }
    }
    return true;
}

std::string applyAffix(const AffixRule& rule, std::string_view word, bool isSuffix)
{
    if (isSuffix) {
        if (rule.strip.empty())
            return std::string(word) + rule.affix;
        if (!word.ends_with(rule.strip))
            return {};
        return std::string(word.substr(0, word.size() - rule.strip.size())) + rule.affix;
    }
    if (rule.strip.empty())
        return rule.affix + std::string(word);
    if (!word.starts_with(rule.strip))
        return {};
    return rule.affix + std::string(word.substr(rule.strip.size()));
}

void readDicFile(WordIndex& index, const std::string& dicPath, bool numericFlags,
                 const std::vector<AffixRule>& suffixRules,
                 const std::vector<AffixRule>& prefixRules)
{
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> suffixesByFlag;
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> prefixesByFlag;
    for (std::size_t i = 0; i < suffixRules.size(); ++i)
        suffixesByFlag[suffixRules[i].flag].push_back(i);
    for (std::size_t i = 0; i < prefixRules.size(); ++i)
        prefixesByFlag[prefixRules[i].flag].push_back(i);

    std::unordered_set<std::string> forms;
    LineReader reader(dicPath);
    std::string line;
    bool countLineSeen = false;
    std::vector<std::pair<std::string, bool>> suffixed;
    while (reader.next(line)) {
        if (const auto tab = line.find('\t'); tab != std::string::npos)
            line.erase(tab);
        if (line.empty())
            continue;
        if (!countLineSeen) {
            countLineSeen = true;
            continue;
        }
        const auto slash = line.find('/');
        const std::string word = line.substr(0, slash);
        if (word.empty())
            continue;
        const std::vector<std::uint32_t> flags =
            slash == std::string::npos
                ? std::vector<std::uint32_t>{}
                : parseFlagList(std::string_view(line).substr(slash + 1), numericFlags);
        forms.insert(word);
        suffixed.clear();
        for (std::uint32_t flag : flags) {
            if (const auto it = suffixesByFlag.find(flag); it != suffixesByFlag.end()) {
                for (std::size_t r : it->second) {
                    const AffixRule& rule = suffixRules[r];
                    if (!affixConditionMatches(word, rule.condition, true))
                        continue;
                    std::string derived = applyAffix(rule, word, true);
                    if (derived.empty())
                        continue;
                    forms.insert(derived);
                    suffixed.emplace_back(std::move(derived), rule.crossProduct);
                }
            }
            if (const auto it = prefixesByFlag.find(flag); it != prefixesByFlag.end()) {
                for (std::size_t r : it->second) {
                    const AffixRule& rule = prefixRules[r];
                    if (!affixConditionMatches(word, rule.condition, false))
                        continue;
                    std::string derived = applyAffix(rule, word, false);
                    if (!derived.empty())
                        forms.insert(std::move(derived));
                }
            }
        }
        for (const auto& [form, cross] : suffixed) {
            if (!cross)
                continue;
            for (std::uint32_t flag : flags) {
                const auto it = prefixesByFlag.find(flag);
                if (it == prefixesByFlag.end())
                    continue;
                for (std::size_t r : it->second) {
                    const AffixRule& rule = prefixRules[r];
                    if (!rule.crossProduct || !affixConditionMatches(form, rule.condition, false))
                        continue;
                    std::string derived = applyAffix(rule, form, false);
                    if (!derived.empty())
                        forms.insert(std::move(derived));
                }
            }
        }
    }
    index.wordCount.store(forms.size());
    auto filter = std::make_unique<WordFormFilter>(std::max<std::uint64_t>(1, forms.size()));
    for (const std::string& form : forms)
        filter->add(form);
    index.formFilter = std::move(filter);
}

bool buildWordIndex(WordIndex& index, const std::string& affPath, const std::string& dicPath)
{
    index.ready.store(false, std::memory_order_release);
    index.wordCount.store(0);
    index.formFilter.reset();
    index.repPairs.clear();
    const bool numericFlags = detectNumericFlags(affPath);
    std::vector<AffixRule> suffixRules;
    std::vector<AffixRule> prefixRules;
    parseAffFile(index, affPath, numericFlags, suffixRules, prefixRules);
    readDicFile(index, dicPath, numericFlags, suffixRules, prefixRules);
    const bool ready = index.wordCount.load() != 0;
    index.ready.store(ready, std::memory_order_release);
    return ready;
}

void buildWordRanks(WordRanks& wordRanks, const std::string& dicPath)
{
    LineReader reader(dicPath);
    std::string line;
    if (!reader.next(line))
        return;
    std::uint32_t rank = 1;
    while (rank <= maxRankedWords && reader.next(line)) {
        const std::string word = line.substr(0, line.find('/'));
        if (word.empty())
            continue;
        wordRanks.try_emplace(utf32ToUtf8(foldCase(utf8ToUtf32(word))), rank);
        ++rank;
    }
}

void readWordCounts(WordCounts& counts, const std::string& path)
{
    LineReader reader(path);
    std::string line;
    while (reader.next(line)) {
        const std::size_t tab = line.find('\t');
        if (tab == 0 || tab == std::string::npos)
            continue;
        char* end = nullptr;
        const unsigned long count = std::strtoul(line.c_str() + tab + 1, &end, 10);
        const unsigned long small = *end == '\t' ? std::strtoul(end + 1, nullptr, 10) : 0;
        const auto clamp = [](unsigned long n) {
            return static_cast<std::uint32_t>(std::min<unsigned long>(n, UINT32_MAX));
        };
        counts.try_emplace(utf32ToUtf8(foldCase(utf8ToUtf32(line.substr(0, tab)))), clamp(count),
                           clamp(std::min(small, count)));
    }
}

std::string wordCountsPathFor(const std::string& dicPath)
{
    const std::string suffix = ".dic";
    if (dicPath.size() >= suffix.size() && dicPath.ends_with(suffix))
        return dicPath.substr(0, dicPath.size() - suffix.size()) + ".freq";
    return dicPath + ".freq";
}

void runWordIndexLoader(std::shared_ptr<WordIndex> index, std::string affPath, std::string dicPath)
{
    try {
        buildWordIndex(*index, affPath, dicPath);
    } catch (...) {
        // The index stays not ready; the language works without it.
    }
    returnMemoryToSystem();
}

} // namespace tolvin
