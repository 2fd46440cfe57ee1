/*
 * Works out which Cyrillic spellings may stand for a Latin word. A recursive walk replaces letter
 * groups and single letters by their possible renderings, and each finished spelling is normalized
 * or rejected. transliterationKeys then caps the list, adds alternates for the last consonant and
 * drops spellings that the Russian checker accepts as words. The built-in terms take a shorter
 * way: their spoken forms are listed by hand and get only the final alternates.
 */
#include "speech/post/TransliterationVariants.h"

#include "core/Utf8.h"
#include "speech/text/SentenceFinishing.h"

#include <algorithm>

namespace tolvin::speech {

namespace {

const std::string kYot = "й";

// No key here is the start of another, so at most one rule fits a position. The first match wins,
// so a new key that begins with an existing one would have to stand before it.
std::vector<TransliterationRule> buildGroupRules(bool atEnd)
{
    std::vector<TransliterationRule> rules = {
        {"tion", {"шн", "шен", "цион"}},
        {"ing", {"инг", "ин"}},
        {"sh", {"ш"}},
        {"ch", {"ч"}},
        {"th", {"т", "з"}},
        {"ph", {"ф"}},
        {"ck", {"к"}},
        {"ey", {"эй", "ей", "и"}},
        {"ay", {"ай", "эй", "аи"}},
        {"ai", {"ай", "эй"}},
        {"ea", {"и", "е", "э"}},
        {"oo", {"у", "оо"}},
        {"ou", {"оу", "ау"}},
        {"ng", {"нг"}},
        {"wh", {"в", "у"}},
    };
    // Only two-letter groups are extended: the end table is used when at most two letters are
    // left, so "tion" and "ing" never match through it. An empty rendering leaves the group
    // silent.
    if (atEnd) {
        for (auto& rule : rules) {
            const std::string_view key = rule.key;
            if (key == "th")
                rule.renderings.push_back("с");
            else if (key == "ck")
                rule.renderings.push_back("г");
            else if (key == "ey" || key == "ay" || key == "ai")
                rule.renderings.push_back("");
            else if (key == "ng")
                rule.renderings.push_back("нк");
        }
    }
    return rules;
}

// One row for each letter from a to z, in order: callers index the table with the letter minus
// 'a', and the end-of-word changes below use the same positions.
std::vector<TransliterationRule> buildLetterRules(bool atEnd)
{
    std::vector<TransliterationRule> rules = {
        {"a", {"а", "е", "э"}},
        {"b", {"б"}},
        {"c", {"к", "с", "ц"}},
        {"d", {"д"}},
        {"e", {"е", "э", "и"}},
        {"f", {"ф"}},
        {"g", {"г", "дж"}},
        {"h", {"х", ""}},
        {"i", {"и", "ай"}},
        {"j", {"дж", "ж", "й"}},
        {"k", {"к"}},
        {"l", {"л"}},
        {"m", {"м"}},
        {"n", {"н"}},
        {"o", {"о", "у"}},
        {"p", {"п"}},
        {"q", {"к", "кью"}},
        {"r", {"р"}},
        {"s", {"с", "з"}},
        {"t", {"т"}},
        {"u", {"у", "ю", "а"}},
        {"v", {"в"}},
        {"w", {"в", "у"}},
        {"x", {"кс", "кз"}},
        {"y", {"ай", "и", "й"}},
        {"z", {"з", "ц"}},
    };
    // These assignments replace the whole row, so the usual renderings are repeated. Row 1 is b,
    // row 4 is e and row 25 is z.
    if (atEnd) {
        rules[1].renderings = {"б", "п"};
        rules[2].renderings = {"к", "с", "ц", "г"};
        rules[3].renderings = {"д", "т"};
        rules[4].renderings = {"е", "э", "и", ""};
        rules[6].renderings = {"г", "к", "дж"};
        rules[10].renderings = {"к", "г"};
        rules[15].renderings = {"п", "б"};
        rules[18].renderings = {"с", "з", "ц"};
        rules[19].renderings = {"т", "д"};
        rules[25].renderings = {"з", "ц", "с"};
    }
    return rules;
}

// Gives 0 for empty text, a value for which finalConsonantAlternates has no entries. Decoding
// stops at the first code point 0.
char32_t lastCodePointOf(const std::string& text)
{
    char32_t last = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = decodeUtf8CodePoint(text, i);
        if (cp == 0)
            break;
        last = cp;
    }
    return last;
}

// A lone "й" may follow only the start of the word or a vowel.
bool yotAllowed(const std::string& prefix)
{
    return prefix.empty() || isRussianVowel(lastCodePointOf(prefix));
}

// Calls back into generateTransliterationVariants once for each rendering, so the choices
// multiply: "git" has 2 for g, 2 for i and 2 for a final t, which makes 8 spellings.
void expand(const TransliterationRule& rule, const std::string& word, std::size_t next,
            const std::string& prefix, std::unordered_set<std::string>& seen,
            std::vector<std::string>& out)
{
    for (const char* rendering : rule.renderings) {
        // Cuts the branch before the rest of the word is expanded. Only a rendering that is
        // exactly "й" is tested; "ай" passes.
        if (kYot == rendering && !yotAllowed(prefix))
            continue;
        generateTransliterationVariants(word, next, prefix + rendering, seen, out);
    }
}

} // namespace

