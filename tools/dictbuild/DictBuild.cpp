// Turns a Hunspell dictionary into the files the program reads from its "Dictionaries" folder:
//   - the main dictionary image (a double-array trie of every lower-cased word form), and
//   - the short-word list: the lower-cased forms of one to three letters, one a line, that the
//     wrong-layout detector preloads;
//   - the capitals list: the lower-cased forms of the entries Hunspell has only in capitals
//     ("RFC", "C"), one a line; typed in capitals they are words, whatever their conversion.
//
// Every .dic entry is expanded with the .aff's prefix and suffix rules (cross products
// included) and each form is kept only when Hunspell itself accepts it, so the word list is
// exactly the forms Hunspell knows for its entries. The lists serve wrong-layout detection,
// so some forms are left out:
//   - entries Hunspell has only in capitals (abbreviations such as "YT"), which nobody types
//     in lower case, unless the same word is also an entry in small letters;
//   - single letters that are not words of the language;
//   - with word frequencies of real text (--freq for this language, --other-freq for the
//     other one): forms that never occur in that text, or a hundred times more rarely than
//     their other-layout form occurs in the other one, when that form is a frequent word of
//     the other language (a rare "еру" would keep "the" typed on the Russian layout from
//     being corrected).
// What is left out is written to --left-out and summarised on the standard output, as is the
// coverage of the real text: the share of its words that Hunspell accepts but the list lacks.
//
// Usage: tolvin_dictbuild --lang en|ru --dic X.dic --aff X.aff --dat OUT.dat
//                         --short OUT-short.txt [--capitals OUT-caps.txt] [--left-out OUT.txt]
//                         [--freq OWN.tsv --other-freq OTHER.tsv]
#include "core/Utf8.h"
#include "common/AtomicFile.h"
#include "dictionary/DoubleArrayBuilder.h"
#include "input/LayoutMaps.h"

#include <hunspell.hxx>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// A word of the other language counts as frequent from this many occurrences per million
// words of its text.
constexpr std::size_t kFrequentPerMillion = 500;
// A word of this language is rare against its other-layout form when it is this many times
// rarer in its own text.
constexpr double kRarerBy = 100.0;

std::vector<char32_t> codePoints(std::string_view text)
{
    std::vector<char32_t> out;
    std::size_t index = 0;
    while (index < text.size())
        out.push_back(tolvin::decodeUtf8CodePoint(text, index));
    return out;
}

std::string fromCodePoints(const std::vector<char32_t>& cps, std::size_t begin, std::size_t end)
{
    std::string out;
    for (std::size_t i = begin; i < end; ++i)
        tolvin::appendUtf8CodePoint(out, cps[i]);
    return out;
}

// One element of an affix condition: a character, "." or a [set] / [^set].
struct ConditionElement
{
    bool any = false;
    bool negated = false;
    std::u32string chars;

    bool matches(char32_t cp) const
    {
        if (any)
            return true;
        const bool in = chars.find(cp) != std::u32string::npos;
        return negated ? !in : in;
    }
};

std::vector<ConditionElement> parseCondition(std::string_view text)
{
    std::vector<ConditionElement> out;
    const std::vector<char32_t> cps = codePoints(text);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        ConditionElement element;
        if (cps[i] == U'.') {
            element.any = true;
        } else if (cps[i] == U'[') {
            ++i;
            if (i < cps.size() && cps[i] == U'^') {
                element.negated = true;
                ++i;
            }
            while (i < cps.size() && cps[i] != U']')
                element.chars.push_back(cps[i++]);
        } else {
            element.chars.push_back(cps[i]);
        }
        out.push_back(std::move(element));
    }
    if (out.size() == 1 && out[0].any)
        out.clear();
    return out;
}

struct AffixRule
{
    std::vector<char32_t> strip;
    std::vector<char32_t> add;
    std::vector<ConditionElement> condition;
};