const std::vector<TransliterationRule>& letterGroupRules(bool atWordEnd)
{
    // Built on first use and then only read, so the returned reference stays valid and several
    // threads can share the tables.
    static const std::vector<TransliterationRule> inside = buildGroupRules(false);
    static const std::vector<TransliterationRule> atEnd = buildGroupRules(true);
    return atWordEnd ? atEnd : inside;
}

const std::vector<TransliterationRule>& latinLetterRules(bool atWordEnd)
{
    static const std::vector<TransliterationRule> inside = buildLetterRules(false);
    static const std::vector<TransliterationRule> atEnd = buildLetterRules(true);
    return atWordEnd ? atEnd : inside;
}

// Mostly voiced and voiceless partners, which sound alike at the end of a Russian word. The input
// letter itself is not in the result, so callers keep the original next to the alternates.
std::vector<char32_t> finalConsonantAlternates(char32_t cp)
{
    switch (cp) {
    case U'б': return {U'п'};
    case U'г': return {U'к'};
    case U'д': return {U'т'};
    case U'з': return {U'с', U'ц'};
    case U'к': return {U'г'};
    case U'п': return {U'б'};
    case U'с': return {U'з', U'ц'};
    case U'т': return {U'д'};
    default: return {};
    }
}

// Several spoken forms may lead to one term. The forms are used as lookup keys without any
// conversion, so a new one has to be written in the same lower-case style.
const std::vector<std::pair<std::string, std::string>>& builtinTechTerms()
{
    static const std::vector<std::pair<std::string, std::string>> terms = {
        {"джаваскрипт", "JavaScript"},
        {"тайпскрипт", "TypeScript"},
        {"пайтон", "Python"},
        {"питон", "Python"},
        {"реакт", "React"},
        {"ноуд", "Node"},
        {"нода", "Node"},
        {"линукс", "Linux"},
        {"виндоус", "Windows"},
        {"виндовс", "Windows"},
        {"гитхаб", "GitHub"},
        {"докер", "Docker"},
        {"кубернетис", "Kubernetes"},
        {"кубернетес", "Kubernetes"},
        {"фигма", "Figma"},
        {"слак", "Slack"},
        {"хром", "Chrome"},
        {"свифт", "Swift"},
        {"котлин", "Kotlin"},
        {"андроид", "Android"},
        {"убунту", "Ubuntu"},
        {"постгрес", "PostgreSQL"},
        {"монго", "MongoDB"},
        {"редис", "Redis"},
        {"нгинкс", "Nginx"},
        {"вебпак", "Webpack"},
        {"гит", "Git"},
        {"апи", "API"},
        {"юрл", "URL"},
        {"джсон", "JSON"},
        {"джейсон", "JSON"},
        {"рест", "REST"},
        {"флаттер", "Flutter"},
        {"спринг", "Spring"},
        {"джанго", "Django"},
        {"ларавел", "Laravel"},
        {"бутстрап", "Bootstrap"},
        {"тейлвинд", "Tailwind"},
    };
    return terms;
}

bool isRussianConsonant(char32_t cp)
{
    return isCyrillicCodePoint(cp) && !isRussianVowel(cp);
}

// The word must already be lower-cased, since only a to z and the group keys match. A match hands
// the rest of the word to expand and returns; the loop itself moves on only past other bytes, such
// as the dot in "node.js". Spellings come out depth-first, so those made from the renderings
// listed first come first.
void generateTransliterationVariants(const std::string& word, std::size_t position,
                                     const std::string& prefix,
                                     std::unordered_set<std::string>& seen,
                                     std::vector<std::string>& out)
{
    const std::size_t n = word.size();
    while (position < n) {
        // In "docker" the "ck" has four letters left and uses the inner table, while "e" has two
        // left and may already be dropped.
        const bool atEnd = n - position <= 2;
        for (const auto& rule : letterGroupRules(atEnd)) {
            const std::string_view key = rule.key;
            if (position + key.size() <= n && word.compare(position, key.size(), key) == 0) {
                expand(rule, word, position + key.size(), prefix, seen, out);
                return;
            }
        }
        const char byte = word[position];
        if (byte >= 'a' && byte <= 'z') {
            expand(latinLetterRules(atEnd)[static_cast<std::size_t>(byte - 'a')], word,
                   position + 1, prefix, seen, out);
            return;
        }
        ++position;
    }
    // Reached with nothing when the word has no Latin letters or when each chosen rendering was
    // empty, as "h" can be.
    if (prefix.empty())
        return;
    auto normalized = normalizeVariant(prefix);
    if (!normalized)
        return;
    if (seen.insert(*normalized).second)
        out.push_back(std::move(*normalized));
}