struct AffixClass
{
    bool prefix = false;
    bool crossProduct = false;
    std::vector<AffixRule> rules;
};

struct AffixFile
{
    std::map<char32_t, AffixClass> classes;
    std::u32string skipFlags; // entries with these flags are no words on their own
};

AffixFile readAffixFile(const std::filesystem::path& path)
{
    AffixFile aff;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "ONLYINCOMPOUND" || kind == "NEEDAFFIX" || kind == "FORBIDDENWORD") {
            std::string flag;
            fields >> flag;
            if (!flag.empty())
                aff.skipFlags.push_back(codePoints(flag).front());
            continue;
        }
        if (kind != "SFX" && kind != "PFX")
            continue;
        std::string flag, second, third, condition;
        fields >> flag >> second >> third;
        if (flag.empty() || third.empty())
            continue;
        AffixClass& cls = aff.classes[codePoints(flag).front()];
        cls.prefix = kind == "PFX";
        if (second == "Y" || second == "N") {
            // The class header: cross-product flag and rule count.
            cls.crossProduct = second == "Y";
            continue;
        }
        fields >> condition;
        AffixRule rule;
        if (second != "0")
            rule.strip = codePoints(second);
        const std::string add = third.substr(0, third.find('/'));
        if (add != "0")
            rule.add = codePoints(add);
        rule.condition = parseCondition(condition.empty() ? "." : condition);
        cls.rules.push_back(std::move(rule));
    }
    return aff;
}

bool conditionHolds(const AffixRule& rule, const std::vector<char32_t>& word, bool prefix)
{
    const std::size_t n = rule.condition.size();
    if (word.size() < n || word.size() < rule.strip.size())
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t cp = prefix ? word[i] : word[word.size() - n + i];
        if (!rule.condition[i].matches(cp))
            return false;
    }
    if (prefix)
        return std::equal(rule.strip.begin(), rule.strip.end(), word.begin());
    return std::equal(rule.strip.begin(), rule.strip.end(), word.end() - rule.strip.size());
}

std::vector<char32_t> applyRule(const AffixRule& rule, const std::vector<char32_t>& word,
                                bool prefix)
{
    std::vector<char32_t> out;
    if (prefix) {
        out = rule.add;
        out.insert(out.end(), word.begin() + rule.strip.size(), word.end());
    } else {
        out.assign(word.begin(), word.end() - rule.strip.size());
        out.insert(out.end(), rule.add.begin(), rule.add.end());
    }
    return out;
}

// Every form the affix rules derive from one entry, the entry itself included.
void expandEntry(const AffixFile& aff, const std::vector<char32_t>& stem,
                 const std::u32string& flags, std::vector<std::vector<char32_t>>& out)
{
    out.clear();
    out.push_back(stem);
    std::vector<std::vector<char32_t>> crossSuffixed;
    for (char32_t flag : flags) {
        const auto found = aff.classes.find(flag);
        if (found == aff.classes.end() || found->second.prefix)
            continue;
        for (const AffixRule& rule : found->second.rules) {
            if (!conditionHolds(rule, stem, false))
                continue;
            out.push_back(applyRule(rule, stem, false));
            if (found->second.crossProduct)
                crossSuffixed.push_back(out.back());
        }
    }
    for (char32_t flag : flags) {
        const auto found = aff.classes.find(flag);
        if (found == aff.classes.end() || !found->second.prefix)
            continue;
        for (const AffixRule& rule : found->second.rules) {
            if (!conditionHolds(rule, stem, true))
                continue;
            out.push_back(applyRule(rule, stem, true));
            if (!found->second.crossProduct)
                continue;
            for (const auto& suffixed : crossSuffixed) {
                if (suffixed.size() >= rule.strip.size() &&
                    std::equal(rule.strip.begin(), rule.strip.end(), suffixed.begin()))
                    out.push_back(applyRule(rule, suffixed, true));
            }
        }
    }
}

bool isLetter(char32_t cp)
{
    return tolvin::isAsciiLetter(cp) || cp == 0x0401 || cp == 0x0451 ||
           (cp >= 0x0410 && cp <= 0x044F);
}

bool isCapital(char32_t cp)
{
    return (cp >= U'A' && cp <= U'Z') || cp == 0x0401 || (cp >= 0x0410 && cp <= 0x042F);
}

// The number of capitals of an entry written only in capitals, 0 for any other entry.
std::size_t capitalsOnly(std::string_view stem)
{
    std::size_t capitals = 0;
    std::size_t index = 0;
    while (index < stem.size()) {
        const char32_t cp = tolvin::decodeUtf8CodePoint(stem, index);
        if (isLetter(cp) && !isCapital(cp))
            return 0;
        capitals += isCapital(cp);
    }
    return capitals;
}

bool isShortLetterWord(std::string_view word)
{
    std::size_t index = 0;
    std::size_t count = 0;
    while (index < word.size()) {
        const auto [cp, length] = tolvin::decodeUtf8CodePointChecked(word, index);
        if (length == 0 || cp == 0 || !isLetter(cp) || ++count > 3)
            return false;
        index += length;
    }
    return count > 0;
}

std::size_t letterCount(std::string_view word)
{
    std::size_t count = 0;
    std::size_t index = 0;
    while (index < word.size())
        count += isLetter(tolvin::decodeUtf8CodePoint(word, index));
    return count;
}

// "word<TAB>count[<TAB>small]" lines.
std::unordered_map<std::string, std::size_t> readFrequencies(const std::filesystem::path& path)
{
    std::unordered_map<std::string, std::size_t> counts;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        counts[line.substr(0, tab)] = std::strtoull(line.c_str() + tab + 1, nullptr, 10);
    }
    return counts;
}

bool writeLines(const std::vector<std::string>& lines, const std::filesystem::path& path)
{
    std::string content;
    for (const std::string& line : lines) {
        content += line;
        content += '\n';
    }
    return tolvin::tools::writeFileAtomically(path, content);
}