// Runs of one letter shrink to a single letter, so "оо" from "oo" becomes "о". The starting value
// 0 cannot equal a letter, because a decoded 0 ends the loop.
std::string collapseRepeatedLetters(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    char32_t previous = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = decodeUtf8CodePoint(text, i);
        if (cp == 0)
            break;
        if (cp != previous)
            appendUtf8CodePoint(out, cp);
        previous = cp;
    }
    return out;
}

// Collapsing comes first, so the pair checks see the final neighbours. For "cloud" 3 x 2 x 2 = 12
// spellings are tried, and the 4 that begin with "цл" are rejected here.
std::optional<std::string> normalizeVariant(const std::string& variant)
{
    std::string collapsed = collapseRepeatedLetters(variant);
    if (collapsed.empty())
        return std::nullopt;
    char32_t previous = 0;
    std::size_t i = 0;
    while (i < collapsed.size()) {
        const char32_t cp = decodeUtf8CodePoint(collapsed, i);
        if (cp == 0)
            break;
        if (cp == U'й' && previous != 0 && isRussianConsonant(previous))
            return std::nullopt;
        if (previous == U'ц' && isRussianConsonant(cp))
            return std::nullopt;
        previous = cp;
    }
    return collapsed;
}

namespace {

// Where the last code point starts, or nothing when the text is empty or does not decode
// strictly to its end.
std::optional<std::size_t> lastCodePointStart(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto [cp, length] = decodeUtf8CodePointChecked(text, i);
        if (cp == 0 || length == 0)
            return std::nullopt;
        start = i;
        i += length;
    }
    return start;
}

} // namespace

// Cuts at the byte where the last code point starts, as a Cyrillic letter takes two bytes in
// UTF-8. Empty or malformed text comes back unchanged.
std::string replaceLastCodePoint(const std::string& text, char32_t cp)
{
    const auto start = lastCodePointStart(text);
    if (!start)
        return text;
    std::string out = text.substr(0, *start);
    appendUtf8CodePoint(out, cp);
    return out;
}

// The variant stays ahead of its alternates: "гит" adds "гит" and "гид", while a spelling that
// ends in a vowel adds only itself.
void appendWithFinalAlternates(const std::string& variant, std::vector<std::string>& keys)
{
    keys.push_back(variant);
    if (!lastCodePointStart(variant))
        return;
    for (char32_t alternate : finalConsonantAlternates(lastCodePointOf(variant)))
        keys.push_back(replaceLastCodePoint(variant, alternate));
}

TransliterationKeys transliterationKeys(const std::string& word,
                                        const std::shared_ptr<ISpellChecker>& spellChecker)
{
    TransliterationKeys result;
    const std::string lowered = toLowerAscii(word);
    std::unordered_set<std::string> seen;
    std::vector<std::string> variants;
    generateTransliterationVariants(lowered, 0, std::string(), seen, variants);
    // Keeps the front of the depth-first order, so the order of renderings in the rule tables
    // decides which spellings survive.
    if (variants.size() > kMaxTransliterationVariants)
        variants.resize(kMaxTransliterationVariants);
    result.variantCount = variants.size();
    std::vector<std::string> keys;
    for (const auto& variant : variants)
        appendWithFinalAlternates(variant, keys);
    std::unordered_set<std::string> unique;
    std::vector<std::string> distinct;
    // Alternates often repeat another variant. The 8 spellings of "cloud" that end in "д" or "т"
    // give 16 keys, of which 8 are distinct.
    for (auto& key : keys) {
        if (unique.insert(key).second)
            distinct.push_back(std::move(key));
    }
    // Counted before the list is moved into the filter.
    result.keysBeforeFilter = distinct.size();
    result.keys =
        filterVariantsWithSpellChecker(std::move(distinct), spellChecker, SpellPriorityBackground);
    return result;
}

// Keeps the keys that the checker rejects. A key that is a correct Russian word, such as "гид",
// would otherwise turn that word into a Latin term whenever it is dictated. Without a checker or
// its Russian dictionary, the keys pass unfiltered.
std::vector<std::string>
filterVariantsWithSpellChecker(std::vector<std::string> keys,
                               const std::shared_ptr<ISpellChecker>& spellChecker,
                               SpellPriority priority)
{
    if (!spellChecker || keys.empty())
        return keys;
    if (!spellChecker->isAvailable("ru_RU"))
        return keys;
    spellChecker->prepareLanguage("ru_RU", 2);
    std::vector<std::string> kept;
    for (auto& key : keys) {
        if (!spellChecker->isCorrectFast(key, "ru_RU", priority))
            kept.push_back(std::move(key));
    }
    return kept;
}

// Writes to the lookup alone, so these terms do not count as registered words, and they skip the
// spelling filter. "редис" also brings in "редиз" and "редиц".
void seedBuiltinTerms(TermLookup& lookup)
{
    for (const auto& [spoken, term] : builtinTechTerms()) {
        lookup[spoken] = term;
        for (char32_t alternate : finalConsonantAlternates(lastCodePointOf(spoken)))
            lookup[replaceLastCodePoint(spoken, alternate)] = term;
    }
}

} // namespace tolvin::speech