int usage()
{
    std::cerr << "usage: tolvin_dictbuild --lang en|ru --dic X.dic --aff X.aff --dat OUT.dat "
                 "--short OUT-short.txt [--capitals OUT-caps.txt] [--left-out OUT.txt] [--freq "
                 "OWN.tsv --other-freq "
                 "OTHER.tsv]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (!option.starts_with("--"))
            return usage();
        options[option.substr(2)] = argv[i + 1];
    }
    static const std::set<std::string> known = {
        "lang", "dic", "aff", "dat", "short", "left-out", "freq", "other-freq", "capitals"};
    for (const auto& [name, value] : options) {
        if (!known.contains(name))
            return usage();
    }
    const std::string lang = options["lang"];
    if (argc % 2 == 0 || (lang != "en" && lang != "ru") || options["dic"].empty() ||
        options["aff"].empty() || options["dat"].empty() || options["short"].empty())
        return usage();
    const bool russian = lang == "ru";
    const std::filesystem::path datPath = options["dat"];

    const AffixFile aff = readAffixFile(options["aff"]);
    Hunspell hunspell(options["aff"].c_str(), options["dic"].c_str());

    std::ifstream dic(options["dic"], std::ios::binary);
    if (!dic || aff.classes.empty()) {
        std::cerr << "[DictBuild] error=cannot_read dic=" << options["dic"] << '\n';
        return 1;
    }
    // Lower-cased form -> whether some entry that is no abbreviation gives it.
    std::unordered_map<std::string, bool> forms;
    std::size_t generated = 0;
    std::size_t rejected = 0;
    std::size_t entries = 0;
    std::string line;
    std::getline(dic, line); // the entry count
    std::vector<std::vector<char32_t>> expanded;
    std::unordered_set<std::string> checked;
    std::set<std::string> capitalForms; // forms of entries written only in capitals, lower-cased
    while (std::getline(dic, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        const std::size_t end = line.find_first_of("\t ");
        std::string entry = line.substr(0, end);
        const std::size_t slash = entry.find('/');
        const std::string stem = entry.substr(0, slash);
        if (stem.empty())
            continue;
        const std::vector<char32_t> flagCps = slash == std::string::npos
                                                  ? std::vector<char32_t>{}
                                                  : codePoints(entry.substr(slash + 1));
        const std::u32string flags(flagCps.begin(), flagCps.end());
        const bool standsAlone = std::none_of(flags.begin(), flags.end(), [&](char32_t f) {
            return aff.skipFlags.find(f) != std::u32string::npos;
        });
        ++entries;
        // Two or more capitals: an abbreviation; its forms are no words in small letters.
        const std::size_t capitals = capitalsOnly(stem);
        const bool abbreviation = capitals >= 2;
        expandEntry(aff, codePoints(stem), flags, expanded);
        for (std::size_t i = standsAlone ? 0 : 1; i < expanded.size(); ++i) {
            const std::string form = fromCodePoints(expanded[i], 0, expanded[i].size());
            ++generated;
            const bool accepted = checked.contains(form) || hunspell.spell(form);
            if (!accepted) {
                ++rejected;
                continue;
            }
            checked.insert(form);
            const std::string lower = tolvin::toLowerUtf8(form);
            if (lower.find('\0') != std::string::npos)
                continue;
            if (capitals > 0)
                capitalForms.insert(lower);
            auto [it, inserted] = forms.try_emplace(lower, !abbreviation);
            if (!inserted && !abbreviation)
                it->second = true;
        }
    }

    // Coverage of the real text, before anything is left out on purpose.
    std::unordered_map<std::string, std::size_t> ownCounts;
    std::unordered_map<std::string, std::size_t> otherCounts;
    if (!options["freq"].empty())
        ownCounts = readFrequencies(options["freq"]);
    if (!options["other-freq"].empty())
        otherCounts = readFrequencies(options["other-freq"]);
    std::size_t textWords = 0;
    std::size_t acceptedWords = 0;
    std::size_t lackingWords = 0;
    std::vector<std::pair<std::size_t, std::string>> lacking;
    for (const auto& [word, count] : ownCounts) {
        // Hyphenated words are checked by Hunspell part by part; the lists hold single words.
        if (word.find('-') != std::string::npos)
            continue;
        textWords += count;
        if (!hunspell.spell(word))
            continue;
        acceptedWords += count;
        if (!forms.contains(word)) {
            lackingWords += count;
            lacking.emplace_back(count, word);
        }
    }
    std::sort(lacking.rbegin(), lacking.rend());

    // What is left out of the detection lists, with the reason.
    static const std::set<std::string> englishLetters = {"a", "i"};
    static const std::set<std::string> russianLetters = {"а", "в", "и", "к", "о", "с", "у", "я"};
    const tolvin::LayoutMaps maps;
    const tolvin::KeyboardLayout own =
        russian ? tolvin::KeyboardLayout::Russian : tolvin::KeyboardLayout::English;
    const tolvin::KeyboardLayout other =
        russian ? tolvin::KeyboardLayout::English : tolvin::KeyboardLayout::Russian;
    std::size_t otherTotal = 0;
    for (const auto& [word, count] : otherCounts)
        otherTotal += count;
    std::size_t ownTotal = 0;
    for (const auto& [word, count] : ownCounts)
        ownTotal += count;
    ownTotal = std::max<std::size_t>(1, ownTotal);
    const std::size_t frequentCount =
        std::max<std::size_t>(1, otherTotal * kFrequentPerMillion / 1000000);
    std::vector<std::string> words;
    std::vector<std::string> leftOut;
    std::size_t abbreviations = 0;
    std::size_t letters = 0;
    std::size_t collisions = 0;
    for (const auto& [word, fromWord] : forms) {
        if (!fromWord) {
            leftOut.push_back(word + "\tabbreviation");
            ++abbreviations;
            continue;
        }
        if (letterCount(word) == 1 && codePoints(word).size() == 1 &&
            !(russian ? russianLetters : englishLetters).contains(word)) {
            leftOut.push_back(word + "\tsingle letter");
            ++letters;
            continue;
        }
        if (!ownCounts.empty() && !otherCounts.empty()) {
            const std::string converted = maps.convertTextLayout(word, own, other);
            const auto found = otherCounts.find(converted);
            const auto ownFound = ownCounts.find(word);
            const std::size_t ownCount = ownFound == ownCounts.end() ? 0 : ownFound->second;
            // Rare: never seen, or at least kRarerBy times rarer (per word of each text) than
            // its other-layout form.
            const bool rare =
                found != otherCounts.end() &&
                static_cast<double>(ownCount) * kRarerBy / static_cast<double>(ownTotal) <=
                    static_cast<double>(found->second) / static_cast<double>(otherTotal);
            if (rare && found->second >= frequentCount) {
                leftOut.push_back(word + "\trare (" + std::to_string(ownCount) +
                                  " times); typed on the other layout it is \"" + converted +
                                  "\" (" + std::to_string(found->second) + " times)");
                ++collisions;
                continue;
            }
        }
        words.push_back(word);
    }
    std::sort(words.begin(), words.end());
    std::sort(leftOut.begin(), leftOut.end());

    const std::vector<std::string_view> keys(words.begin(), words.end());
    std::string error;
    const auto units = tolvin::DoubleArrayBuilder::build(keys, nullptr, error);
    if (!units) {
        std::cerr << "[DictBuild] error=build_failed reason=\"" << error << "\"\n";
        return 1;
    }
    if (!tolvin::DoubleArrayBuilder::writeFile(*units, datPath, error)) {
        std::cerr << "[DictBuild] error=write_failed reason=\"" << error << "\"\n";
        return 1;
    }
    std::vector<std::string> shortWords;
    for (const std::string& word : words) {
        if (isShortLetterWord(word))
            shortWords.push_back(word);
    }
    if (!writeLines(shortWords, options["short"]) ||
        (!options["capitals"].empty() &&
         !writeLines({capitalForms.begin(), capitalForms.end()}, options["capitals"])) ||
        (!options["left-out"].empty() && !writeLines(leftOut, options["left-out"]))) {
        std::cerr << "[DictBuild] error=write_failed path=" << options["short"] << '\n';
        return 1;
    }

    std::cout << "[DictBuild] out=" << datPath.filename().string() << " entries=" << entries
              << " generated=" << generated << " rejectedByHunspell=" << rejected
              << " words=" << words.size() << " units=" << units->size()
              << " shortWords=" << shortWords.size() << " capitalForms=" << capitalForms.size()
              << '\n';
    std::cout << "[DictBuild] out=" << datPath.filename().string()
              << " leftOut abbreviations=" << abbreviations << " singleLetters=" << letters
              << " rareCollisions=" << collisions << " (other-layout form at least "
              << frequentCount << " times in " << otherTotal << " words)\n";
    for (const std::string& entry : leftOut) {
        if (entry.find("\trare") != std::string::npos)
            std::cout << "[DictBuild] left out: " << entry << '\n';
    }
    if (textWords > 0) {
        std::printf("[DictBuild] out=%s coverage textWords=%zu acceptedByHunspell=%zu "
                    "lackingInList=%zu (%.4f%% of accepted)",
                    datPath.filename().string().c_str(), textWords, acceptedWords, lackingWords,
                    acceptedWords ? 100.0 * static_cast<double>(lackingWords) /
                                        static_cast<double>(acceptedWords)
                                  : 0.0);
        for (std::size_t i = 0; i < lacking.size() && i < 20; ++i)
            std::printf(" %s(%zu)", lacking[i].second.c_str(), lacking[i].first);
        std::printf("\n");
    }
    return 0;
}
